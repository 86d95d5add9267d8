// The console reader's rules, fed key by key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/prompt.h"
#include "platform/dos/console.h"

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

struct Piped {
    const char* label;
    std::string input;  // standard input, a pipe
    bool verify;
    std::string password;
    int next_key;  // what the reader delivers after the password; -1: the end
};

// -P with the password from a pipe: the console reader reads ahead into a buffer of its own, and
// once the password is taken no copy of it stays there; what follows it is still read.
TEST(PasswordPrompt, APipedPasswordLeavesNoCopyInTheReader) {
    const std::vector<Piped> rows = {
        {"one line", "kej-secret-1\n", false, "kej-secret-1", -1},
        {"asked twice", "kej-secret-2\nkej-secret-2\n", true, "kej-secret-2", -1},
        {"CR LF, more input after it", "kej-secret-3\r\nnext\n", false, "kej-secret-3", 'n'},
        {"double-byte characters", "\x83\x41kej-\x95\x5C\n", false, "\x83\x41kej-\x95\x5C", -1},
    };
    for (const Piped& row : rows) {
        SCOPED_TRACE(row.label);
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(write(in[1], row.input.data(), row.input.size()), static_cast<ssize_t>(row.input.size()));
        close(in[1]);
        // The reader's state lasts for the process: each row reads in a process of its own.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            setenv("LC_ALL", "ja_JP.SJIS", 1);  // keys as the bytes typed
            dos::init_console();
            cmdline::RunSettings settings;
            if (cmdline::prompt_password(settings, row.verify) != 1) _exit(2);
            if (settings.password != row.password) _exit(3);
            if (dos::key_input_holds(row.password)) _exit(4);
            if (dos::read_key() != row.next_key) _exit(5);
            _exit(0);
        }
        close(in[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not read, 3: read wrong, 4: a copy stays, 5: input lost";
    }
}

}  // namespace
