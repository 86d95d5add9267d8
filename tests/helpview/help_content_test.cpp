// The help the suite ships, read back through the loader: every message text of zol's and SFZOL's
// table can be looked up in it, and the topics a new user needs are there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "helpview/library.h"
#include "platform/dos/cp932.h"
#include "tests/helpview/fixtures.h"

namespace helpview::test {
namespace {

namespace fs = std::filesystem;

// Every name, note and text line of a library, one line each.
std::string LibraryText(const fs::path& host_path) {
    // The library's bytes are put in memory under a made-up DOS name, so this check runs the
    // loader without the real DOS file layer.
    MemoryFiles files;
    std::ifstream in(host_path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A library that is missing or cannot be opened reads as an empty string, so this line is what
    // names the host path in the failure.
    EXPECT_FALSE(bytes.empty()) << host_path;
    files.Put("c:\\lib.hlb", bytes);
    int cause = 0;
    std::unique_ptr<HelpFile> file = files.Open("c:\\lib.hlb", cause);
    HelpLibrary library;
    EXPECT_EQ(ReadLibraryIndex(*file, library), IndexError::none);
    std::string text;
    for (const auto& node : library.nodes) {
        // The newline after each piece keeps a search for a one-line text from matching across the
        // end of one piece and the start of the next.
        text += node->name + "\n" + node->note + "\n";
        std::unique_ptr<HelpFile> f = files.Open("c:\\lib.hlb", cause);
        std::vector<std::string> lines;
        EXPECT_EQ(ReadTextLines(*f, node->text_position, lines), TextError::none);
        for (const std::string& line : lines) text += line + "\n";
    }
    return text;
}

// Both libraries are read on the first call and kept for the rest of the run, so the tests can
// call this for each text they look up. A text counts as found when either library holds it.
const std::string& AllHelp() {
    static const std::string text =
        LibraryText(fs::path(ZOL_BIN_DIR) / "WINZOL.HLB") + LibraryText(fs::path(ZOL_BIN_DIR) / "ZOLCMD.HLB");
    return text;
}

// The parts of a message between its placeholders, without its frame and blanks at either end.
std::vector<std::string> Fragments(std::string_view message) {
    std::vector<std::string> parts;
    std::string part;
    // Ends the part collected so far: empties it for the next one, strips the copy and stores what
    // is left.
    const auto flush = [&] {
        static const char* const frames[] = {"---", "===", "*"};
        std::string p = part;
        part.clear();
        // Taking off a frame can bare a blank and taking off a blank can bare a frame, so the
        // passes repeat until one removes no frame. "--- ロック名 ( " loses its last blank and then
        // "---" in the first pass, and the blank before ロ in the second.
        for (bool changed = true; changed;) {
            changed = false;
            const std::size_t a = p.find_first_not_of(" \n");
            // A part of nothing but blanks and newlines becomes empty here and is then dropped by
            // the size test below.
            p = a == std::string::npos ? std::string() : p.substr(a, p.find_last_not_of(" \n") - a + 1);
            for (const char* f : frames) {
                const std::string fs(f);
                if (p.starts_with(fs)) p.erase(0, fs.size()), changed = true;
                if (p.size() >= fs.size() && p.ends_with(fs)) p.erase(p.size() - fs.size()), changed = true;
            }
        }
        // The size is in bytes: a single two-byte character is kept, while a lone ASCII character
        // is dropped, as it would be found in almost any text.
        if (p.size() >= 2) parts.push_back(p);
    };
    for (std::size_t i = 0; i < message.size();) {
        if (message[i] == '%') {
            flush();
            std::size_t j = i + 1;
            // Skips precision, width and length modifiers up to the conversion letter. For "%llu"
            // j passes both l's and stops at u, and the scan goes on after it. "%%" also ends a
            // part, and its percent sign is left out.
            while (j < message.size() &&
                   std::string_view(".*0123456789lhz").find(message[j]) != std::string_view::npos)
                ++j;
            i = j + 1;  // the conversion letter
            continue;
        }
        // Moves on by whole characters, so the test for '%' is made only where a character starts.
        const std::size_t n = dos::char_length(message, i);
        part.append(message.substr(i, n));
        i += n;
    }
    // The text after the last placeholder has no '%' behind it to end it.
    flush();
    return parts;
}

TEST(HelpContent, FragmentsOfAMessage) {
    EXPECT_EQ(Fragments("--- ロック名 ( %s ) の長さが %d 文字を越えています ---\n"),
              (std::vector<std::string>{"ロック名 (", ") の長さが", "文字を越えています"}));
    EXPECT_EQ(Fragments("\n=== ロックファイル ( %s ) の内容 ===\n\n"),
              (std::vector<std::string>{"ロックファイル (", ") の内容"}));
    EXPECT_EQ(Fragments("--- 計算に %llu M バイトが必要です ---\n"),
              (std::vector<std::string>{"計算に", "M バイトが必要です"}));
}

TEST(HelpContent, EveryMessageOfTheTableIsExplained) {
    namespace t = zol::text;
    // The list is kept by hand: a message added to the program's texts is checked only once it is
    // entered here as well.
    const char* const table[] = {
        t::lock_open_error,
        t::lock_read_error,
        t::lock_write_error,
        t::wrong_password,
        t::lock_name_too_long,
        t::free_open_error,
        t::free_read_error,
        t::free_write_error,
        t::free_too_large,
        t::archive_too_large,
        t::stamp_error,
        t::free_path_too_long,
        t::free_file_is_archive,
        t::overwrite_hint,
        t::date_hint,
        t::archive_damaged,
        t::archive_newer,
        t::kdf_memory,
        t::lock_damaged,
        t::format_refused,
        t::format_hint,
        zol::lock_file_texts.open_error,
        zol::lock_file_texts.read_error,
        zol::lock_file_texts.self_refusal,
        zol::lock_file_texts.full_heading,
        zol::lock_file_texts.selected_heading,
    };
    for (const char* message : table)
        for (const std::string& fragment : Fragments(message))
            EXPECT_NE(AllHelp().find(fragment), std::string::npos)
                << "not in the help: " << dos::utf8_from_cp932_lossy(fragment) << " (of "
                << dos::utf8_from_cp932_lossy(message) << ")";
}

TEST(HelpContent, TopicsANewUserNeeds) {
    // The viewer's own use, the security note, the drives, and every printing report.
    const char* const needed[] = {"ヘルプの使い方",
                                  "安全について",
                                  "ドライブと名前",
                                  "終了状態",
                                  "General error occured",
                                  "No sidk space for spool",
                                  "Error was occured in starting print out",
                                  "age",
                                  "gpg"};
    // The search compares bytes, so each entry must be spelled as the help spells it, "sidk"
    // included.
    for (const char* n : needed)
        EXPECT_NE(AllHelp().find(n), std::string::npos) << dos::utf8_from_cp932_lossy(n);
}

}  // namespace
}  // namespace helpview::test
