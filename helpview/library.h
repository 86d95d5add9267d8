// Help libraries: the topic tree held in memory, the index reader, topic texts, and the name rules.
//
// File layout (integers big-endian, strings CP932 with their zero byte stored and counted):
//   title length (int16, 1..512), title
//   records up to the end of the file:
//     level (int16), name length + name, note length + note, link length + link (each 1..512),
//     text length T (uint32), T bytes of zero-terminated lines
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "helpview/help_files.h"

namespace helpview {

constexpr int max_string_length = 512;      // stored bytes, zero byte included
constexpr std::size_t max_text_line = 513;  // bytes of a line after TAB expansion

struct Topic {
    std::int16_t level = 0;
    std::string name;
    std::string note;                 // empty: no note
    std::string link;                 // empty: no linked library
    std::uint64_t text_position = 0;  // offset of the text length field
    Topic* parent = nullptr;
    Topic* next_sibling = nullptr;
    Topic* first_child = nullptr;
};

// Child i of a topic (i steps along the sibling chain), or null.
const Topic* ChildTopic(const Topic& topic, int index);
Topic* ChildTopic(Topic& topic, int index);

struct HelpLibrary {
    std::string title;
    std::string path;  // full path of its file
    Topic* root = nullptr;
    // Owns every node. A flat list, so that releasing a deep or wide tree needs no recursion.
    std::vector<std::unique_ptr<Topic>> nodes;

    bool IsOpen() const { return root != nullptr; }
    void Release();
};

enum class IndexError {
    none,
    short_read,  // the file ended inside the header or a record
    bad_length,  // a string length outside 1..512
    bad_tree,    // no record, first not the root, a second root, a negative level or a level jump
};

// Reads the header and every topic record into library (title, nodes, root); texts are skipped with
// one seek each. On failure library is released. Throws only std::bad_alloc.
IndexError ReadLibraryIndex(HelpFile& file, HelpLibrary& library);

enum class TextError { none, short_read };

// Reads the lines of the text whose length field is at text_position. Lines come out with their
// TABs expanded and cut to max_text_line bytes; bytes after the last zero byte are dropped.
TextError ReadTextLines(HelpFile& file, std::uint64_t text_position, std::vector<std::string>& lines);

// TAB stops every 8 byte columns, a double-byte character taking two. The result is cut at
// max_text_line bytes without splitting a character.
std::string ExpandTabs(std::string_view line);

// Appends ext (a dot added when it has none) unless name already has an extension: a '.' that no
// later '/' follows. A '\' does not end the search.
std::string AddDefaultExtension(std::string_view name, std::string_view ext);

// s cut to at most max bytes, never inside a double-byte character.
std::string CutText(std::string s, std::size_t max);

}  // namespace helpview
