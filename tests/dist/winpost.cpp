// Lists the top-level windows of this user's programs and posts messages to them, from outside:
// the package test drives the installed programs with it, as one of them would drive another.
//   winpost windows                   one line per window: handle, process id, instance handle
//   winpost post HANDLE MESSAGE WPARAM
// Exit status 0, or 1 when a post could not be delivered or the arguments are wrong.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win/registry.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "windows") == 0) {
        for (const auto& e : win::registry::list_windows())
            std::printf("%" PRIu64 " %d %" PRIu32 "\n", e.hwnd, e.pid, e.instance);
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "post") == 0) {
        win::registry::Posted m;
        m.hwnd = std::strtoull(argv[2], nullptr, 10);
        m.msg = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
        m.wparam = std::strtoull(argv[4], nullptr, 10);
        return win::registry::send(m) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: winpost windows | winpost post HANDLE MESSAGE WPARAM\n");
    return 1;
}
