// Times WINZOL's DO over its plain logic, as a user meets it: the pauses each item makes for its
// status line are real waits, as in the main dialog, and their sum is told apart so that what the
// operation itself costs shows. In FOLDER (empty, made by the caller): DO of COUNT small files into
// a new archive (lock), then DO of its COUNT locks freed through into a folder of their own, renamed
// one by one, and deleted one by one (the name emptied in each box).
// Usage: winzol_do_bench FOLDER [COUNT]
// Prints one line per DO: "lock|free|rename|delete COUNT TOTAL PAUSES NET" in seconds, NET being
// TOTAL less PAUSES; exits 1 when a DO did not do what it was asked.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/cipher.h"
#include "platform/dos/console.h"
#include "platform/dos/file.h"
#include "platform/dos/path.h"
#include "win/common/text.h"
#include "win/ops/archive_open.h"
#include "win/ops/operations.h"

namespace {

// <chrono> cannot be compiled for a CP932 execution character set.
double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::uint32_t now_ms() { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now_s() * 1000.0)); }

// The main dialog's host without its window: boxes answer OK, each box of the rename direction is
// answered as `answer` says, and every pause waits as DialogOpsHost's does.
class BenchHost : public winzol::OpsHost {
  public:
    enum class Answer { rename, remove } answer = Answer::rename;
    double paused_s = 0;
    int boxes = 0, errors = 0;
    std::string last_status;

    int MessageBox(std::string_view text, std::string_view, int) override {
        ++boxes;
        std::fprintf(stderr, "box: %.*s\n", static_cast<int>(text.size()), text.data());
        return 1;
    }
    int FileError(std::string_view heading, std::string_view file, int cause) override {
        ++errors;
        std::fprintf(stderr, "file error: %.*s %.*s (%d)\n", static_cast<int>(heading.size()), heading.data(),
                     static_cast<int>(file.size()), file.data(), cause);
        return 1;
    }
    void SetStatus(const std::string& message) override { last_status = message; }
    void SetProgress(const std::string&) override {}
    void WaitCursor(bool) override {}
    void ArchiveCreated() override {}
    std::uint32_t Tick() override { return now_ms(); }
    void PauseSince(double seconds, std::uint32_t start) override {
        const double began = now_s();
        if (start == 0) start = now_ms();
        const auto wait = static_cast<std::uint32_t>(seconds * 1000);
        const timespec step{0, 1000000};
        while (now_ms() - start < wait) nanosleep(&step, nullptr);
        paused_s += now_s() - began;
    }
    int AskLockName(bool, std::string_view, std::string&, const winzol::ItemCheckFn&) override { return 1; }
    int AskFreeFileName(bool, std::string_view, std::string&, const winzol::ItemCheckFn&) override {
        return 1;
    }
    int AskRenameOrDelete(bool, int, std::string_view old_name, std::string& new_name,
                          const winzol::ItemCheckFn&) override {
        new_name = answer == Answer::rename ? "R" + std::string(old_name.substr(1)) : std::string();
        return 1;
    }
    int AskFileName(std::string&, std::string_view, std::string_view, std::string_view) override { return 0; }
};

struct Bench {
    winzol::OpsState state;
    winzol::ArchiveKey key;
    std::string password = "benchpass";
    winzol::LockTable table;
    winzol::DriveTable drives;
    BenchHost host;

    winzol::OpsContext Context() { return winzol::OpsContext{state, key, table, drives, ""}; }
    void EnterFolder(const std::string& dos_folder) {
        drives.MakeCurrent("c:", [&](char) { return std::optional<std::string>(dos_folder); });
        drives.SetDirectory(dos_folder.substr(2));
    }
    // The lock list as the main dialog fills it after a DO.
    bool Reload() {
        return winzol::CheckPassword(key, password, state.archive_name, host) == 1 &&
               winzol::LoadLockTable(*key.format, state.archive_name, table, host) == 1;
    }
    std::vector<int> AllLocks() const {
        std::vector<int> positions;
        for (int i = 0; i < static_cast<int>(table.Size()); ++i) positions.push_back(i);
        return positions;
    }
    template <typename Run>
    bool Time(const char* what, int count, Run run) {
        host.paused_s = 0;
        host.boxes = host.errors = 0;
        const double start = now_s();
        run();
        const double total = now_s() - start;
        std::printf("%s %d %.4f %.4f %.4f\n", what, count, total, host.paused_s, total - host.paused_s);
        std::fflush(stdout);
        if (host.boxes || host.errors) {
            std::fprintf(stderr, "%s: %d boxes, %d file errors; last status: %s\n", what, host.boxes,
                         host.errors, host.last_status.c_str());
            return false;
        }
        return true;
    }
};

bool write_file(const std::string& host_path, const std::string& bytes) {
    FILE* f = std::fopen(host_path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: winzol_do_bench FOLDER [COUNT]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    dos::init_console();
    const std::optional<std::string> dos_folder = dos::dos_from_host(folder);
    if (!dos_folder || folder.empty() || folder[0] != '/') {
        std::fprintf(stderr, "winzol_do_bench: FOLDER must be an absolute host path\n");
        return 2;
    }
    // Small files of 16 to 1024 bytes, as the other benches use.
    std::mt19937 random(11);
    std::vector<std::string> names;
    if (std::system(("mkdir -p '" + folder + "/in' '" + folder + "/out'").c_str()) != 0) return 2;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%05d.TXT", i);
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        std::string bytes(16 + random() % 1009, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        if (!write_file(folder + "/in/" + lower, bytes)) {
            std::fprintf(stderr, "winzol_do_bench: cannot write %s\n", lower.c_str());
            return 2;
        }
        names.push_back(name);
    }

    Bench b;
    b.drives.AddUnlessPresent("c:");
    b.state.letter_case = winzol::LetterCase::upper;
    b.state.archive_name = winzol::Cased(*dos_folder + "\\lock.zol", winzol::LetterCase::upper);
    b.state.archive = winzol::ArchiveState::fresh;
    b.state.direction = winzol::Direction::through;
    b.key.password = "benchpass";
    bool ok = true;

    b.EnterFolder(*dos_folder + "\\in");
    ok &= b.Time("lock", count, [&] {
        winzol::OpsContext ctx = b.Context();
        winzol::LockFiles(ctx, b.host, names);
    });
    ok &= b.Reload() && static_cast<int>(b.table.Size()) == count;

    b.EnterFolder(*dos_folder + "\\out");
    ok &= b.Time("free", count, [&] {
        winzol::OpsContext ctx = b.Context();
        winzol::FreeLocks(ctx, b.host, b.AllLocks());
    });
    ok &= dos::file_exists(*dos_folder + "\\out\\" + names.back());

    b.state.direction = winzol::Direction::inside;
    b.host.answer = BenchHost::Answer::rename;
    ok &= b.Reload() && b.Time("rename", count, [&] {
        winzol::OpsContext ctx = b.Context();
        winzol::RenameOrDeleteLocks(ctx, b.host, b.AllLocks());
    });
    ok &= b.Reload() && b.table.FindLock("r" + names.back().substr(1)) >= 0;

    b.host.answer = BenchHost::Answer::remove;
    ok &= b.Time("delete", count, [&] {
        winzol::OpsContext ctx = b.Context();
        winzol::RenameOrDeleteLocks(ctx, b.host, b.AllLocks());
    });
    ok &= b.Reload() && b.table.Size() == 0;
    if (!ok) std::fprintf(stderr, "winzol_do_bench: a DO did not do what it was asked\n");
    return ok ? 0 : 1;
}
