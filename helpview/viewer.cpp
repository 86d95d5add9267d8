/*
 * Opens libraries, moves between their topics and turns the current topic into page lines.
 * LoadLibrary resolves a name, reads the index and makes the root current; moves change current_,
 * library_ and stack_, and BuildPage then fills page_ from them. Navigate runs the whole sequence
 * for the user: move, build, menu refresh, repaint, cursor. current_ points into the tree owned by
 * library_, so the two must be replaced together, and following a link parks both on stack_ until
 * MoveUp or a failed load brings them back.
 */
#include "helpview/viewer.h"

#include <algorithm>
#include <new>

#include "platform/dos/display.h"
#include "platform/dos/path.h"

namespace helpview {

namespace {

constexpr const char* heading_open = "--- ヘルプライブラリファイルのオープン時にエラーが発生しました ---";
constexpr const char* heading_load = "--- ヘルプライブラリのロード時にエラーが発生しました ---";
constexpr const char* bad_file_text =
    "指定されたライブラリファイルに異常があります。\n　　　　　　　　　( %s )";
constexpr const char* bad_file_title = "ライブラリファイルの異常";
// Running out of memory has no box of its own; it gets one in the same form as the bad file.
constexpr const char* no_memory_text =
    "ヘルプライブラリを読み込むメモリが足りません。\n　　　　　　　　　( %s )";
constexpr const char* no_memory_title = "メモリ不足";

std::string FillIn(std::string_view format, std::string_view value) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about replace() on a fresh copy.
    const std::size_t at = format.find("%s");
    if (at == std::string_view::npos) return std::string(format);
    std::string out(format.substr(0, at));
    out.append(dos::display_name(value));  // a name's control characters are shown as "?"
    out.append(format.substr(at + 2));
    return out;
}

// The topic with its ancestors, root first.
void AppendChain(const Topic* topic, std::vector<const Topic*>& path) {
    // Only the part added by this call is reversed, so chains already in path keep their order:
    // with 3 topics there before, the reversal starts at index 3.
    const std::size_t start = path.size();
    for (const Topic* t = topic; t; t = t->parent) path.push_back(t);
    std::reverse(path.begin() + static_cast<std::ptrdiff_t>(start), path.end());
}

std::string NameWithNote(std::string_view indent, const Topic& topic) {
    std::string text(indent);
    text += topic.name;
    if (!topic.note.empty()) {
        text += " (";
        text += topic.note;
        text += ")";
    }
    return CutText(std::move(text), max_topic_line);
}

}  // namespace

HelpViewer::HelpViewer(HelpWindow& window, HelpFiles& files, std::string program_directory)
    : window_(window), files_(files), program_directory_(std::move(program_directory)) {}

// The reports set the arrow before their box because LoadLibrary may have shown the busy cursor by
// then, and its failure returns do not reset it.
void HelpViewer::ReportOpenFailure(std::string_view path, int cause) {
    window_.SetCursor(Cursor::arrow);
    window_.ShowFileError(heading_open, path, cause);
}

void HelpViewer::ReportShortRead(std::string_view path) {
    window_.SetCursor(Cursor::arrow);
    window_.ShowFileError(heading_load, path, cause_end_of_file);
}

void HelpViewer::ReportBadFile(std::string_view path) {
    window_.SetCursor(Cursor::arrow);
    window_.ShowMessageBox(FillIn(bad_file_text, path), bad_file_title, box_ok);
}

void HelpViewer::ReportNoMemory(std::string_view path) {
    window_.SetCursor(Cursor::arrow);
    window_.ShowMessageBox(FillIn(no_memory_text, path), no_memory_title, box_ok);
}

// Splits a name into a directory to search and a file part. Open mode works from the full path,
// link mode from the name as written; the directories are lower-cased, the file part is not.
std::optional<ResolvedName> HelpViewer::ResolveName(std::string_view name, LoadMode mode) {
    ResolvedName resolved;
    const dos::PathParts passed = dos::split_path(name);
    if (mode == LoadMode::open) {
        const std::optional<std::string> full = files_.FullPath(name, max_full_path);
        if (!full) {
            ReportOpenFailure(name, cause_bad_path);
            return std::nullopt;
        }
        const dos::PathParts parts = dos::split_path(*full);
        resolved.load_directory = parts.drive + parts.dir;
        resolved.file_part = parts.base + parts.ext;
        // Only a bare file name may also be looked for in the program directory; a name with a
        // drive or directory means that place alone.
        if (passed.drive.empty() && passed.dir.empty()) resolved.fallback_directory = program_directory_;
    } else {
        // A bare link name is taken from the home directory, so links resolve against the library
        // the user opened and not against the one holding the link.
        if (!passed.drive.empty() || !passed.dir.empty())
            resolved.load_directory = passed.drive + passed.dir;
        else
            resolved.load_directory = home_directory_.value_or(std::string());
        resolved.file_part = passed.base + passed.ext;
    }
    resolved.load_directory = dos::ascii_lower(resolved.load_directory);
    if (resolved.fallback_directory)
        resolved.fallback_directory = dos::ascii_lower(*resolved.fallback_directory);
    return resolved;
}

bool HelpViewer::LoadLibrary(std::string_view name, LoadMode mode) {
    if (mode == LoadMode::open) {
        CloseAll();
        home_directory_.reset();
    }
    // Declared outside the try block so that the out-of-memory report can name the file; while it
    // is still empty, the name passed in is shown.
    std::string path;
    try {
        std::optional<ResolvedName> resolved = ResolveName(name, mode);
        if (!resolved) return false;
        path = resolved->load_directory + resolved->file_part;
        int cause = 0;
        std::unique_ptr<HelpFile> file = files_.Open(path, cause);
        // The second try is made only when the file was not found. Another cause, such as a
        // refused open, is reported for the first path. After a second failure the report names
        // the fallback path.
        if (!file && cause == cause_not_found && resolved->fallback_directory) {
            path = *resolved->fallback_directory + resolved->file_part;
            file = files_.Open(path, cause);
            if (file) resolved->load_directory = *resolved->fallback_directory;
        }
        if (!file) {
            ReportOpenFailure(path, cause ? cause : cause_generic);
            return false;
        }

        window_.SetCursor(Cursor::busy);
        const IndexError error = ReadLibraryIndex(*file, library_);
        // The file is let go before a report box can appear and before BuildPage opens the same
        // path again for the topic's text.
        file.reset();
        switch (error) {
            case IndexError::none:
                break;
            case IndexError::short_read:
                ReportShortRead(path);
                return false;
            case IndexError::bad_length:
            case IndexError::bad_tree:
                ReportBadFile(path);
                return false;
        }
        // Set by open mode only, to the directory where the file was really found, which may be
        // the fallback. Libraries reached by links leave it alone.
        if (mode == LoadMode::open && !home_directory_) home_directory_ = resolved->load_directory;
        library_.path = path;
        current_ = library_.root;
    } catch (const std::bad_alloc&) {
        // Memory can run out with the tree partly read or before its path is stored, so the
        // library is emptied as a whole.
        library_.Release();
        current_ = nullptr;
        ReportNoMemory(path.empty() ? name : path);
        return false;
    }
    // A linked library's first page is built by the move that followed the link.
    if (mode == LoadMode::open) BuildPage();
    window_.SetCursor(Cursor::arrow);
    return true;
}

// Opens the library anew for each text, since no file is held open between pages. A text without
// lines gives an empty vector, which callers must tell apart from nullopt.
std::optional<std::vector<std::string>> HelpViewer::ReadTopicText(const std::string& path,
                                                                  std::uint64_t text_position) {
    int cause = 0;
    std::unique_ptr<HelpFile> file = files_.Open(path, cause);
    if (!file) {
        ReportOpenFailure(path, cause ? cause : cause_generic);
        return std::nullopt;
    }
    std::vector<std::string> lines;
    if (ReadTextLines(*file, text_position, lines) != TextError::none) {
        file.reset();
        ReportShortRead(path);
        return std::nullopt;
    }
    return lines;
}

// Suspended libraries come first, oldest at the front. If topic B under root A has a child that
// links to a library with root C, the result is A, B, C: the linking child itself is not listed.
std::vector<const Topic*> HelpViewer::PathTopics() const {
    std::vector<const Topic*> path;
    for (const Frame& frame : stack_) AppendChain(frame.current, path);
    AppendChain(current_, path);
    return path;
}

bool HelpViewer::FillPage() {
    // The chain is collected once for all path lines; it cannot change while the page is built.
    const std::vector<const Topic*> path = PathTopics();
    // Path lines go in first because LastPathLineIndex counts them from the top of the page. The
    // indent is two spaces a level, so the fourth topic gets 6 spaces, the arrow and its name; the
    // first topic without a name ends the list.
    for (std::size_t i = 0; i < path.size() && !path[i]->name.empty(); ++i) {
        std::string text(std::min(i * 2, max_path_line), ' ');
        if (i > 0) text += "→";
        text += path[i]->name;
        page_.Add(LineKind::path, CutText(std::move(text), max_path_line));
    }
    page_.Add(LineKind::text, std::string());
    page_.Add(LineKind::title, NameWithNote("", *current_));

    const std::optional<std::vector<std::string>> lines =
        ReadTopicText(library_.path, current_->text_position);
    // The path and title lines stay on the page when the text cannot be read, but the scroll
    // ranges are not reset.
    if (!lines) return false;
    for (const std::string& line : *lines)
        page_.Add(LineKind::text, line.empty() ? std::string() : "   " + line);

    if (current_->first_child) {
        page_.Add(LineKind::text, std::string());
        page_.Add(LineKind::text, "トピックス");
        page_.Add(LineKind::text, std::string());
        // Child lines follow the sibling chain, so the index from ChildLineHit is the one
        // ChildTopic expects.
        for (const Topic* child = current_->first_child; child; child = child->next_sibling)
            page_.Add(LineKind::child, NameWithNote("   ", *child));
    }
    window_.ResetScrollRanges();
    return true;
}

bool HelpViewer::BuildPage() {
    page_.Clear();
    if (!current_) return false;
    try {
        return FillPage();
    } catch (const std::bad_alloc&) {
        page_.Clear();
        ReportNoMemory(library_.path);
        return false;
    }
}

// Changes the current topic without building its page; Navigate does that afterwards. A child with
// a link is never made current itself: the root of its library is.
bool HelpViewer::MoveToChild(int index) {
    if (!current_) return false;
    Topic* child = ChildTopic(*current_, index);
    if (!child) return false;
    if (child->link.empty()) {
        current_ = child;
        return true;
    }
    try {
        stack_.reserve(stack_.size() + 1);  // so that the push below cannot lose the library
    } catch (const std::bad_alloc&) {
        ReportNoMemory(library_.path);
        return false;
    }
    stack_.push_back(Frame{std::move(library_), current_});
    // Moving a HelpLibrary empties its node list but merely copies the raw root pointer, so
    // without this assignment library_ would still count as open.
    library_ = HelpLibrary{};
    current_ = nullptr;
    const std::string& link = child->link;  // the node stays alive in the suspended tree
    bool loaded = false;
    try {
        loaded = LoadLibrary(AddDefaultExtension(dos::ascii_lower(link), ".hlb"), LoadMode::link);
    } catch (const std::bad_alloc&) {
        ReportNoMemory(link);
    }
    // The failure has been reported by now; popping the frame puts the former library and topic
    // back as they were.
    if (!loaded) {
        PopFrame();
        return false;
    }
    return true;
}

// Needs a non-empty stack. Moving a library moves the owning pointers and not the nodes, so the
// saved current topic is still valid.
void HelpViewer::PopFrame() {
    library_ = std::move(stack_.back().library);
    current_ = stack_.back().current;
    stack_.pop_back();
}

// Within a library this goes to the parent. At a root it drops the linked library and resumes the
// suspended one at the topic whose child was followed.
bool HelpViewer::MoveUp() {
    if (current_ && current_->parent) {
        current_ = current_->parent;
        return true;
    }
    if (stack_.empty()) return false;
    library_.Release();
    PopFrame();
    return true;
}

void HelpViewer::Navigate(int target) {
    const bool moved = target >= 0 ? MoveToChild(target) : target == -1 && MoveUp();
    if (!moved) return;
    window_.SetCursor(Cursor::busy);
    BuildPage();
    window_.SetCursor(Cursor::arrow);
    window_.RefreshMenuState();
    window_.Repaint();
    // Asked after the repaint, because the hit boxes of the new page are recorded while it is
    // painted and CursorForPoint looks them up.
    if (const std::optional<Point> mouse = window_.MousePosition())
        window_.SetCursor(CursorForPoint(mouse->x, mouse->y));
}

void HelpViewer::GoUpToPathLine(int k) {
    if (k < 0) return;
    // Each path line is one MoveUp away from the next, across libraries too. With 4 path lines and
    // k = 1, n is 3 - 1 = 2: one silent MoveUp, then Navigate(-1), so only the final page is
    // built. The last path line gives n = 0 and no move.
    const int n = page_.LastPathLineIndex() - k;
    if (n <= 0) return;
    for (int i = 0; i < n - 1; ++i) MoveUp();
    Navigate(-1);
}

void HelpViewer::Follow(int x, int y) {
    const int path_line = page_.PathLineHit(x, y);
    if (path_line >= 0) {
        GoUpToPathLine(path_line);
        return;
    }
    const int child_line = page_.ChildLineHit(x, y);
    if (child_line >= 0) Navigate(child_line);
}

Cursor HelpViewer::CursorForPoint(int x, int y) const {
    const int path_line = page_.PathLineHit(x, y);
    // The last path line is the current topic, where a click moves nowhere, so it gets the plain
    // arrow.
    if (path_line >= 0) return path_line == page_.LastPathLineIndex() ? Cursor::arrow : Cursor::trace;
    if (page_.ChildLineHit(x, y) >= 0) return Cursor::topics;
    return Cursor::arrow;
}

void HelpViewer::CloseAll() {
    library_.Release();
    current_ = nullptr;
    stack_.clear();
    page_.Clear();
}

// Mirrors the two cases in which MoveUp succeeds, and must change along with it.
bool HelpViewer::CanGoBack() const { return !stack_.empty() || (current_ && current_->parent); }

bool HelpViewer::HasChildren() const { return current_ && current_->first_child; }

}  // namespace helpview
