// The application, its message loop, messages between processes, programs and the clock.
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/dos/cp932.h"
#include "platform/dos/path.h"
#include "platform/dos/program.h"
#include "platform/win/exec.h"
#include "platform/win/internal.h"
#include "platform/win/registry.h"

// Q_INIT_RESOURCE names a function of the global namespace, so it is called from out here.
static void init_zol_resources() { Q_INIT_RESOURCE(zol_resources); }

namespace win {
namespace detail {
namespace {

HINSTANCE instance = 0;
int endpoint = -1;
QSocketNotifier* endpoint_notifier = nullptr;
std::function<std::uint32_t()> tick_source;
bool quit_posted = false;
int quit_code = 0;
QEventLoop* main_loop = nullptr;  // the running RunMessageLoop, if any

// The starter passes the instance handle of the program it starts through this variable.
constexpr const char* instance_variable = "ZOL_HINSTANCE";

HINSTANCE instance_from_environment() {
    const char* v = std::getenv(instance_variable);
    HINSTANCE h = 0;
    if (v) {
        char* end = nullptr;
        unsigned long n = std::strtoul(v, &end, 10);
        if (end && *end == '\0' && n >= 0x20 && n < 0x7FFFFFFFul) h = static_cast<HINSTANCE>(n);
        unsetenv(instance_variable);  // not for the programs this one starts
    }
    return h ? h : registry::allocate_instance();
}

void deliver_posted(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (find(hwnd)) SendMessage(hwnd, msg, wParam, lParam);
}

}  // namespace

std::optional<std::string> preferred_platform(const char* chosen, const char* display) {
    if (chosen && *chosen) return std::nullopt;
    if (display && *display) return std::string("xcb");
    return std::nullopt;
}

void register_top(Dialog* d) { registry::add_window(d->hwnd, instance); }
void unregister_top(HWND hwnd) { registry::remove_window(hwnd); }

}  // namespace detail

using namespace detail;

Application::Application(int& argc, char** argv) {
    // Every dialog places itself at the mouse cursor, which Wayland does not let a program do: X11
    // (XWayland) unless the user chose a platform.
    if (auto platform = preferred_platform(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY")))
        setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    instance = instance_from_environment();
    init_zol_resources();
    new QApplication(argc, argv);
    // A window's caption is the program's text alone, an empty one included: without a display
    // name Qt shows the program's file name in place of an empty caption. The name must be empty,
    // not null: a null one counts as none (seen with Qt 6.4 on X11).
    QGuiApplication::setApplicationDisplayName(QStringLiteral(""));
    QApplication::setQuitOnLastWindowClosed(false);
    if (QStyle* s = QStyleFactory::create(QStringLiteral("Windows"))) QApplication::setStyle(s);
    QApplication::setFont(map_font("System", 0));
    install_mouse_filter();
    install_focus_follower();
    endpoint = registry::open_endpoint();
    if (endpoint >= 0) {
        endpoint_notifier = new QSocketNotifier(endpoint, QSocketNotifier::Read, qApp);
        QObject::connect(endpoint_notifier, &QSocketNotifier::activated, qApp, [] {
            if (auto m = registry::receive(endpoint)) {
                // Only the handle's own process is addressed; anything else is dropped.
                if ((m->hwnd >> 32) == own_pid()) PostMessage(m->hwnd, m->msg, m->wparam, m->lparam);
            }
        });
    }
}

Application::~Application() {
    destroy_all();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    registry::remove_all_of_this_process();
    delete endpoint_notifier;
    endpoint_notifier = nullptr;
    registry::close_endpoint(endpoint);
    endpoint = -1;
    delete qApp;
}

HINSTANCE GetInstance() { return instance; }

// The quit is a message for the main loop: one posted while no loop runs waits for the next loop,
// which takes it and ends at once. QCoreApplication::exit is not used, since outside a loop it
// leaves every later QEventLoop (the modal dialogs' among them) returning at once.
int RunMessageLoop() {
    if (!quit_posted) {
        QEventLoop loop;
        QEventLoop* outer = main_loop;
        main_loop = &loop;
        loop.exec();
        main_loop = outer;
    }
    quit_posted = false;
    return quit_code;
}

void PostQuitMessage(int exit_code) {
    quit_posted = true;
    quit_code = exit_code;
    if (!main_loop) return;
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (quit_posted && main_loop) main_loop->exit(0);
        },
        Qt::QueuedConnection);
}

void PumpMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if ((window >> 32) == own_pid()) {
        if (!find(window)) return false;
        QMetaObject::invokeMethod(
            qApp, [=] { deliver_posted(window, msg, wParam, lParam); }, Qt::QueuedConnection);
        return true;
    }
    if (window == NULL_HWND) return false;
    return registry::send(registry::Posted{window, msg, wParam, lParam});
}

HWND GetDesktopWindow() {
    static const HWND desktop = make_handle(0);  // local number 0 is never a window
    return desktop;
}

HWND GetWindow(HWND window, UINT relation) {
    auto all = registry::list_windows();
    if (relation == GW_CHILD)
        return window == GetDesktopWindow() && !all.empty() ? all.front().hwnd : NULL_HWND;
    if (relation != GW_HWNDNEXT) return NULL_HWND;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].hwnd == window) return i + 1 < all.size() ? all[i + 1].hwnd : NULL_HWND;
    return NULL_HWND;
}

std::string GetModuleFileName() { return dos::program_path(); }

std::optional<std::string> FindProgramFile(std::string_view dos_path) {
    if (!exec::find_program_host(dos_path)) return std::nullopt;
    auto direct = dos::resolve(dos_path);
    if (direct && direct->exists) return std::string(dos_path);
    // The fallback name: same folder, the base name without ".EXE" in lower case.
    std::size_t start = 0;
    for (std::size_t i = 0; i < dos_path.size(); i += dos::char_length(dos_path, i))
        if (dos_path[i] == '\\' || dos_path[i] == '/' || dos_path[i] == ':') start = i + 1;
    return std::string(dos_path.substr(0, start)) +
           dos::ascii_lower(dos_path.substr(start, dos_path.size() - 4 - start));
}

HINSTANCE WinExec(std::string_view command, int /*show_command*/) {
    auto split = exec::split_command(command);
    if (!split.command) return split.error;
    HINSTANCE h = registry::allocate_instance();
    QProcess p;
    p.setProgram(QString::fromStdString(split.command->host_program));
    QStringList args;
    for (const auto& a : split.command->args) args << QString::fromStdString(a);
    p.setArguments(args);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(instance_variable), QString::number(h));
    p.setProcessEnvironment(env);
    qint64 pid = 0;
    if (!p.startDetached(&pid)) return 11;
    // Back when the program's top-level windows exist (it has reached its message loop), or after
    // 15 seconds; an ended program ends the wait at once. The bound is generous: a program that
    // starts slowly on a loaded machine would otherwise be taken for one without windows.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : registry::list_windows())
            if (e.pid == pid) return h;
        if (kill(static_cast<pid_t>(pid), 0) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return h;
}

std::uint32_t GetTickCount() {
    if (tick_source) return tick_source();
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

void SetTickCountSource(std::function<std::uint32_t()> source) { tick_source = std::move(source); }

int GetSystemMetrics(int index) {
    QScreen* s = QGuiApplication::primaryScreen();
    QRect g = s ? s->geometry() : QRect(0, 0, 640, 480);
    switch (index) {
        case SM_CXSCREEN:
            return g.width();
        case SM_CYSCREEN:
            return g.height();
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return frame_border;
        case SM_CYCAPTION:
            return caption_height;
        default:
            return 0;
    }
}

POINT GetCursorPos() {
    QPoint p = QCursor::pos();
    return POINT{p.x(), p.y()};
}

void SetCursorPos(int x, int y) { QCursor::setPos(x, y); }

}  // namespace win
