/*
 * Checks that a CP932 name is made fit to show by turning each control byte, and each lead byte
 * without a valid second byte, into one question mark.
 */
#include "platform/dos/display.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayName, ControlCharactersAndCutCharactersBecomePlaceholders) {
    struct Row {
        const char* why;
        std::string name, shown;
    } rows[] = {
        {"plain", "report.doc", "report.doc"},
        {"escape sequence", "a\x1b[31mred", "a?[31mred"},
        {"bell, carriage return, line feed", "x\a\r\ny", "x???y"},
        {"delete and NUL", std::string("d\x7F\0e", 4), "d??e"},
        {"tab", "a\tb", "a?b"},
        {"double-byte characters kept, 0x5C second byte included", "\x95\x5C\x83\x5C", "\x95\x5C\x83\x5C"},
        {"lead byte before a control character", "\x81\x1b[2J", "??[2J"},
        {"lead byte at the end", "ab\x82", "ab?"},
        {"half-width katakana", "\xB1\xB2", "\xB1\xB2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(dos::display_name(r.name), r.shown);
        // The predicate must be true exactly when the shown form differs, so the unchanged rows
        // test it too.
        EXPECT_EQ(dos::needs_display_form(r.name), r.name != r.shown);
    }
}

}  // namespace
