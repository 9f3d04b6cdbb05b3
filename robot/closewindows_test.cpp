// The graceful close asks exactly the windows of one process, a window
// manager's frame looked through, and fails without a display.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>

#include "robot/procsvc.h"
#include "tests/support/xvfb.h"

namespace
{

Window window(Display *d, Window parent, unsigned long pid, bool takesDelete)
{
    Window w = XCreateSimpleWindow(d, parent, 0, 0, 10, 10, 0, 0, 0);
    if (pid) {
        Atom netWmPid = XInternAtom(d, "_NET_WM_PID", False);
        XChangeProperty(d, w, netWmPid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&pid), 1);
    }
    if (takesDelete) {
        Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(d, w, &del, 1);
    }
    return w;
}

} // namespace

TEST(CloseWindows, OnlyTheProcessWindowsThatTakeTheRequest)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    ZmXvfb x;
    ASSERT_TRUE(x.start());
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window root = DefaultRootWindow(d);
    unsigned long me = static_cast<unsigned long>(getpid());
    Window plain = window(d, root, me, true);
    window(d, root, me, false);    // ours, but it does not take the request
    window(d, root, me + 1, true); // another process's
    Window frame = window(d, root, 0, false);
    Window framed = window(d, frame, me, true);
    XSync(d, False);

    int posted = -1;
    std::string err;
    ASSERT_EQ(zmCloseWindowsOfProcess(me, &posted, &err), 1) << err;
    EXPECT_EQ(posted, 2);

    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    std::set<Window> asked;
    XSync(d, False);
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == del)
            asked.insert(e.xclient.window);
    }
    EXPECT_EQ(asked, (std::set<Window>{plain, framed}));
    XCloseDisplay(d);

    std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_EQ(zmCloseWindowsOfProcess(me, &posted, &err), 0);
    EXPECT_EQ(err, "There is no display to close windows on.");
    setenv("DISPLAY", display.c_str(), 1);
}
