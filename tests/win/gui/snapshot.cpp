// Renders WINZOL's main dialog with an archive open, for the README: the program's own start-up
// with the archive on its command line, the password typed into its field, the window grabbed.
// Usage: winzol_snapshot ARCHIVE PASSWORD OUT.png [lock]
// With "lock", every file of the file pane is selected and DO locks them: the picture shows the
// operation's result.
#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "driver.h"
#include "platform/dos/console.h"
#include "platform/dos/path.h"
#include "win/shell/ids.h"
#include "win/shell/main_dialog.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "lock")) {
        std::fprintf(stderr, "usage: winzol_snapshot ARCHIVE PASSWORD OUT.png [lock]\n");
        return 2;
    }
    const bool lock = argc == 5;
    std::string archive = argv[1], password = argv[2], out = argv[3];
    dos::init_console();
    win::Application window_system(argc, argv);
    winzol::Application app;
    winzol::StartApplication(app, {archive});
    winzol::MainDialog dialog(app);
    if (dialog.Create() == win::NULL_HWND) return 1;
    // The first paint opens the archive named on the command line.
    if (!guitest::WaitFor([&] { return dialog.state().archive == winzol::ArchiveState::existing; },
                          "the first paint")) {
        std::fprintf(stderr, "winzol_snapshot: %s was not opened\n", argv[1]);
        return 1;
    }
    guitest::FocusOn(win::GetDlgItem(dialog.hwnd(), winzol::id::password));
    guitest::Type(password);
    guitest::PressEnter();
    guitest::Pump();
    if (dialog.locks().Empty()) {
        std::fprintf(stderr, "winzol_snapshot: no locks listed (wrong password?)\n");
        return 1;
    }
    if (lock) {
        // ALL, then DO: the files are locked (the archive itself is skipped), as a user would.
        guitest::Click(win::GetDlgItem(dialog.hwnd(), winzol::id::file_all));
        guitest::Click(win::GetDlgItem(dialog.hwnd(), winzol::id::do_button));
        guitest::Pump();
    } else {
        // Two locks selected, so the counters and DO show an archive in use.
        guitest::ClickRow(win::GetDlgItem(dialog.hwnd(), winzol::id::lock_list_multi), 0);
        guitest::ClickRow(win::GetDlgItem(dialog.hwnd(), winzol::id::lock_list_multi), 2);
    }
    // The picture is taken once Qt has caught up: the dialog active and painted.
    guitest::WaitFor([&] { return QApplication::activeWindow() != nullptr; }, "the dialog to be active");
    guitest::Pump();
    win::RECT r = win::GetWindowRect(dialog.hwnd());
    QWidget* w = QApplication::widgetAt(QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    if (!w || !w->window()->grab().save(QString::fromLocal8Bit(out.c_str()), "PNG")) {
        std::fprintf(stderr, "winzol_snapshot: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
