#include "cli/prompt.h"

#include "platform/dos/console.h"
#include "platform/dos/cp932.h"
#include "platform/dos/secure.h"

namespace cmdline {

namespace {
constexpr unsigned char cr = 0x0D;
constexpr unsigned char bs = 0x08;
}  // namespace

bool PasswordReader::feed(unsigned char key, std::string& echo) {
    echo.clear();
    if (key == cr) {
        echo = "\n";  // shown under -s too
        return true;
    }
    if (key == bs) {
        if (text_.empty()) return false;
        // A second byte can have the value of a lead byte, so the last character cannot be found
        // from the end. The walk starts at the front: for 82 A0 41 it stops with last at 2 and
        // drops 41, for 82 A0 with last at 0 and drops both.
        std::size_t last = 0;
        for (std::size_t i = 0; i < text_.size();) {
            last = i;
            i += dos::is_lead_byte(static_cast<unsigned char>(text_[i])) ? 2 : 1;
        }
        text_.resize(last);
        // Back, blank, back again. One star is enough, since a double-byte character also showed
        // just one.
        if (!no_echo_) echo = "\b \b";
        return false;
    }
    // Stored without a lead-byte test and without a star: the lead byte has already shown it.
    if (pending_ == Pending::take_next) {
        text_.push_back(static_cast<char>(key));
        pending_ = Pending::none;
        return false;
    }
    // Swallows the second byte of a character that did not fit; otherwise it would be taken as a
    // character of its own.
    if (pending_ == Pending::drop_next) {
        pending_ = Pending::none;
        return false;
    }
    if (dos::is_lead_byte(key)) {
        // With a capacity of 80, a text of 78 bytes still takes the pair and one of 79 does not,
        // though a single byte would fit there.
        if (text_.size() + 1 >= capacity_) {
            pending_ = Pending::drop_next;  // no room for both bytes
            return false;
        }
        text_.push_back(static_cast<char>(key));
        pending_ = Pending::take_next;
        if (!no_echo_) echo = "*";
        return false;
    }
    // At full capacity further keys are ignored without a star.
    if (text_.size() < capacity_) {
        text_.push_back(static_cast<char>(key));
        if (!no_echo_) echo = "*";
    }
    return false;
}

PasswordReader::~PasswordReader() { dos::wipe(text_); }

int read_password(std::string& text, std::size_t capacity, bool no_echo) {
    PasswordReader reader(capacity, no_echo);
    std::string echo;
    for (;;) {
        int key = dos::read_key();
        if (key < 0) {
            dos::wipe_keys_read();
            text.clear();
            return -1;
        }
        bool done = reader.feed(static_cast<unsigned char>(key), echo);
        if (!echo.empty()) {
            dos::out_text(echo);
            dos::flush_out();
        }
        if (done) {
            // The console reader keeps the bytes it read from a pipe: the text's only copy is ours.
            dos::wipe_keys_read();
            text = reader.text();
            return static_cast<int>(text.size());
        }
    }
}

namespace {

// Asks with the prompt until a non-empty text is entered; false when the input ended.
bool ask(const char* prompt, std::string& text, bool no_echo) {
    do {
        dos::out_text(prompt);
        dos::flush_out();
        if (read_password(text, password_capacity, no_echo) < 0) {
            // The prompt line is still open.
            dos::out_text("\n--- パスワードの入力が途中で終了しました ---\n");
            dos::flush_out();
            return false;
        }
    } while (text.empty());
    return true;
}

}  // namespace

int prompt_text(std::string& text, const char* prompt, const char* verify_prompt, bool no_echo) {
    std::string first;
    std::string second;
    for (;;) {
        if (!ask(prompt, first, no_echo)) {
            dos::wipe(first);
            return -1;
        }
        if (!verify_prompt) break;
        if (!ask(verify_prompt, second, no_echo)) {
            dos::wipe(first);
            dos::wipe(second);
            return -1;
        }
        if (first == second) break;
        dos::out_text("--- パスワードの照合が一致しません：再度入力して下さい ---\n");
    }
    text = first;
    dos::wipe(first);
    dos::wipe(second);
    return 1;
}

int prompt_password(RunSettings& settings, bool verify) {
    if (prompt_text(settings.password, "Password:", verify ? "Verify  :" : nullptr, settings.no_echo) != 1)
        return -1;
    settings.key_length = static_cast<std::int16_t>(settings.password.size());
    return 1;
}

}  // namespace cmdline
