// What a window manager does for the end-to-end tests, which run under Xvfb
// with none: sends the app's window the close request (WM_DELETE_WINDOW, as
// a window's close button does), tells whether it is on the screen, and
// takes a picture of it.
//
//   kelvra-x11-client close [PID]      exit 0 once sent, 2 when no window
//   kelvra-x11-client shown [PID]      prints the number of windows shown
//   kelvra-x11-client shot FILE [PID]  the first window as a binary PPM
//
// The app's windows are the top-level windows titled "Kelvra Lightroom
// Plugin..." that take WM_DELETE_WINDOW (of the process PID, when given).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kTitle = "Kelvra Lightroom Plugin";

bool takes_delete(Display* d, Window w, Atom del) {
    Atom* protocols = nullptr;
    int n = 0;
    if (!XGetWMProtocols(d, w, &protocols, &n)) return false;
    bool found = false;
    for (int i = 0; i < n; ++i) found = found || protocols[i] == del;
    XFree(protocols);
    return found;
}

long window_pid(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
            Success ||
        !data)
        return -1;
    const long pid = count == 1 && format == 32 ? static_cast<long>(*reinterpret_cast<unsigned long*>(data)) : -1;
    XFree(data);
    return pid;
}

std::vector<Window> app_windows(Display* d, long pid) {
    std::vector<Window> out;
    const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
        const Window w = children[i];
        XWindowAttributes attr;
        if (!XGetWindowAttributes(d, w, &attr) || attr.map_state != IsViewable) continue;
        char* name = nullptr;
        if (!XFetchName(d, w, &name) || !name) continue;
        const bool titled = std::strncmp(name, kTitle, std::strlen(kTitle)) == 0;
        XFree(name);
        if (!titled || !takes_delete(d, w, del)) continue;
        if (pid > 0 && window_pid(d, w) != pid) continue;
        out.push_back(w);
    }
    if (children) XFree(children);
    return out;
}

int close_windows(Display* d, const std::vector<Window>& windows) {
    if (windows.empty()) return 2;
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    for (Window w : windows) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(del);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
    }
    XSync(d, False);
    return 0;
}

int shoot(Display* d, const std::vector<Window>& windows, const char* file) {
    if (windows.empty()) return 2;
    XWindowAttributes attr;
    XGetWindowAttributes(d, windows[0], &attr);
    XImage* img = XGetImage(d, windows[0], 0, 0, static_cast<unsigned>(attr.width), static_cast<unsigned>(attr.height),
                            AllPlanes, ZPixmap);
    if (!img) return 1;
    FILE* f = std::fopen(file, "wb");
    if (!f) {
        XDestroyImage(img);
        return 1;
    }
    std::fprintf(f, "P6\n%d %d\n255\n", attr.width, attr.height);
    for (int y = 0; y < attr.height; ++y) {
        for (int x = 0; x < attr.width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            const unsigned char rgb[3] = {static_cast<unsigned char>((p & img->red_mask) >> 16),
                                          static_cast<unsigned char>((p & img->green_mask) >> 8),
                                          static_cast<unsigned char>(p & img->blue_mask)};
            std::fwrite(rgb, 1, 3, f);
        }
    }
    std::fclose(f);
    XDestroyImage(img);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s close [PID] | shown [PID] | shot FILE [PID]\n", argv[0]);
        return 64;
    }
    const std::string cmd = argv[1];
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    int rc = 64;
    if (cmd == "close") {
        rc = close_windows(d, app_windows(d, argc > 2 ? std::atol(argv[2]) : 0));
    } else if (cmd == "shown") {
        std::printf("%zu\n", app_windows(d, argc > 2 ? std::atol(argv[2]) : 0).size());
        rc = 0;
    } else if (cmd == "shot" && argc > 2) {
        rc = shoot(d, app_windows(d, argc > 3 ? std::atol(argv[3]) : 0), argv[2]);
    }
    XCloseDisplay(d);
    return rc;
}
