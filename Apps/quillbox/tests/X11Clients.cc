// Xlib stays in this file: its macros (Bool, Status, None...) would clash
// with the platform's names elsewhere.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <functional>

#include "Apps/quillbox/tests/WindowedProgram.h"

namespace quillbox::testing {

namespace {

// The next event that is `wanted`, within the bound; false when none came.
bool awaitEvent(::Display* display, XEvent* event, const std::function<bool(const XEvent&)>& wanted) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWindowWait);
  while (true) {
    while (XPending(display) > 0) {
      XNextEvent(display, event);
      if (wanted(*event)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{ConnectionNumber(display), POLLIN, 0};
    ::poll(&ready, 1, int(left.count()));
  }
}

}  // namespace

std::string resizeAndAwaitAnswer(const std::string& displayName, const std::string& windowId, int width,
                                 int height) {
  ::Display* display = XOpenDisplay(displayName.c_str());
  if (!display || windowId.empty()) return {};
  ::Window window = std::stoul(windowId);
  // A window gone meanwhile is a failed request, not the end of the test.
  XErrorHandler previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  XSelectInput(display, window, StructureNotifyMask);
  XResizeWindow(display, window, unsigned(width), unsigned(height));
  std::string answer;
  XEvent event;
  auto configured = [&](const XEvent& e) { return e.type == ConfigureNotify && e.xconfigure.window == window; };
  // The size asked for, then the program's answer to it.
  bool asked = false;
  while (answer.empty() && awaitEvent(display, &event, configured)) {
    bool isAsked = event.xconfigure.width == width && event.xconfigure.height == height;
    if (!asked) asked = isAsked;
    else if (!isAsked) answer = std::to_string(event.xconfigure.width) + "x" + std::to_string(event.xconfigure.height);
  }
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return answer;
}

bool focusTheDesktop(const std::string& displayName) {
  ::Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  XSetInputFocus(display, DefaultRootWindow(display), RevertToPointerRoot, CurrentTime);
  // Done once the server has it: whatever is sent after reaches the
  // window behind the focus going.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

std::string readClipboardAndVanish(const std::string& displayName, Vanish when) {
  ::Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return "no display";
  ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom incr = XInternAtom(display, "INCR", False);
  Atom property = XInternAtom(display, "VANISHING_READER", False);
  XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
  std::string seen = "no answer";
  XEvent event;
  // Asked, and gone before the owner could answer: its answer goes to a
  // window that is no more.
  if (when == Vanish::BeforeTheAnswer) {
    XCloseDisplay(display);
    return "asked";
  }
  if (awaitEvent(display, &event, [&](const XEvent& e) { return e.type == SelectionNotify; })) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &left, &data);
    if (data) XFree(data);
    seen = type == incr ? "in pieces" : "whole";
    if (type == incr) {
      // The first piece taken, the next one asked for, and gone.
      XDeleteProperty(display, window, property);
      if (awaitEvent(display, &event, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
          })) {
        seen = "a piece";
        XDeleteProperty(display, window, property);
      }
    }
  }
  XCloseDisplay(display);
  return seen;
}

}  // namespace quillbox::testing
