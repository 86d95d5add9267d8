// Drives the help logic over one library image: load it, then walk pages, links, hit tests and
// moves for a bounded number of steps. Every open of any name yields the same bytes, so links lead
// into further copies of the library. Shared by the fuzz target and the replay of kept inputs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "helpview/viewer.h"

namespace helpview::fuzz {

class ImageFile final : public HelpFile {
  public:
    explicit ImageFile(const std::string& bytes) : bytes_(bytes) {}
    std::size_t Read(void* buffer, std::size_t length) override {
        if (position_ >= bytes_.size()) return 0;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes_.size() - position_));
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    bool Seek(std::uint64_t position) override {
        position_ = position;
        return true;
    }

  private:
    const std::string& bytes_;
    std::uint64_t position_ = 0;
};

class ImageFiles final : public HelpFiles {
  public:
    explicit ImageFiles(std::string bytes) : bytes_(std::move(bytes)) {}
    std::optional<std::string> FullPath(std::string_view name, std::size_t max_length) override {
        std::string full = "c:\\" + std::string(name);
        if (full.size() > max_length) return std::nullopt;
        return full;
    }
    std::unique_ptr<HelpFile> Open(const std::string&, int& cause) override {
        cause = 0;
        return std::make_unique<ImageFile>(bytes_);
    }

  private:
    std::string bytes_;
};

// A window that lays every line out on a grid, 10 pixels a line and 4 a byte.
class GridWindow final : public HelpWindow {
  public:
    HelpViewer* viewer = nullptr;
    void ShowFileError(std::string_view, std::string_view, int) override {}
    int ShowMessageBox(std::string_view, std::string_view, int) override { return 1; }
    void SetCursor(Cursor) override {}
    void ResetScrollRanges() override {}
    void RefreshMenuState() override {}
    void Repaint() override {
        Page& page = viewer->CurrentPage();
        page.ClearHitBoxes();
        for (std::size_t i = 0; i < 3000; ++i) {
            PageLine* line = page.FetchLine(i);
            if (!line) break;
            const int top = static_cast<int>(i) * 10;
            const int right = static_cast<int>(std::min<std::size_t>(line->text.size(), 8000)) * 4;
            page.SetHitBox(line, HitBox{0, static_cast<std::int16_t>(top), static_cast<std::int16_t>(right),
                                        static_cast<std::int16_t>(top + 9)});
        }
    }
    std::optional<Point> MousePosition() override { return Point{0, 10}; }
};

inline void ExerciseLibrary(const std::uint8_t* data, std::size_t size) {
    ImageFiles files(std::string(reinterpret_cast<const char*>(data), size));
    GridWindow window;
    HelpViewer viewer(window, files, "c:\\prog\\");
    window.viewer = &viewer;
    if (!viewer.LoadLibrary("f.hlb", LoadMode::open)) return;
    // The last bytes choose the moves, so the fuzzer can steer the walk.
    for (std::size_t step = 0; step < 64; ++step) {
        const std::uint8_t choice = size ? data[size - 1 - step % size] : 0;
        window.Repaint();
        if (choice % 5 == 0) {
            viewer.Follow(0, static_cast<int>(choice / 5) * 10);
        } else if (choice % 5 == 1) {
            viewer.GoUpToPathLine(choice % 7);
        } else if (viewer.HasChildren()) {
            viewer.Navigate(choice % 4);
        } else {
            viewer.Navigate(-1);
        }
        (void)viewer.CanGoBack();
        (void)viewer.CursorForPoint(2, choice);
    }
    viewer.CloseAll();
}

}  // namespace helpview::fuzz
