// Helpers of the operation tests: a scratch folder, runs of the built zol with its output
// captured, and archives written directly with the engine (for records zol itself never writes:
// WINZOL's 102-byte headers, upper-case or hostile lock names, cut archives).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/archive.h"

namespace opstest {

// UTF-8 text of a u8 literal.
inline std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// printf over UTF-8 formats (the messages as the tests expect them on a UTF-8 console).
std::string format(const char8_t* format, ...);

// A fresh folder with a lower-case name, removed afterwards.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }                   // host path
    std::string host(const std::string& name) const { return path_ + "/" + name; }
    std::string dos(const std::string& name = "") const;                // "c:\tmp\...\name"
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    std::vector<std::string> entries() const;                           // names in the folder, sorted
    void make_folder(const std::string& name) const;

private:
    std::string path_;
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;   // exit status, -1 when the program did not exit normally
    bool killed = false;  // ended by SIGKILL
};

// Runs zol with the arguments in cwd under LC_ALL=C.UTF-8 and the extra environment.
RunResult run_zol(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env = {});

// Sets a file's last-write time (local time).
void set_mtime(const std::string& host_path, int year, int month, int day, int hour, int minute, int second);

struct Record {
    std::string name;  // lock name as UTF-8 (converted to CP932) unless raw_name is set
    std::string data;
    zol::LockDate date{2001, 2, 3, 4, 5, 6, 0};
    std::size_t header_length = zol::zol_header_length;  // or zol::winzol_header_length
    bool raw_name = false;  // name holds CP932 bytes already
};

// Writes a lock archive with the engine. cut_data removes that many bytes from the end.
void write_archive(const std::string& host_path, const std::string& password, const std::vector<Record>& records,
                   std::size_t cut_data = 0);

// Lock line of a table listing, as UTF-8.
std::string table_line(const Record& record);

}  // namespace opstest

namespace opstest {
// The text with every "{D}" replaced by the scratch folder's DOS path.
std::string in_folder(const std::string& text, const Scratch& s);
}  // namespace opstest

namespace opstest {
// The lock names of archive (in folder s) as zol -t lists them, sorted by name bytes.
std::vector<std::string> listed_names(const Scratch& s, const std::string& archive = "lock.zol",
                                      const std::string& password = "kej");
std::vector<std::string> sorted(std::vector<std::string> names);
}  // namespace opstest
