// Times winzol's main dialog on Qt's offscreen platform, the way a user meets it: the lock list
// filled after the password is taken (check block, catalogue, list), and ALL on the lock list,
// selecting every lock and deselecting them again (repaint included).
// Usage: winzol_bench ARCHIVE PASSWORD [ROUNDS]
// Prints "start" (the dialog made, its file pane filled from the current folder, in seconds), then
// "locks N", then "list", "select_all" and "deselect_all" with the median seconds of ROUNDS.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>

#include "platform/dos/console.h"
#include "platform/win/win.h"
#include "win/shell/ids.h"
#include "win/shell/main_dialog.h"

namespace {

// <chrono> cannot be compiled for a CP932 execution character set.
double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds_since(double start) { return now_s() - start; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Lets the window system paint and deliver what is queued until cond holds or the deadline passes.
template <typename Cond>
bool pump_until(Cond cond, double deadline_s) {
    const double start = now_s();
    while (!cond()) {
        if (seconds_since(start) > deadline_s) return false;
        win::PumpMessages();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: winzol_bench ARCHIVE PASSWORD [ROUNDS]\n");
        return 2;
    }
    const std::string archive = argv[1], password = argv[2];
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    dos::init_console();
    win::Application window_system(argc, argv);
    winzol::Application app;
    winzol::StartApplication(app, {archive});
    winzol::MainDialog dialog(app);
    const double started = now_s();
    const win::HWND dlg = dialog.Create();
    std::printf("start %.4f\n", seconds_since(started));
    std::fflush(stdout);
    if (dlg == win::NULL_HWND) return 1;
    // The first paint opens the archive named on the command line.
    if (!pump_until([&] { return dialog.state().archive == winzol::ArchiveState::existing; }, 20)) {
        std::fprintf(stderr, "winzol_bench: %s was not opened\n", archive.c_str());
        return 1;
    }
    const std::string name = dialog.state().archive_name;

    std::vector<double> list, select_all, deselect_all;
    std::size_t locks = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round > 0) dialog.ChooseArchive(name, winzol::ArchiveState::existing);
        win::PumpMessages();
        win::SetDlgItemText(dlg, winzol::id::password, password);  // EN_CHANGE
        double start = now_s();
        dialog.OnCommand(dlg, winzol::id::password, win::EN_KILLFOCUS, win::NULL_HWND);
        win::PumpMessages();
        list.push_back(seconds_since(start));
        locks = dialog.locks().Size();
        if (locks == 0) {
            std::fprintf(stderr, "winzol_bench: no locks listed (wrong password?)\n");
            return 1;
        }
        // The lock list shown is the one of the select method in winzol.ini (multiple by default).
        win::HWND lock_list = win::NULL_HWND;
        for (int id : {winzol::id::lock_list_multi, winzol::id::lock_list_extend})
            if (win::IsWindowVisible(win::GetDlgItem(dlg, id))) lock_list = win::GetDlgItem(dlg, id);
        if (lock_list == win::NULL_HWND) {
            std::fprintf(stderr, "winzol_bench: the lock list takes one selection only (winzol.ini)\n");
            return 1;
        }
        auto selected = [&] { return win::SendMessage(lock_list, win::LB_GETSELCOUNT, 0, 0); };
        for (int pass = 0; pass < 2; ++pass) {
            start = now_s();
            dialog.OnCommand(dlg, winzol::id::lock_all, win::BN_CLICKED, win::NULL_HWND);
            win::PumpMessages();
            (pass == 0 ? select_all : deselect_all).push_back(seconds_since(start));
            const bool want_all = pass == 0;
            if ((selected() == static_cast<win::LRESULT>(locks)) != want_all) {
                std::fprintf(stderr, "winzol_bench: ALL did not %s the locks\n",
                             want_all ? "select" : "deselect");
                return 1;
            }
        }
    }
    std::printf("locks %zu\nlist %.4f\nselect_all %.4f\ndeselect_all %.4f\n", locks, median(list),
                median(select_all), median(deselect_all));
    return 0;
}
