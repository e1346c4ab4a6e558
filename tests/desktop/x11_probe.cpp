// Looks at and acts on the shell's top-level windows the way a window manager would, for the
// desktop end-to-end tests (there is no window manager under Xvfb).
//   x11_probe state <title>   prints "mapped=<0|1> focused=<0|1>" for the window with that title
//   x11_probe close <title>   asks that window to close (WM_DELETE_WINDOW), as a title-bar button
//   does
//   x11_probe geometry <title>   prints "x=<x> y=<y> width=<w> height=<h>" of the shown window
//   with that title, in screen pixels (exit code 3 when none is shown)
//   x11_probe bells           prints "ready" once it listens, then "bell" for every bell rung
//   on the display, until it is ended
// Exit code 2 when no window has that title.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

std::string window_title(Display* d, Window w) {
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                         &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return title;
}

// Top-level client windows: children of the root (no window manager reparents them here).
std::vector<Window> find(Display* d, const std::string& title) {
  Window root = DefaultRootWindow(d);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> found;
  if (XQueryTree(d, root, &root, &parent, &children, &count) == 0)
    return found;
  for (unsigned int i = 0; i < count; ++i) {
    if (window_title(d, children[i]) == title)
      found.push_back(children[i]);
  }
  if (children != nullptr)
    XFree(children);
  return found;
}

bool is_ancestor_or_self(Display* d, Window ancestor, Window w) {
  while (w != 0 && w != PointerRoot) {
    if (w == ancestor)
      return true;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0)
      return false;
    if (children != nullptr)
      XFree(children);
    if (parent == root)
      return parent == ancestor;
    w = parent;
  }
  return false;
}

int listen_for_bells(Display* d) {
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(d, &opcode, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "the display has no keyboard extension\n");
    return 1;
  }
  XkbSelectEvents(d, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent ev{};
    XNextEvent(d, &ev);
    if (ev.type == event_base && reinterpret_cast<XkbAnyEvent*>(&ev)->xkb_type == XkbBellNotify) {
      std::printf("bell\n");
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "bells") {
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
    if (!display) {
      std::fprintf(stderr, "cannot open the display\n");
      return 1;
    }
    return listen_for_bells(display.get());
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s state|close|geometry <title> | bells\n", argv[0]);
    return 64;
  }
  std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Display* d = display.get();
  const std::string command = argv[1];
  auto windows = find(d, argv[2]);
  if (windows.empty())
    return 2;
  if (command == "state") {
    bool mapped = false;
    bool focused = false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    for (Window w : windows) {
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(d, w, &attrs) != 0 && attrs.map_state == IsViewable)
        mapped = true;
      if (is_ancestor_or_self(d, w, focus))
        focused = true;
    }
    std::printf("mapped=%d focused=%d\n", mapped ? 1 : 0, focused ? 1 : 0);
    return 0;
  }
  if (command == "geometry") {
    for (Window w : windows) {
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(d, w, &attrs) == 0 || attrs.map_state != IsViewable)
        continue;
      // Without a window manager the top-level windows are children of the root.
      std::printf("x=%d y=%d width=%d height=%d\n", attrs.x, attrs.y, attrs.width, attrs.height);
      return 0;
    }
    return 3;
  }
  if (command == "close") {
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    for (Window w : windows) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = w;
      ev.xclient.message_type = protocols;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = static_cast<long>(del);
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &ev);
    }
    XFlush(d);
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 64;
}
