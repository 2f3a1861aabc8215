// close_window NAME: asks the X window named NAME to close, as a window
// manager's close button does (a WM_DELETE_WINDOW message), waiting up to
// 60 s for such a window to be shown. Exit status 0 when the request went
// out, 1 when no such window came, 2 without a display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// The window's title: its UTF-8 name when it has one, else its plain one.
std::string title_of(Display* display, Window window) {
    for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False,
                               AnyPropertyType, &type, &format, &items, &after, &value) == Success &&
            value) {
            std::string title(reinterpret_cast<const char*>(value), items);
            XFree(value);
            if (format == 8 && !title.empty()) return title;
        }
    }
    return {};
}

// The first mapped window below parent whose title is name; 0 for none.
Window find(Display* display, Window parent, const char* name) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            title_of(display, children[i]) == name) {
            found = children[i];
        }
        if (!found) found = find(display, children[i], name);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: close_window NAME\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "close_window: no X display\n");
        return 2;
    }
    Window window = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(window = find(display, DefaultRootWindow(display), argv[1]))) {
        if (std::chrono::steady_clock::now() > give_up) {
            std::fprintf(stderr, "close_window: no window named %s\n", argv[1]);
            XCloseDisplay(display);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
