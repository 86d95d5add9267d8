// Renders KIRAVU's window with a help library open into a PNG (tools/screenshot-kiravu.sh):
//   kiravu_snapshot LIBRARY OUTPUT.png [CHILD]
// The library is opened as the command line would open it; CHILD (a number) follows that child
// line first, as a click would.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "helpview/window/kiravu_window.h"
#include "helpview/window_logic.h"
#include "platform/dos/path.h"

using namespace win;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kiravu_snapshot LIBRARY OUTPUT.png [CHILD]\n");
        return 2;
    }
    Application app(argc, argv);
    const std::string library = PathFieldText(argv[1]);
    helpview::KiravuWindow window(dos::ascii_lower(library.substr(0, library.rfind('\\') + 1)),
                                  helpview::PendingLibraryName(library));
    if (!window.Create(SW_SHOWNORMAL)) return 1;
    QWidget* top = QApplication::topLevelWidgets().value(0);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) top = w;
    top->resize(640, 480);
    QElapsedTimer clock;
    clock.start();
    while (window.Viewer().LibraryPath().empty() && clock.elapsed() < 5000) {
        PumpMessages();
        QThread::msleep(5);
    }
    if (window.Viewer().LibraryPath().empty()) return 1;
    if (argc > 3) window.Viewer().Navigate(std::atoi(argv[3]));
    PumpMessages();
    window.Repaint();
    if (!top->grab().save(QString::fromLocal8Bit(argv[2]))) return 1;
    return 0;
}
