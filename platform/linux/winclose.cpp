#include "zm/platform/winclose.h"

#include <memory>
#include <mutex>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{

// Xlib's default error handler ends the process; a window that goes away
// during the walk must only be passed over.
std::mutex g_lock;

int ignoreError(Display *, XErrorEvent *)
{
    return 0;
}

struct DisplayClose {
    void operator()(Display *d) const { XCloseDisplay(d); }
};

std::vector<Window> childrenOf(Display *d, Window w)
{
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &parent, &kids, &n) && kids) {
        out.assign(kids, kids + n);
        XFree(kids);
    }
    return out;
}

// The pid a window names, 0 when it names none.
uint32_t pidOf(Display *d, Window w, Atom netWmPid)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    uint32_t pid = 0;
    if (XGetWindowProperty(d, w, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = static_cast<uint32_t>(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return pid;
}

int takesDelete(Display *d, Window w, Atom deleteWindow)
{
    Atom *protocols = nullptr;
    int n = 0, found = 0;
    if (XGetWMProtocols(d, w, &protocols, &n)) {
        for (int i = 0; i < n; ++i)
            found |= protocols[i] == deleteWindow;
        XFree(protocols);
    }
    return found;
}

} // namespace

int zmPlatCloseWindowsOfProcess(uint32_t pid, int *posted, std::string *err)
{
    *posted = 0;
    std::lock_guard<std::mutex> guard(g_lock);
    std::unique_ptr<Display, DisplayClose> d(XOpenDisplay(nullptr));
    if (!d) {
        if (err)
            *err = "There is no display to close windows on.";
        return 0;
    }
    XErrorHandler previous = XSetErrorHandler(ignoreError);
    Atom netWmPid = XInternAtom(d.get(), "_NET_WM_PID", False);
    Atom protocols = XInternAtom(d.get(), "WM_PROTOCOLS", False);
    Atom deleteWindow = XInternAtom(d.get(), "WM_DELETE_WINDOW", False);
    for (Window top : childrenOf(d.get(), DefaultRootWindow(d.get()))) {
        // Under a window manager the top-level window is a frame around the client.
        std::vector<Window> candidates{top};
        if (!pidOf(d.get(), top, netWmPid))
            candidates = childrenOf(d.get(), top);
        for (Window w : candidates) {
            if (pidOf(d.get(), w, netWmPid) != pid || !takesDelete(d.get(), w, deleteWindow))
                continue;
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(deleteWindow);
            e.xclient.data.l[1] = CurrentTime;
            if (XSendEvent(d.get(), w, False, NoEventMask, &e))
                ++*posted;
        }
    }
    XSync(d.get(), False);
    XSetErrorHandler(previous);
    return 1;
}
