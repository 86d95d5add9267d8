#include "helpview/library.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/cp932.h"

namespace helpview {

namespace {

constexpr std::size_t read_buffer_size = 4096;

// Buffered sequential reads with forward skips; tracks the logical position so that a skip past
// the end of the file is noticed only by the next read, as with a plain seek.
class Reader {
  public:
    explicit Reader(HelpFile& file, std::uint64_t position = 0) : file_(file), position_(position) {}

    // Bytes actually read into out (fewer at the end of the file).
    std::size_t Read(unsigned char* out, std::size_t length) {
        std::size_t done = 0;
        while (done < length) {
            if (next_ == end_ && !Fill()) break;
            const std::size_t n = std::min(length - done, end_ - next_);
            std::memcpy(out + done, buffer_ + next_, n);
            next_ += n;
            done += n;
        }
        position_ += done;
        return done;
    }

    bool ReadByte(unsigned char& c) { return Read(&c, 1) == 1; }

    void Skip(std::uint64_t length) {
        const std::size_t buffered = end_ - next_;
        if (length <= buffered) {
            next_ += static_cast<std::size_t>(length);
        } else {
            next_ = end_ = 0;
            must_seek_ = true;
        }
        position_ += length;
    }

    std::uint64_t Position() const { return position_; }

  private:
    bool Fill() {
        next_ = end_ = 0;
        if (must_seek_) {
            if (!file_.Seek(position_)) return false;
            must_seek_ = false;
        }
        end_ = file_.Read(buffer_, sizeof buffer_);
        return end_ > 0;
    }

    HelpFile& file_;
    std::uint64_t position_;
    bool must_seek_ = true;
    unsigned char buffer_[read_buffer_size];
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

std::int16_t DecodeInt16(const unsigned char* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
}

std::uint32_t DecodeUint32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A length-prefixed string; its value ends at the first zero byte.
IndexError ReadString(Reader& reader, std::string& value) {
    unsigned char field[2];
    if (reader.Read(field, 2) < 2) return IndexError::short_read;
    const int length = DecodeInt16(field);
    if (length < 1 || length > max_string_length) return IndexError::bad_length;
    unsigned char bytes[max_string_length];
    const auto n = static_cast<std::size_t>(length);
    if (reader.Read(bytes, n) < n) return IndexError::short_read;
    const auto* zero = static_cast<const unsigned char*>(std::memchr(bytes, 0, n));
    value.assign(reinterpret_cast<const char*>(bytes), zero ? static_cast<std::size_t>(zero - bytes) : n);
    return IndexError::none;
}

// Places a node by its level below the node inserted last. Levels are validated before: the new
// level is at least 1 and at most one deeper than the last node's, so the walk up always stops at
// a node of the tree, and a lower level is met only at the last node itself, which has no children.
void InsertTopic(Topic* last, Topic* node) {
    Topic* at = last;
    while (at->level > node->level) at = at->parent;
    if (at->level == node->level) {
        while (at->next_sibling) at = at->next_sibling;
        at->next_sibling = node;
        node->parent = at->parent;
    } else {
        at->first_child = node;
        node->parent = at;
    }
}

}  // namespace

const Topic* ChildTopic(const Topic& topic, int index) {
    if (index < 0) return nullptr;
    const Topic* child = topic.first_child;
    for (int i = 0; child && i < index; ++i) child = child->next_sibling;
    return child;
}

Topic* ChildTopic(Topic& topic, int index) {
    return const_cast<Topic*>(ChildTopic(static_cast<const Topic&>(topic), index));
}

void HelpLibrary::Release() {
    title.clear();
    path.clear();
    root = nullptr;
    nodes.clear();
}

IndexError ReadLibraryIndex(HelpFile& file, HelpLibrary& library) {
    library.Release();
    Reader reader(file);
    const auto fail = [&library](IndexError error) {
        library.Release();
        return error;
    };

    IndexError error = ReadString(reader, library.title);
    if (error != IndexError::none) return fail(error);

    Topic* last = nullptr;
    for (;;) {
        unsigned char field[4];
        const std::size_t got = reader.Read(field, 2);
        if (got == 0) break;
        if (got < 2) return fail(IndexError::short_read);
        auto node = std::make_unique<Topic>();
        node->level = DecodeInt16(field);
        for (std::string* s : {&node->name, &node->note, &node->link}) {
            error = ReadString(reader, *s);
            if (error != IndexError::none) return fail(error);
        }
        node->text_position = reader.Position();
        if (reader.Read(field, 4) < 4) return fail(IndexError::short_read);
        reader.Skip(DecodeUint32(field));

        // One tree per file, entered at its root, each record at most one level below the last.
        if (last ? (node->level < 1 || node->level > last->level + 1) : node->level != 0)
            return fail(IndexError::bad_tree);
        Topic* added = node.get();
        library.nodes.push_back(std::move(node));
        if (last)
            InsertTopic(last, added);
        else
            library.root = added;
        last = added;
    }
    if (!library.root) return fail(IndexError::bad_tree);
    return IndexError::none;
}

std::string ExpandTabs(std::string_view line) {
    std::string out;
    out.reserve(std::min(line.size(), max_text_line));
    for (std::size_t i = 0; i < line.size() && out.size() < max_text_line;) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == '\t') {
            out.append(8 - out.size() % 8, ' ');
            ++i;
        } else {
            const std::size_t n = dos::char_length(line, i);
            out.append(line.substr(i, n));
            i += n;
        }
    }
    return CutText(std::move(out), max_text_line);
}

TextError ReadTextLines(HelpFile& file, std::uint64_t text_position, std::vector<std::string>& lines) {
    lines.clear();
    Reader reader(file, text_position);
    unsigned char field[4];
    if (reader.Read(field, 4) < 4) return TextError::short_read;
    const std::uint32_t length = DecodeUint32(field);

    // Expansion never shortens a line, so bytes past this many cannot reach the shown part; keeping
    // one more lets the cut see whether a double-byte character straddles the limit.
    constexpr std::size_t kept = max_text_line + 1;
    std::string line;
    for (std::uint32_t i = 0; i < length; ++i) {
        unsigned char c;
        if (!reader.ReadByte(c)) {
            lines.clear();
            return TextError::short_read;
        }
        if (c == 0) {
            lines.push_back(line.empty() ? std::string() : ExpandTabs(line));
            line.clear();
        } else if (line.size() < kept) {
            line.push_back(static_cast<char>(c));
        }
    }
    return TextError::none;
}

std::string AddDefaultExtension(std::string_view name, std::string_view ext) {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos)
        return std::string(name);
    std::string out(name);
    if (ext.empty() || ext.front() != '.') out.push_back('.');
    out.append(ext);
    return out;
}

std::string CutText(std::string s, std::size_t max) {
    s.resize(dos::cut_cp932(s, max).size());
    return s;
}

}  // namespace helpview
