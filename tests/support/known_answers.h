// The strong format's known answers (tests/engine/format/strong_kat) for tests of the programs: a
// file's cases, each a map of names to bytes ("name = hex" lines, a blank line between cases, "#"
// lines skipped), and their little-endian numbers.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zoltest {

using KnownAnswer = std::map<std::string, std::string>;  // name -> bytes

// The cases of a file of the known-answer folder, in order.
std::vector<KnownAnswer> known_answer_cases(const std::string& file);
// The whole bytes of a file of that folder.
std::string known_answer_file(const std::string& file);
// A little-endian number's value.
std::uint64_t little_endian(const std::string& bytes);

class Scratch;
// The ZOL_FORMAT value of a whole archive's inputs (its first case).
std::string known_answer_format(const KnownAnswer& inputs);
// Writes the files of a whole archive's records (the cases after the first) into s, each with its
// data and last-write time; their host names, in the archive's order.
std::vector<std::string> write_known_answer_files(const Scratch& s, const std::vector<KnownAnswer>& cases);

}  // namespace zoltest
