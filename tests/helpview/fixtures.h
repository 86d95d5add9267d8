// Small help libraries built byte by byte, and the fakes the logic runs against: files held in
// memory and a window that records what it was asked to do.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "helpview/help_files.h"
#include "helpview/help_window.h"
#include "helpview/viewer.h"

namespace helpview::test {

inline std::string Be16(int v) {
    const auto u = static_cast<std::uint16_t>(v);
    return {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
}

inline std::string Be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// A stored string: its length with the zero byte, its bytes, the zero byte.
inline std::string Str(const std::string& s) { return Be16(static_cast<int>(s.size() + 1)) + s + '\0'; }

// Text bytes: every line followed by its zero byte.
inline std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + '\0';
    return out;
}

inline std::string Record(int level, const std::string& name, const std::string& note = "",
                          const std::string& link = "", const std::string& text = "") {
    return Be16(level) + Str(name) + Str(note) + Str(link) + Be32(static_cast<std::uint32_t>(text.size())) +
           text;
}

struct TopicSource {
    int level;
    std::string name;
    std::string note;
    std::string link;
    std::vector<std::string> lines;
};

inline std::string Library(const std::string& title, const std::vector<TopicSource>& topics) {
    std::string out = Str(title);
    for (const TopicSource& t : topics) out += Record(t.level, t.name, t.note, t.link, Lines(t.lines));
    return out;
}

// Files in memory under DOS paths, names equal without regard to ASCII case. Relative names are
// taken against current_directory.
class MemoryFiles final : public HelpFiles {
  public:
    std::string current_directory = "c:\\work\\";
    std::map<std::string, std::string> files;  // keys in lower case
    std::vector<std::string> opened;           // every path an open was tried with
    int fail_read_with_bad_alloc_at = -1;      // the read of that number (from 0) throws

    void Put(const std::string& path, std::string bytes) { files[Lower(path)] = std::move(bytes); }

    std::optional<std::string> FullPath(std::string_view name, std::size_t max_length) override {
        std::string full(name);
        if (!(full.size() >= 2 && full[1] == ':')) full = current_directory + full;
        if (full.size() > max_length) return std::nullopt;
        return full;
    }

    std::unique_ptr<HelpFile> Open(const std::string& path, int& cause) override;

    static std::string Lower(std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    }

  private:
    friend class MemoryFile;
    int reads_ = 0;
};

class MemoryFile final : public HelpFile {
  public:
    MemoryFile(MemoryFiles& owner, const std::string& bytes) : owner_(owner), bytes_(bytes) {}
    std::size_t Read(void* buffer, std::size_t length) override {
        if (owner_.reads_++ == owner_.fail_read_with_bad_alloc_at) throw std::bad_alloc();
        if (position_ >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::uint64_t>(length, bytes_.size() - position_);
        bytes_.copy(static_cast<char*>(buffer), n, static_cast<std::size_t>(position_));
        position_ += n;
        return n;
    }
    bool Seek(std::uint64_t position) override {
        position_ = position;
        return true;
    }

  private:
    MemoryFiles& owner_;
    std::string bytes_;  // a copy: a test may replace the file while the library is open
    std::uint64_t position_ = 0;
};

inline std::unique_ptr<HelpFile> MemoryFiles::Open(const std::string& path, int& cause) {
    opened.push_back(path);
    const std::string full = path.size() >= 2 && path[1] == ':' ? path : current_directory + path;
    const auto it = files.find(Lower(full));
    if (it == files.end()) {
        cause = cause_not_found;
        return nullptr;
    }
    cause = 0;
    return std::make_unique<MemoryFile>(*this, it->second);
}

// Records every call. Repaint lays the whole page out as a painter would, one line every
// line_height pixels from the top, each box as wide as char_width per byte of its text.
class RecordingWindow final : public HelpWindow {
  public:
    static constexpr int line_height = 10;
    static constexpr int char_width = 4;

    std::vector<std::string> calls;
    std::optional<Point> mouse;
    HelpViewer* viewer = nullptr;  // for Repaint

    void ShowFileError(std::string_view heading, std::string_view file_name, int cause) override {
        calls.push_back("file error|" + std::string(heading) + "|" + std::string(file_name) + "|" +
                        std::to_string(cause));
    }
    int ShowMessageBox(std::string_view text, std::string_view title, int type) override {
        calls.push_back("message|" + std::string(text) + "|" + std::string(title) + "|" +
                        std::to_string(type));
        return 1;
    }
    void SetCursor(Cursor cursor) override {
        calls.push_back("cursor " + std::to_string(static_cast<int>(cursor)));
    }
    void ResetScrollRanges() override { calls.push_back("scroll ranges"); }
    void RefreshMenuState() override { calls.push_back("menus"); }
    void Repaint() override {
        calls.push_back("repaint");
        if (!viewer) return;
        Page& page = viewer->CurrentPage();
        page.ClearHitBoxes();
        for (std::size_t i = 0; PageLine* line = page.FetchLine(i); ++i) {
            const int top = static_cast<int>(i) * line_height;
            page.SetHitBox(line,
                           HitBox{0, static_cast<std::int16_t>(top),
                                  static_cast<std::int16_t>(static_cast<int>(line->text.size()) * char_width),
                                  static_cast<std::int16_t>(top + line_height - 1)});
        }
    }
    std::optional<Point> MousePosition() override { return mouse; }

    // Calls that are reports (boxes), in order.
    std::vector<std::string> Reports() const {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind("file error|", 0) == 0 || c.rfind("message|", 0) == 0) out.push_back(c);
        return out;
    }
};

// Texts of a page, in order, with their kinds.
inline std::vector<std::pair<LineKind, std::string>> PageLines(Page& page) {
    std::vector<std::pair<LineKind, std::string>> out;
    for (std::size_t i = 0; PageLine* line = page.FetchLine(i); ++i) out.emplace_back(line->kind, line->text);
    return out;
}

}  // namespace helpview::test
