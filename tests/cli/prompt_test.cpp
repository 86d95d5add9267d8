// The console reader's rules, fed key by key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/prompt.h"

namespace {

struct Typing {
    const char* label;
    std::string keys;  // what is typed, CR included where the line ends
    bool no_echo;
    std::string text;  // the text read
    std::string echo;  // everything the reader shows
};

TEST(PasswordReader, KeysGiveTextAndEcho) {
    const std::string a79(79, 'a');
    const std::string a80(80, 'a');
    // The capacity counts bytes, the echo counts characters. In "a\x95\x5C\b\r" the two-byte
    // character shows one asterisk, and one BS removes both its bytes, leaving "a". After 78 bytes
    // a two-byte character just fits, 78 + 2 = 80; after 79 both its bytes are dropped and the
    // following b takes the last place.
    const std::vector<Typing> rows = {
        {"plain", "kej\r", false, "kej", "***\n"},
        {"blanks and tabs are password bytes", " \tx\r", false, " \tx", "***\n"},
        {"only Enter", "\r", false, "", "\n"},
        {"BS erases one character", "kex\b\r", false, "ke", "***\b \b\n"},
        {"BS at the start is ignored", "\b\bk\r", false, "k", "*\n"},
        {"double-byte shows one asterisk", "\x83\x41\r", false, "\x83\x41", "*\n"},
        {"BS removes a double-byte character whole", "a\x95\x5C\b\r", false, "a", "**\b \b\n"},
        {"BS steps over double-byte characters",
         "\x83\x5C"
         "b\b\b\r",
         false, "", "**\b \b\b \b\n"},
        {"-s shows only the newline", "kex\b\r", true, "ke", "\n"},
        {"bytes past 80 are ignored", a80 + "bcd\r", false, a80, std::string(80, '*') + "\n"},
        {"BS after the limit frees room", a80 + "b\bc\r", false, a79 + "c",
         std::string(80, '*') + "\b \b*\n"},
        {"double-byte fits at 78", std::string(78, 'a') + "\x83\x41\r", false,
         std::string(78, 'a') + "\x83\x41", std::string(79, '*') + "\n"},
        {"no room for a double-byte at 79",
         a79 + "\x83\x41"
               "b\r",
         false, a79 + "b", std::string(80, '*') + "\n"},
    };
    for (const Typing& row : rows) {
        SCOPED_TRACE(row.label);
        cmdline::PasswordReader reader(cmdline::password_capacity, row.no_echo);
        std::string echo, shown;
        bool done = false;
        for (std::size_t i = 0; i < row.keys.size(); ++i) {
            // CR has to be the last key of each row: this stops the test if the reader reports the
            // end of the line any earlier.
            ASSERT_FALSE(done) << "ended before key " << i;
            // echo holds the output of this one key only, so shown has to collect the pieces for
            // the comparison with the row's whole echo.
            done = reader.feed(static_cast<unsigned char>(row.keys[i]), echo);
            shown += echo;
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(reader.text(), row.text);
        EXPECT_EQ(shown, row.echo);
    }
}

}  // namespace
