// Lines of the usage text that zol and the self-free stub print alike.
#pragma once

namespace cmdline {

// -p (three lines), a blank line, -P (four lines), a blank line, -s (two lines).
extern const char usage_password_options[];
// The two lines of -o and the two lines of -O, each without a blank line around it.
extern const char usage_overwrite_option[];
extern const char usage_overwrite_ignoring_dates_option[];

}  // namespace cmdline
