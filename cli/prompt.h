// The password prompt and its console reader, shared by zol and the self-free stub.
#pragma once
#include <cstddef>
#include <string>

#include "cli/cmdline.h"

namespace cmdline {

// The reader's rules, one key at a time: CR ends the text, BS removes the last character
// (a double-byte character whole), a lead byte brings its second byte along, and the text holds
// at most `capacity` bytes. What the console should show comes back in `echo`.
class PasswordReader {
  public:
    PasswordReader(std::size_t capacity, bool no_echo) : capacity_(capacity), no_echo_(no_echo) {}
    ~PasswordReader();  // the text typed does not outlive the reader
    PasswordReader(const PasswordReader&) = delete;
    PasswordReader& operator=(const PasswordReader&) = delete;
    // True when the key ended the text (CR).
    bool feed(unsigned char key, std::string& echo);
    const std::string& text() const { return text_; }

  private:
    enum class Pending { none, take_next, drop_next };
    std::string text_;
    std::size_t capacity_;
    bool no_echo_;
    Pending pending_ = Pending::none;
};

// Reads one text from the console without echo into text; returns its length, or -1 when the
// input ended before Enter (nothing printed: the caller reports).
int read_password(std::string& text, std::size_t capacity, bool no_echo);

// Asks with the prompt until a text is entered into text, then, with a verify_prompt, asks again
// until both match (the mismatch told each time). 1; -1 with a message when the input ends first.
int prompt_text(std::string& text, const char* prompt, const char* verify_prompt, bool no_echo);

// Asks "Password:" until a text is entered, with a second "Verify  :" text that must match when
// `verify` is set (zol's -l only). Fills the password and key length and returns 1; -1 with a
// message when the input ends first.
int prompt_password(RunSettings& settings, bool verify);

}  // namespace cmdline
