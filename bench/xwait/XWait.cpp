// bench_xwait: waits for a window to be mapped on the X display, for scripts/bench.sh. It listens
// for the display's map events rather than polling, so a time it prints is the moment the
// window appeared, to within the time it takes to read one property.
//
//   bench_xwait exec PROGRAM [ARGS...]
//       starts PROGRAM and prints "<pid> <ms>": the milliseconds from just before exec until a
//       top-level window of that process was mapped. PROGRAM keeps running.
//   bench_xwait dialog PID [SECONDS]
//       waits for the next top-level window of process PID to be mapped (a message box, say;
//       menus and tooltips do not count) and prints "<ns> <title>": the wall-clock time in
//       nanoseconds since the epoch (as `date +%s%N`) and the window's title.
//
// Exit codes: 0 seen; 1 bad arguments; 2 no display; 3 not seen in time (default 60 s);
// 4 PROGRAM could not be started or ended before it showed a window.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

long windowPid(Display* d, Window w) {
    static const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 32 && items == 1)
        pid = long(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

std::string windowTitle(Display* d, Window w) {
    static const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 8)
        title.assign(reinterpret_cast<char*>(data), items);
    if (data)
        XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// Ignores errors from windows that vanish between their event and the look at their properties.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Waits for the next event until `deadline`; false when the time ran out.
bool nextEvent(Display* d, XEvent& ev, Clock::time_point deadline) {
    while (!XPending(d)) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(d), &fds);
        select(ConnectionNumber(d) + 1, &fds, nullptr, nullptr, &tv);
    }
    XNextEvent(d, &ev);
    return true;
}

long long epochNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "exec") != 0 && std::strcmp(argv[1], "dialog") != 0)) {
        std::fprintf(stderr, "usage: bench_xwait exec PROGRAM [ARGS...] | dialog PID [SECONDS]\n");
        return 1;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "bench_xwait: cannot open the X display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    if (std::strcmp(argv[1], "dialog") == 0) {
        const long pid = std::atol(argv[2]);
        const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
        const auto deadline = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 60);
        XEvent ev;
        while (nextEvent(d, ev, deadline)) {
            if (ev.type == MapNotify && !ev.xmap.override_redirect &&
                windowPid(d, ev.xmap.window) == pid) {
                const long long seen = epochNs();
                std::printf("%lld %s\n", seen, windowTitle(d, ev.xmap.window).c_str());
                return 0;
            }
        }
        std::fprintf(stderr, "bench_xwait: process %ld showed no new window within %d s\n", pid,
                     seconds);
        return 3;
    }

    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("bench_xwait: fork");
        return 4;
    }
    if (pid == 0) {
        close(ConnectionNumber(d));
        // The program's output must not hold the caller's pipe open after this tool has ended.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
            close(null);
        }
        execvp(argv[2], argv + 2);
        std::perror("bench_xwait: exec");
        _exit(127);
    }
    const auto deadline = t0 + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        XEvent ev;
        // Short slices, so that a program that ends without a window is noticed.
        if (nextEvent(d, ev, std::min(deadline, Clock::now() + std::chrono::milliseconds(100))) &&
            ev.type == MapNotify && windowPid(d, ev.xmap.window) == pid) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            std::printf("%d %.1f\n", int(pid), ms);
            return 0;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "bench_xwait: %s ended before it showed a window\n", argv[2]);
            return 4;
        }
    }
    std::fprintf(stderr, "bench_xwait: %s showed no window within 60 s\n", argv[2]);
    return 3;
}
