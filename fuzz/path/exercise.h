// Drives the DOS path functions over one input: the path split, the full path at three limits,
// resolution on a small fixed tree mounted as d:, the confined lookup beneath that tree by both
// lookups, the display form, case folding and host_below. Each rule that must hold whatever the
// input is counted when broken; the fuzz target stops at the first, the replay test expects none.
// Shared by the fuzz target and the replay.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/dos/cp932.h"
#include "platform/dos/display.h"
#include "platform/dos/folder.h"
#include "platform/dos/path.h"

namespace dos::fuzz {

// root/ with folders, files and links inside and out; outside/ beside it. ZOL_DRIVES mounts root as
// d:, so DOS paths reach the tree too.
struct PathFixture {
    std::string root, outside;
    Folder handle;

    explicit PathFixture(const std::string& base) : root(base + "/root"), outside(base + "/outside") {
        namespace fs = std::filesystem;
        fs::create_directories(root + "/sub/deep");
        fs::create_directories(root + "/Mixed/CASE");
        fs::create_directories(outside);
        for (const char* f : {"/sub/f", "/plain", "/A.TXT", "/a.txt", "/Mixed/CASE/x"}) write(root + f);
        write(outside + "/f");
        const struct {
            const char* name;
            std::string target;
        } links[] = {
            {"/in", "sub/f"},       {"/dir", "sub"},       {"/up", "../plain"},
            {"/out", "../outside"}, {"/self", "."},        {"/dangling", "nothing"},
            {"/loop_a", "loop_b"},  {"/loop_b", "loop_a"}, {"/abs_in", root + "/sub"},
            {"/abs_out", outside},  {"/sub/back", ".."},   {"/sub/far", "../../outside/f"},
        };
        for (const auto& l : links) {
            std::error_code ec;
            fs::create_symlink(l.target, root + l.name, ec);
        }
        setenv("ZOL_DRIVES", ("d=" + root).c_str(), 1);
        reset_drive_table();
        // Without the handle every confined lookup fails alike and checks nothing.
        if (!handle.open_host(root)) abort();
    }

    static void write(const std::string& path) {
        FILE* f = fopen(path.c_str(), "w");
        if (f) fclose(f);
    }
};

struct PathFindings {
    int broken = 0;               // rules broken
    const char* first = nullptr;  // the first of them
};

inline bool inside(const std::string& real, const std::string& root) {
    return real == root ||
           (real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/');
}

inline bool same_folder(const Folder& a, const Folder& b) {
    struct stat x {
    }, y{};
    return fstat(a.fd(), &x) == 0 && fstat(b.fd(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The tree's root is the current folder while one input runs, so that names without a drive reach
// the tree; the caller's folder comes back afterwards. The process stays where it was started:
// libFuzzer names its corpora and artifacts relative to that folder, and in fork mode starts its
// workers by the name it was started with.
class InsideTree {
  public:
    explicit InsideTree(const std::string& root)
        : caller_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          entered_(caller_ >= 0 && chdir(root.c_str()) == 0) {}
    ~InsideTree() {
        if (caller_ < 0) return;
        // Nothing after this input could trust its folder any more.
        if (entered_ && fchdir(caller_) != 0) std::abort();
        close(caller_);
    }
    InsideTree(const InsideTree&) = delete;
    InsideTree& operator=(const InsideTree&) = delete;
    bool entered() const { return entered_; }

  private:
    int caller_;
    bool entered_;
};

// The input: one byte choosing the full path limit, then a text; a zero byte in the text splits
// off a second text for the host-side functions.
inline PathFindings ExercisePaths(const PathFixture& fixture, const std::uint8_t* data, std::size_t size) {
    PathFindings findings;
    auto broke = [&findings](const char* rule) {
        if (!findings.first) findings.first = rule;
        ++findings.broken;
    };
    if (size == 0) return findings;
    const InsideTree inside_tree(fixture.root);
    if (!inside_tree.entered()) {
        broke("the tree's root can be the current folder");
        return findings;
    }
    static constexpr std::size_t limits[] = {16, 256, 512, 4096};
    const std::size_t limit = limits[data[0] % 4];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t zero = input.find('\0');
    const std::string text(input.substr(0, zero));
    const std::string other(zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1));

    const PathParts parts = split_path(text);
    if (parts.drive + parts.dir + parts.base + parts.ext != text) broke("split_path parts join to the input");

    PathError error = PathError::none;
    if (auto full = full_path(text, limit, &error)) {
        if (full->size() > limit) broke("full_path within its limit");
        if (full->size() < 3 || (*full)[1] != ':' || (*full)[2] != '\\' || (*full)[0] < 'a' ||
            (*full)[0] > 'z')
            broke("full_path starts with a lower-case drive and a backslash");
        const PathParts again = split_path(*full);
        if (again.drive.size() != 2) broke("full_path keeps its drive");
        if (full_path(*full, limit) != full) broke("full_path of a full path is itself");
        // No "." or ".." component is left.
        std::string component;
        auto check_component = [&] {
            if (component == "." || component == "..") broke("full_path folds dots");
            component.clear();
        };
        for (std::size_t i = 3; i < full->size();) {
            const std::size_t n = char_length(*full, i);
            if (n == 1 && (*full)[i] == '\\')
                check_component();
            else
                component.append(*full, i, n);
            i += n;
        }
        check_component();
    } else if (error == PathError::none) {
        broke("full_path tells why it failed");
    }

    ResolveError resolve_error = ResolveError::none;
    if (auto r = resolve(text, &resolve_error)) {
        if (r->host.empty() || r->host[0] != '/') broke("resolve gives an absolute host path");
        // The current folder is the root of d:, so a DOS name without a drive stays on d: whatever
        // its dots; links are not followed in the host path resolve gives. A name beginning with "/"
        // is a host path.
        if (parts.drive.empty() && !text.starts_with('/') && !inside(r->host, fixture.root))
            broke("a name without a drive resolves on the current drive");
    } else if (resolve_error == ResolveError::none) {
        broke("resolve tells why it failed");
    }

    for (const std::string* s : {&text, &other}) {
        const std::string shown = display_name(*s);
        for (std::size_t i = 0; i < shown.size(); i += char_length(shown, i)) {
            const auto b = static_cast<unsigned char>(shown[i]);
            if (char_length(shown, i) == 1 && (b < 0x20 || b == 0x7F || is_lead_byte(b)))
                broke("display_name leaves no control character or cut character");
        }
        if (display_name(shown) != shown) broke("display_name of a display form is itself");
        const std::string lower = ascii_lower(*s);
        if (lower.size() != s->size() || compare_nocase(*s, lower) != 0) broke("ascii_lower keeps the name");
        if ((compare_nocase(*s, text) < 0) != (compare_nocase(text, *s) > 0))
            broke("compare_nocase is antisymmetric");
    }

    if (auto below = host_below(other, text)) {
        std::string folder = other, target = text;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        while (target.size() > 1 && target.back() == '/') target.pop_back();
        const std::string prefix = folder.empty() || folder == "/" ? "/" : folder + "/";
        if (below->empty() || prefix + *below != target) broke("host_below gives the part below the folder");
    }

    // The confined lookup: both ways agree, and what they find lies inside the tree.
    errno = 0;
    auto kernel = resolve_beneath(fixture.handle, text, BeneathLookup::automatic);
    const int kernel_errno = errno;
    errno = 0;
    auto walk = resolve_beneath(fixture.handle, text, BeneathLookup::walk);
    const int walk_errno = errno;
    if (kernel.has_value() != walk.has_value()) {
        broke("both lookups agree on success");
    } else if (kernel) {
        if (!same_folder(kernel->folder, walk->folder) || kernel->name != walk->name ||
            kernel->exists != walk->exists || kernel->regular != walk->regular)
            broke("both lookups find the same entry");
        if (!inside(walk->folder.real_path(), fixture.handle.real_path()))
            broke("the confined lookup stays inside");
        if (walk->name.empty() || walk->name == "." || walk->name == ".." ||
            walk->name.find('/') != std::string::npos)
            broke("the confined lookup ends on a plain name");
    } else if (kernel_errno != walk_errno) {
        broke("both lookups give the same cause");
    }
    return findings;
}

}  // namespace dos::fuzz
