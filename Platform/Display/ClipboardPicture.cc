// Xlib stays in this file: its macros (Bool, Status, None, Window...) would
// clash with the platform's names elsewhere.
#include "Platform/Display/ClipboardPicture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>

#include "Platform/Loader/OnDemandLibrary.h"

namespace display {

namespace {

#define DISPLAY_X11_FUNCTIONS(F) F(X, OpenDisplay) F(X, CloseDisplay) F(X, DefaultRootWindow) \
  F(X, CreateSimpleWindow) F(X, DestroyWindow) F(X, InternAtom) F(X, SetSelectionOwner) F(X, GetSelectionOwner) \
  F(X, Pending) F(X, NextEvent) F(X, ChangeProperty) F(X, SendEvent) F(X, SelectInput) F(X, Flush) F(X, Sync) \
  F(X, MaxRequestSize) F(X, SetErrorHandler)
// (DefaultRootWindow is also a macro of Xlib's: the member is called in parentheses.)

struct Xlib {
  DISPLAY_X11_FUNCTIONS(LOADER_TABLE_MEMBER)
};

const Xlib* loadXlib(std::string* why) {
  static loader::OnDemandLibrary library("libX11.so.6");
  static Xlib table;
  static std::string missing;
  static const bool loaded = [] {
    std::string* why = &missing;
    return true DISPLAY_X11_FUNCTIONS(LOADER_TABLE_FIND);
  }();
  if (!loaded) {
    if (why) *why = "the X11 library cannot be loaded: " + missing;
    return nullptr;
  }
  return &table;
}

// A request to a window that went away meanwhile fails; Xlib's own
// handler would end the program for it. Set around our own requests only:
// the handler is the process's, and SDL's connection has its own needs.
bool requestFailed = false;
int noteFailure(::Display*, XErrorEvent*) {
  requestFailed = true;
  return 0;
}

}  // namespace

struct ClipboardPicture::Parts {
  const Xlib* x = nullptr;
  ::Display* display = nullptr;
  ::Window window = 0;
  Atom clipboard = 0, targets = 0, png = 0, incr = 0;
  std::shared_ptr<const std::vector<uint8_t>> picture;
  // What one property may carry: a picture larger than this goes in pieces.
  size_t piece = 0;
  // A picture being handed over in pieces: the window and property it goes
  // to, and how much of it has gone.
  struct Transfer {
    ::Window requestor;
    Atom property;
    std::shared_ptr<const std::vector<uint8_t>> picture;
    size_t sent = 0;
  };
  std::vector<Transfer> transfers;

  ~Parts() {
    if (!display) return;
    if (window) x->DestroyWindow(display, window);
    x->CloseDisplay(display);
  }

  // Runs `requests` with failures noted rather than fatal; false when one failed.
  template <typename F>
  bool guarded(F requests) {
    requestFailed = false;
    auto previous = x->SetErrorHandler(noteFailure);
    requests();
    x->Sync(display, False);
    x->SetErrorHandler(previous);
    return !requestFailed;
  }

  void answer(const XSelectionRequestEvent& request);
  void sendNextPiece(::Window requestor, Atom property);
};

void ClipboardPicture::Parts::answer(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  // A client from before the conventions names no property: the target's.
  Atom property = request.property != None ? request.property : request.target;
  auto answered = [&] {
    if (request.selection != clipboard || !picture) return false;
    if (request.target == targets) {
      Atom offered[] = {targets, png};
      x->ChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
      return true;
    }
    if (request.target != png) return false;
    if (picture->size() <= piece) {
      x->ChangeProperty(display, request.requestor, property, png, 8, PropModeReplace, picture->data(),
                        int(picture->size()));
      return true;
    }
    // Too large for one property: INCR, then a piece each time the
    // requestor deletes the property it has read.
    x->SelectInput(display, request.requestor, PropertyChangeMask);
    long size = long(picture->size());
    x->ChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
    std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == request.requestor && t.property == property; });
    transfers.push_back(Transfer{request.requestor, property, picture});
    return true;
  };
  guarded([&] {
    if (answered()) reply.property = property;
    x->SendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  });
}

void ClipboardPicture::Parts::sendNextPiece(::Window requestor, Atom property) {
  auto it = std::find_if(transfers.begin(), transfers.end(),
                         [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  if (it == transfers.end()) return;
  // After the last piece an empty one says the picture is complete.
  size_t left = it->picture->size() - it->sent;
  size_t count = std::min(left, piece);
  const unsigned char* from = it->picture->data() + it->sent;
  it->sent += count;
  bool sent = guarded([&] { x->ChangeProperty(display, requestor, property, png, 8, PropModeReplace, from, int(count)); });
  if (count == 0 || !sent) transfers.erase(it);
}

std::unique_ptr<ClipboardPicture> ClipboardPicture::connect(std::string* why) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    if (why) *why = "the desktop is no X11 one";
    return nullptr;
  }
  const Xlib* x = loadXlib(why);
  if (!x) return nullptr;
  auto parts = std::make_unique<Parts>();
  parts->x = x;
  parts->display = x->OpenDisplay(name);
  if (!parts->display) {
    if (why) *why = std::string("cannot reach the X11 display ") + name;
    return nullptr;
  }
  ::Display* d = parts->display;
  parts->window = x->CreateSimpleWindow(d, (x->DefaultRootWindow)(d), 0, 0, 1, 1, 0, 0, 0);
  parts->clipboard = x->InternAtom(d, "CLIPBOARD", False);
  parts->targets = x->InternAtom(d, "TARGETS", False);
  parts->png = x->InternAtom(d, "image/png", False);
  parts->incr = x->InternAtom(d, "INCR", False);
  // A request carries its length in 4-byte units, with room kept for the
  // request's own fields.
  parts->piece = size_t(std::max(4096L, x->MaxRequestSize(d) * 4 - 256));
  return std::unique_ptr<ClipboardPicture>(new ClipboardPicture(std::move(parts)));
}

ClipboardPicture::ClipboardPicture(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

ClipboardPicture::~ClipboardPicture() = default;

bool ClipboardPicture::offer(std::vector<uint8_t> png) {
  Parts& p = *parts_;
  p.picture = std::make_shared<const std::vector<uint8_t>>(std::move(png));
  p.x->SetSelectionOwner(p.display, p.clipboard, p.window, CurrentTime);
  if (owned()) return true;
  p.picture.reset();
  return false;
}

bool ClipboardPicture::owned() const {
  const Parts& p = *parts_;
  return p.picture && p.x->GetSelectionOwner(p.display, p.clipboard) == p.window;
}

void ClipboardPicture::serve() {
  Parts& p = *parts_;
  while (p.x->Pending(p.display) > 0) {
    XEvent event;
    p.x->NextEvent(p.display, &event);
    switch (event.type) {
      case SelectionRequest:
        p.answer(event.xselectionrequest);
        break;
      case SelectionClear:
        // Someone else has the clipboard now; pieces under way still go.
        if (event.xselectionclear.selection == p.clipboard) p.picture.reset();
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) p.sendNextPiece(event.xproperty.window, event.xproperty.atom);
        break;
      default:
        break;
    }
  }
  p.x->Flush(p.display);
}

}  // namespace display
