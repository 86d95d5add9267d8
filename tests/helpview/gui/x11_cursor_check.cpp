// On a real X server (run under Xvfb by CTest): the magnifier is the cursor the server shows while
// the pointer is over a child line, with its hot spot in the lens, and the arrow again elsewhere
// (the server's own cursor image is read back through XFixes); the title the window manager is
// given is the window's own, also when it is empty.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QThread>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "helpview/window/kiravu_window.h"
#include "platform/dos/path.h"
#include "platform/win/internal.h"
#include "platform/win/win.h"
#include "tests/helpview/gui/wait_for.h"
#include "tests/platform/win/private_registry.h"

// Xlib's macros (Bool, Status, None, ...) clash with Qt's names: its headers come after Qt's.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace fs = std::filesystem;
using namespace helpview;
using namespace win;

namespace {

struct ServerCursor {
    int width = 0, height = 0, x_hot = -1, y_hot = -1;
};

ServerCursor CursorOfServer(Display* display) {
    ServerCursor c;
    XSync(display, False);
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        c = {image->width, image->height, image->xhot, image->yhot};
        XFree(image);
    }
    return c;
}

TEST(KiravuX11, MagnifierShowsOverAChildLine) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int event_base = 0, error_base = 0;
    ASSERT_TRUE(XFixesQueryExtension(display, &event_base, &error_base));

    const fs::path dir = fs::temp_directory_path() / ("kiravu-x11-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(fs::path(ZOL_BIN_DIR) / "WINZOL.HLB", dir / "winzol.hlb",
                  fs::copy_options::overwrite_existing);
    const std::string dos_dir = dos::ascii_lower(*dos::dos_from_host(dir.string())) + "\\";
    {
        KiravuWindow window(dos_dir, dos_dir + "winzol.hlb");
        ASSERT_NE(window.Create(SW_SHOWNORMAL), NULL_HWND);
        ASSERT_TRUE(WaitFor([&] { return !window.Viewer().LibraryPath().empty(); }));
        window.Repaint();
        // A point inside the first child line, as painted.
        POINT child{};
        bool found = false;
        for (std::size_t i = 0; PageLine* line = window.Viewer().CurrentPage().FetchLine(i); ++i)
            if (line->kind == LineKind::child) {
                child = POINT{line->box.left + 3, line->box.top + 3};
                found = line->box.left <= line->box.right;
                break;
            }
        ASSERT_TRUE(found);

        const POINT over = ClientToScreen(window.hwnd(), child);
        QCursor::setPos(over.x, over.y);
        ASSERT_TRUE(WaitFor([&] { return window.CursorState() == helpview::Cursor::topics; }))
            << "the window never saw the pointer over the child line";
        ServerCursor shown;
        ASSERT_TRUE(WaitFor([&] {
            shown = CursorOfServer(display);
            return shown.x_hot == 8 && shown.y_hot == 8;
        })) << "the server shows a cursor with hot spot "
            << shown.x_hot << "," << shown.y_hot;
        EXPECT_EQ(shown.width, 32);
        EXPECT_EQ(shown.height, 32);

        // Right of every line's text the arrow is back.
        const RECT client = GetClientRect(window.hwnd());
        const POINT away = ClientToScreen(window.hwnd(), POINT{client.right - 4, child.y});
        QCursor::setPos(away.x, away.y);
        ASSERT_TRUE(WaitFor([&] { return window.CursorState() == helpview::Cursor::arrow; }));
        ASSERT_TRUE(WaitFor([&] {
            shown = CursorOfServer(display);
            return !(shown.x_hot == 8 && shown.y_hot == 8);
        }));
    }
    XCloseDisplay(display);
    fs::remove_all(dir);
}

// The title a window manager shows: the window's _NET_WM_NAME; nullopt while it has none.
std::optional<std::string> NameOfWindow(Display* display, Window window) {
    XSync(display, False);
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &left,
                           &data) != Success)
        return std::nullopt;
    std::optional<std::string> out;
    if (type == utf8) out = std::string(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return out;
}

// Started without a library the window has no title until one is opened: not the program's name,
// which Qt gives a window whose title is empty; a title set later is shown as it is.
TEST(KiravuX11, TitleIsEmptyWithoutALibrary) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    {
        KiravuWindow window("c:\\", "");
        ASSERT_NE(window.Create(SW_SHOWNORMAL), NULL_HWND);
        auto* frame = static_cast<win::detail::Dialog*>(win::detail::find(window.hwnd()));
        const auto id = static_cast<Window>(frame->top->winId());
        std::optional<std::string> title;
        ASSERT_TRUE(WaitFor([&] { return (title = NameOfWindow(display, id)).has_value(); }))
            << "the window never got a name";
        EXPECT_EQ(*title, "");
        // A title given is shown as it is, with nothing of the program's added.
        SetWindowText(window.hwnd(), "WINZOL.HLB");
        EXPECT_TRUE(WaitFor([&] { return NameOfWindow(display, id) == "WINZOL.HLB"; }))
            << NameOfWindow(display, id).value_or("(none)");
    }
    XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    use_private_window_registry();
    ::testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
