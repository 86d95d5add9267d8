// Names as the screen shows them. A lock name comes from an archive anyone may have made, and a
// file name from a folder anyone may write to; printed as they are, ESC, BEL, CR or LF in them
// would move the cursor, recolour the screen or fake lines of a table. For display only: names are
// stored, compared and matched as they are.
#pragma once
#include <string>
#include <string_view>

namespace dos {

// What a name looks like in a console line, a list or a box: every control character (0x00-0x1F
// and 0x7F) becomes "?", as ls shows such names on a terminal, and so does a lead byte that no
// second byte follows (on a code page 932 console it would swallow the next character of the
// line). Double-byte characters are kept whole, whatever their second byte.
std::string display_name(std::string_view cp932);

// True when display_name would change the name.
bool needs_display_form(std::string_view cp932);

}  // namespace dos
