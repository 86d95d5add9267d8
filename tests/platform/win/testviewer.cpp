// A stand-in help viewer on the window layer: it registers one top-level window and ends when that
// window receives WM_MOUSEMOVE carrying its own instance handle, as the real viewer does.
// With ZOL_TESTVIEWER_LOG set it appends "start <instance> <args...>", "ignored <wParam>" (a
// WM_MOUSEMOVE with another instance handle) and "close <instance>" lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win/win.h"

namespace {

void log_line(const std::string& line) {
    const char* path = std::getenv("ZOL_TESTVIEWER_LOG");
    if (!path) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

class Viewer : public win::DialogHandler {
  public:
    bool OnMessage(win::HWND dlg, win::UINT msg, win::WPARAM wParam, win::LPARAM,
                   win::LRESULT& result) override {
        if (msg != win::WM_MOUSEMOVE) return false;
        if (wParam != win::GetInstance()) {
            log_line("ignored " + std::to_string(wParam));  // so a test sees it arrive and pass
            result = 0;
            return true;
        }
        log_line("close " + std::to_string(win::GetInstance()));
        win::DestroyWindow(dlg);
        win::PostQuitMessage(0);
        result = 0;
        return true;
    }
    bool OnClose(win::HWND dlg) override {
        win::DestroyWindow(dlg);
        win::PostQuitMessage(0);
        return true;
    }
};

}  // namespace

// A viewer that is never asked to close must not outlive its test, nor hold the test runner's
// output pipes open: it lets go of them at once and ends by itself after a minute.
void detach_from_test() {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        if (null > 2) close(null);
    }
    alarm(60);  // SIGALRM ends the process
}

int main(int argc, char** argv) {
    detach_from_test();
    win::Application app(argc, argv);
    std::string start = "start " + std::to_string(win::GetInstance());
    for (int i = 1; i < argc; ++i) start += std::string(" ") + argv[i];
    win::AddTemplateResource(
        "dialog TESTVIEWER\n"
        "rect 0 0 120 24\n"
        "caption \"test viewer\"\n"
        "style visible\n"
        "control 100 static \"viewer\" 4 4 112 10\n");
    Viewer viewer;
    if (!win::CreateDialog("TESTVIEWER", win::NULL_HWND, viewer)) return 1;
    log_line(start);
    return win::RunMessageLoop();
}
