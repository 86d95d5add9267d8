// What the test programs share: a scratch folder, a run of a built program with its output
// captured, and lock archives written directly with the engine (for records zol itself never
// writes: WINZOL's 102-byte headers, upper-case or hostile lock names, cut archives).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/archive.h"

namespace zoltest {

// UTF-8 text of a u8 literal (ordinary literals are CP932).
inline std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// printf over UTF-8 formats (the messages as the tests expect them on a UTF-8 console).
std::string format(const char8_t* format, ...);

// A fresh, empty folder with a lower-case name under the temporary folder, removed afterwards.
class Scratch {
  public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }  // host path
    std::string host(const std::string& name) const { return path_ + "/" + name; }
    std::string dos(const std::string& name = "") const;  // "c:\tmp\...\name"
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;  // also a dangling link
    std::vector<std::string> entries() const;    // names in the folder, sorted
    void make_folder(const std::string& name) const;

  private:
    std::string path_;
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;         // exit status, -1 when the program did not exit normally
    bool killed = false;     // ended by SIGKILL
    bool timed_out = false;  // still running at its deadline, and killed then
};

struct RunOptions {
    RunOptions(std::vector<std::string> arguments = {}, std::map<std::string, std::string> environment = {},
               std::string standard_input = "", bool bare = false)
        : args(std::move(arguments)),
          env(std::move(environment)),
          input(std::move(standard_input)),
          bare_environment(bare) {}
    std::vector<std::string> args;           // bytes as given
    std::map<std::string, std::string> env;  // added to LC_ALL=C.UTF-8; ZOL_FAULT is never inherited
    std::string input;                       // standard input, through a pipe closed after it
    bool bare_environment = false;           // nothing but LC_ALL and env: no PATH, no HOME
    int deadline_ms = 0;                     // SIGKILL once it has run this long; 0: none
    // The largest file it may write (RLIMIT_FSIZE), with SIGXFSZ ignored, so that a write past it
    // fails with EFBIG after taking what fits, as on a full disk; 0: no limit.
    std::uint64_t file_size_limit = 0;
};

// Runs program (a host path) in cwd and waits for it.
RunResult run_program(const std::string& program, const std::string& cwd, const RunOptions& run);

// The whole content of a host file.
std::string file_bytes(const std::string& host_path);

// Sets a host file's last-write time (local time).
void set_mtime(const std::string& host_path, int year, int month, int day, int hour, int minute, int second);

// A lock date from plain numbers (no reserved byte).
zol::LockDate lock_date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

struct Record {
    std::string name;  // lock name as UTF-8 (converted to CP932) unless raw_name is set
    std::string data;
    zol::LockDate date{2001, 2, 3, 4, 5, 6, 0};
    std::size_t header_length = zol::zol_header_length;  // or zol::winzol_header_length
    bool raw_name = false;                               // name holds CP932 bytes already
};

// Writes a lock archive with the engine. cut_data removes that many bytes from the end.
void write_archive(const std::string& host_path, const std::string& password,
                   const std::vector<Record>& records, std::size_t cut_data = 0);

// Lock line of a table listing, as UTF-8.
std::string table_line(const Record& record);

}  // namespace zoltest
