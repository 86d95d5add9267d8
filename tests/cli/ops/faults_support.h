// What the change tests (delete, rename, update and their fault runs) look at in an archive: its
// catalogue through the engine, and the contents its locks free to.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/cipher.h"
#include "ops_support.h"

namespace opstest {

// Check block length for a password, as the archive holds it.
inline std::size_t check_length(const std::string& password = "kej") {
    return zol::derive_key(password).value_or(zol::Key{}).check_length();
}

// The archive's catalogue in archive order, read with the engine; fails the test when it does
// not load.
inline zol::Catalogue catalogue_of(const Scratch& s, const std::string& archive = "lock.zol",
                                   const std::string& password = "kej") {
    zol::Key key = zol::derive_key(password).value_or(zol::Key{});
    zol::Catalogue catalogue;
    if (!zol::verify_password(key, s.dos(archive)) || !zol::load_catalogue(key, s.dos(archive), catalogue))
        ADD_FAILURE() << "archive does not load";
    return catalogue;
}

inline std::vector<std::string> names_in_order(const zol::Catalogue& catalogue) {
    std::vector<std::string> names;
    for (const auto& entry : catalogue) names.push_back(entry.name);
    return names;
}

// Lock name (lower-cased, as freed files are named on the host) -> data, shown short.
using Contents = std::map<std::string, std::string>;

inline std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Short data stand for themselves; long ones by length and hash, so that a failure stays readable.
inline std::string data_key(const std::string& data) {
    if (data.size() <= 40) return data;
    return "<" + std::to_string(data.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>{}(data)) + ">";
}

// Frees every lock of the archive into a fresh folder with zol -f and reads what came out; an
// unsuccessful free fails the test.
inline Contents freed_contents(const Scratch& s, const std::string& archive = "lock.zol") {
    Scratch out;
    const RunResult r = run_zol({"-p", "kej", "-f", s.dos(archive)}, out.path());
    EXPECT_EQ(r.status, 0) << r.out;
    Contents contents;
    for (const std::string& name : out.entries()) contents[lower_ascii(name)] = data_key(out.read(name));
    return contents;
}

inline Contents contents_of(const std::vector<Record>& records) {
    Contents contents;
    for (const Record& r : records) contents[lower_ascii(r.name)] = data_key(r.data);
    return contents;
}

inline Record make_record(const std::string& name, const std::string& data,
                          std::size_t header_length = zol::zol_header_length) {
    Record r;
    r.name = name;
    r.data = data;
    r.header_length = header_length;
    return r;
}

// Raw bytes each record of the fixture occupies in an archive written by write_archive.
inline std::vector<std::string> record_slices(const std::string& archive_bytes,
                                              const std::vector<Record>& records,
                                              const std::string& password = "kej") {
    std::vector<std::string> slices;
    std::size_t at = check_length(password);
    for (const Record& r : records) {
        const std::size_t n = r.header_length + r.data.size();
        slices.push_back(archive_bytes.substr(at, n));
        at += n;
    }
    return slices;
}

// The working copies and rollback records a change keeps beside the archive while it runs.
inline std::vector<std::string> leftovers(const Scratch& s) {
    std::vector<std::string> found;
    for (const std::string& e : s.entries())
        if (e.find(".zol-new") != std::string::npos || e.find(".zol-undo") != std::string::npos)
            found.push_back(e);
    return found;
}

}  // namespace opstest
