// quor-bench-startup: starts a program and times it from exec to the first
// paint into its window once shown (mapped, titled and at least --min-size),
// as the X server reports them (events, no polling; the paint through the
// DAMAGE extension). Then reads the program's resident memory at that moment
// and once it has settled, and stops it.
//
//   quor-bench-startup [--title TITLE] [--min-size WxH] [--settle-ms MS] [--timeout-ms MS]
//                      -- COMMAND [ARGS...]
//
// Without --title the first window that has any title counts.
// Prints "startup ms=... mapped_ms=... rss_mapped_kb=... rss_settled_kb=... title=...",
// startup being the first paint. Exit status 1 when no window was shown and
// painted in time.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

long residentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The raw bytes of a text property of any type: the framework writes the
// title as UTF8_STRING, which XFetchName does not read.
std::string textProperty(Display* display, Window window, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && format == 8)
        text.assign(reinterpret_cast<char*>(data), items);
    if (data != nullptr)
        XFree(data);
    return text;
}

std::string titleOf(Display* display, Window window)
{
    const auto title = textProperty(display, window, "_NET_WM_NAME");
    return title.empty() ? textProperty(display, window, "WM_NAME") : title;
}

// Ignores errors about windows that went away between an event and a query.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Waits for the next event up to the deadline; false when none came.
bool nextEvent(Display* display, XEvent& event, Clock::time_point deadline)
{
    while (XPending(display) == 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(display), &fds);
        timeval timeout{static_cast<time_t>(left.count() / 1000000),
                        static_cast<suseconds_t>(left.count() % 1000000)};
        if (select(ConnectionNumber(display) + 1, &fds, nullptr, nullptr, &timeout) < 0)
            return false;
    }
    XNextEvent(display, &event);
    return true;
}

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i)
    {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
} // namespace

int main(int argc, char** argv)
{
    std::string wantedTitle;
    int settleMs = 2000;
    int timeoutMs = 120000;
    int minWidth = 0, minHeight = 0;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            break;
        if (arg == "--title")
            wantedTitle = argv[++i];
        else if (arg == "--settle-ms")
            settleMs = std::atoi(argv[++i]);
        else if (arg == "--timeout-ms")
            timeoutMs = std::atoi(argv[++i]);
        else if (arg == "--min-size")
            std::sscanf(argv[++i], "%dx%d", &minWidth, &minHeight);
    }
    if (i + 1 >= argc)
    {
        std::fputs(
            "usage: quor-bench-startup [--title T] [--min-size WxH] [--settle-ms MS] [--timeout-ms MS] "
            "-- COMMAND...\n",
            stderr);
        return 2;
    }
    std::vector<char*> command(argv + i + 1, argv + argc);
    command.push_back(nullptr);

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fputs("quor-bench-startup: no X display\n", stderr);
        return 2;
    }
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError))
    {
        std::fputs("quor-bench-startup: the X server has no DAMAGE extension\n", stderr);
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSetErrorHandler(ignoreErrors);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    pid_t pid = 0;
    const auto started = Clock::now();
    if (posix_spawnp(&pid, command[0], nullptr, nullptr, command.data(), environ) != 0)
    {
        std::fprintf(stderr, "quor-bench-startup: cannot start %s\n", command[0]);
        return 2;
    }

    // The framework maps its window before it has its content, at a small
    // size, and names it along the way; it counts as shown once it is
    // mapped, titled and at least the size asked for, whichever comes last.
    // The program's first paint into it at that size ends the timing. Its
    // windows have no background the server would paint, so any damage is
    // the program's own drawing.
    const auto deadline = started + std::chrono::milliseconds(timeoutMs);
    XEvent event;
    std::string title;
    bool mapped = false;
    Clock::time_point mappedAt, paintedAt;
    std::set<Window> mappedWindows;
    Window shownWindow = 0;
    bool painted = false;
    // Windows painted at full size before they were known to be the one.
    std::set<Window> paintedWindows;
    while (!painted && nextEvent(display, event, deadline))
    {
        const auto now = Clock::now();
        if (event.type == damageEvent + XDamageNotify)
        {
            const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
            // Empty again, so that the next paint is reported too.
            XDamageSubtract(display, damage.damage, None, None);
            if (damage.geometry.width < minWidth || damage.geometry.height < minHeight)
                continue;
            if (mapped && damage.drawable == shownWindow)
            {
                paintedAt = now;
                painted = true;
            }
            else
                paintedWindows.insert(damage.drawable);
            continue;
        }
        if (mapped)
            continue;
        Window window = 0;
        if (event.type == MapNotify && !event.xmap.override_redirect)
        {
            window = event.xmap.window;
            mappedWindows.insert(window);
            XSelectInput(display, window, PropertyChangeMask);
            // Reports once each time the window's damage goes from none to some.
            XDamageCreate(display, window, XDamageReportNonEmpty);
        }
        else if (event.type == UnmapNotify)
        {
            mappedWindows.erase(event.xunmap.window);
            continue;
        }
        else if (event.type == ConfigureNotify && mappedWindows.count(event.xconfigure.window) != 0)
            window = event.xconfigure.window;
        else if (event.type == PropertyNotify && mappedWindows.count(event.xproperty.window) != 0)
            window = event.xproperty.window;
        else
            continue;

        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.width < minWidth ||
            attributes.height < minHeight)
            continue;
        title = titleOf(display, window);
        if (wantedTitle.empty() ? !title.empty() : title == wantedTitle)
        {
            mappedAt = now;
            mapped = true;
            shownWindow = window;
            // A paint at full size may have come before the title; it counts
            // from the moment the window was known.
            if (paintedWindows.contains(window))
            {
                paintedAt = mappedAt;
                painted = true;
            }
        }
    }
    if (!painted)
    {
        std::fputs(mapped ? "quor-bench-startup: the window was not painted in time\n"
                          : "quor-bench-startup: no window was mapped in time\n",
                   stderr);
        stop(pid);
        return 1;
    }
    const long mappedRss = residentKilobytes(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const long settledRss = residentKilobytes(pid);
    const auto since = [&](Clock::time_point at)
    { return std::chrono::duration<double, std::milli>(at - started).count(); };
    std::printf("startup ms=%.1f mapped_ms=%.1f rss_mapped_kb=%ld rss_settled_kb=%ld title=%s\n",
                since(paintedAt), since(mappedAt), mappedRss, settledRss, title.c_str());
    std::fflush(stdout);
    stop(pid);
    XCloseDisplay(display);
    return 0;
}
