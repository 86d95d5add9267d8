// A fresh host folder per test, made the current directory while the test runs, with its DOS
// name; the drive table is rebuilt around it, so each test sees its own current directory.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zoltest {

class TestFolder {
  public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    std::string host_at(const std::string& relative) const { return host + "/" + relative; }
    std::string dos_at(const std::string& relative) const { return dos + "\\" + relative; }

    void file(const std::string& relative, const std::string& content = "data") const;
    void write(const std::string& relative, const std::vector<std::uint8_t>& bytes) const;
    void folder(const std::string& relative) const;
    void link(const std::string& relative, const std::string& target) const;
    void fifo(const std::string& relative) const;
    std::optional<std::string> read(const std::string& relative) const;  // nullopt when it cannot be read
    std::vector<std::uint8_t> read_bytes(const std::string& relative) const;
    bool exists(const std::string& relative) const;  // also a dangling link

    std::string host;  // host path of the folder (UTF-8, no trailing "/")
    std::string dos;   // the same in DOS form, e.g. c:\tmp\zol-test-abc123

  private:
    std::string saved_cwd_;
};

}  // namespace zoltest
