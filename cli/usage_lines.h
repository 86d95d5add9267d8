// Lines of the usage text that zol and the self-free stub print alike.
#pragma once
#include <string>

namespace cmdline {

// A program's own parts of its usage text, around the shared option lines.
struct UsageParts {
    const char* head;             // up to the options heading
    const char* modes;            // between the password options and -o
    const char* after_overwrite;  // between -o and -O
    const char* tail;             // after -O
};

// The usage text as it is printed: head, the password options, modes, -o, after_overwrite, -O, tail.
std::string usage_text(const UsageParts& parts);
void show_usage(const UsageParts& parts);

// -p (three lines), a blank line, -P (four lines), a blank line, -s (two lines).
extern const char usage_password_options[];
// The two lines of -o and the two lines of -O, each without a blank line around it.
extern const char usage_overwrite_option[];
extern const char usage_overwrite_ignoring_dates_option[];

}  // namespace cmdline
