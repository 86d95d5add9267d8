// The viewer's logic without a window: the open library, the stack of libraries suspended by
// links, the current topic and its page, and every move between topics.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpview/help_files.h"
#include "helpview/help_window.h"
#include "helpview/library.h"
#include "helpview/page.h"

namespace helpview {

enum class LoadMode {
    open,  // a name from the command line or the Open command
    link,  // a topic's linked library
};

constexpr std::size_t max_full_path = 260;
constexpr std::size_t max_path_line = 537;    // two spaces a level, the arrow, a name
constexpr std::size_t max_topic_line = 1027;  // indent, name, " (", note, ")"

// The file a name resolves to: where to look first and where to look when it is not there.
struct ResolvedName {
    std::string load_directory;
    std::string file_part;
    std::optional<std::string> fallback_directory;
};

class HelpViewer {
  public:
    // program_directory ends with its backslash.
    HelpViewer(HelpWindow& window, HelpFiles& files, std::string program_directory);

    // Resolves, opens and reads a library; on success its root is the current topic and, in open
    // mode, its page is built. Every failure is reported here. An open-mode load first closes
    // everything.
    bool LoadLibrary(std::string_view name, LoadMode mode);
    // The text lines of a topic, or nullopt after a report.
    std::optional<std::vector<std::string>> ReadTopicText(const std::string& path,
                                                          std::uint64_t text_position);

    bool BuildPage();
    bool MoveToChild(int index);
    bool MoveUp();
    // target >= 0: child target; -1: up. Refreshes the window when it moved.
    void Navigate(int target);
    void GoUpToPathLine(int k);
    void CloseAll();

    bool CanGoBack() const;
    bool HasChildren() const;
    // The cursor for a point of the client area.
    Cursor CursorForPoint(int x, int y) const;
    // What a click at a point does: up to a path line, or down to a child.
    void Follow(int x, int y);

    Page& CurrentPage() { return page_; }
    const Page& CurrentPage() const { return page_; }
    const Topic* CurrentTopic() const { return current_; }
    const std::string& LibraryTitle() const { return library_.title; }
    const std::string& LibraryPath() const { return library_.path; }
    std::size_t StackDepth() const { return stack_.size(); }
    const std::optional<std::string>& HomeDirectory() const { return home_directory_; }

    // The path from the outermost root to the current topic (testing and printing).
    std::vector<const Topic*> PathTopics() const;

  private:
    struct Frame {
        HelpLibrary library;
        Topic* current = nullptr;
    };

    std::optional<ResolvedName> ResolveName(std::string_view name, LoadMode mode);
    bool LoadResolved(std::string_view name, LoadMode mode);
    void ReportOpenFailure(std::string_view path, int cause);
    void ReportShortRead(std::string_view path);
    void ReportBadFile(std::string_view path);
    void ReportNoMemory(std::string_view path);
    void PopFrame();
    bool FillPage();

    HelpWindow& window_;
    HelpFiles& files_;
    std::string program_directory_;
    std::optional<std::string> home_directory_;
    HelpLibrary library_;
    Topic* current_ = nullptr;
    std::vector<Frame> stack_;  // newest last
    Page page_;
};

}  // namespace helpview
