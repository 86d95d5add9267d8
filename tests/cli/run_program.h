// Test helpers: a scratch folder and a run of a built program with its output captured.
#pragma once
#include <string>
#include <vector>

namespace clitest {

// A fresh, empty folder with a lower-case name under the temporary folder, removed afterwards.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when the program did not exit normally
};

// Runs program with the arguments (bytes as given) in folder cwd under LC_ALL=C.UTF-8, feeding
// input on stdin through a pipe that is closed after it.
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& input = "");

// UTF-8 text of a u8 literal.
inline std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

}  // namespace clitest
