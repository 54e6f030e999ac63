// Xlib stays in this file: its macros (Bool, Status, None, Window...) would
// clash with the platform's names elsewhere.
#include "Platform/Display/X11Clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
// Xlib's macro for its int results would rename our Paste::Status.
#undef Status

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>

#include "Platform/Loader/OnDemandLibrary.h"

namespace display {

namespace {

#define DISPLAY_X11_FUNCTIONS(F) F(X, OpenDisplay) F(X, CloseDisplay) F(X, DefaultRootWindow) \
  F(X, CreateSimpleWindow) F(X, DestroyWindow) F(X, InternAtom) F(X, SetSelectionOwner) F(X, GetSelectionOwner) \
  F(X, Pending) F(X, NextEvent) F(X, ChangeProperty) F(X, SendEvent) F(X, SelectInput) F(X, Flush) F(X, Sync) \
  F(X, MaxRequestSize) F(X, SetErrorHandler) F(X, ConvertSelection) F(X, GetWindowProperty) F(X, DeleteProperty) \
  F(X, Free) F(X, ConnectionNumber)
// (DefaultRootWindow and ConnectionNumber are also macros of Xlib's: those
// members are called in parentheses.)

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
// handler would end the program for it. Set around our own requests:
// whatever fails there is noted, and the request's caller decides.
bool requestFailed = false;
int noteFailure(::Display*, XErrorEvent*) {
  requestFailed = true;
  return 0;
}

// The handler before ours, for the errors that are not about a window
// gone (SDL's, which restores the desktop's video mode and then hands on
// to Xlib's).
XErrorHandler handlerBefore = nullptr;
int ignoreGoneWindows(::Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  return handlerBefore ? handlerBefore(display, error) : 0;
}

// What a program handing over a text too large may still send after we
// stopped keeping it, taken and dropped so that it ends its hand-over as
// usual; past this, our window is made anew and its pieces go nowhere.
constexpr size_t kMostDropped = size_t{256} << 20;

// All of a property, whatever its length (in 32-bit units).
constexpr long kWholeProperty = LONG_MAX / 4;

}  // namespace

struct X11Clipboard::Parts {
  const Xlib* x = nullptr;
  ::Display* display = nullptr;
  ::Window window = 0;
  Atom clipboard = 0, targets = 0, png = 0, incr = 0, utf8 = 0, plainText = 0, text = 0, pasted = 0;
  // What the clipboard holds of ours, and its type (utf8 or png).
  std::shared_ptr<const std::string> offered;
  Atom offeredType = 0;
  // What one property may carry: more than this goes in pieces.
  size_t piece = 0;
  // Data being handed over in pieces: the window and property it goes
  // to, and how much of it has gone.
  struct Transfer {
    ::Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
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

  bool makeWindow() {
    window = x->CreateSimpleWindow(display, (x->DefaultRootWindow)(display), 0, 0, 1, 1, 0, 0, 0);
    // A program handing us a text in pieces writes each into a property of
    // this window.
    x->SelectInput(display, window, PropertyChangeMask);
    return window != 0;
  }

  bool offer(std::shared_ptr<const std::string> data, Atom type) {
    offered = std::move(data);
    offeredType = type;
    x->SetSelectionOwner(display, clipboard, window, CurrentTime);
    if (x->GetSelectionOwner(display, clipboard) == window) return true;
    offered.reset();
    return false;
  }

  void handle(const XEvent& event);
  void answer(const XSelectionRequestEvent& request);
  void sendNextPiece(::Window requestor, Atom property);
  // Takes events, handling them as serve() does, until one is `wanted`
  // (true) or none came for kAnswerSeconds (false).
  bool await(const std::function<bool(const XEvent&)>& wanted);
  // Our paste property as it stands; deleted when read whole and `erase`.
  struct Property {
    bool read = false;
    Atom type = 0;
    std::string bytes;
    unsigned long left = 0;  // bytes not read
  };
  Property readPasted(long units, bool erase);
  // `type`: the pieces' type, as the first one says.
  X11Clipboard::Paste receiveInPieces(size_t limit, Atom* type);
  // The clipboard's holder asked for `target`, up to `limit` bytes; what
  // comes as another type than asked is Other.
  std::optional<Atom> request(Atom target);
  X11Clipboard::Paste convert(Atom target, size_t limit);
  // What the holder says it offers (TARGETS); empty when it does not say.
  std::vector<Atom> offeredTargets();
};

void X11Clipboard::Parts::handle(const XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      answer(event.xselectionrequest);
      break;
    case SelectionClear:
      // Someone else has the clipboard now; pieces under way still go.
      if (event.xselectionclear.selection == clipboard) offered.reset();
      break;
    case PropertyNotify:
      if (event.xproperty.state == PropertyDelete) sendNextPiece(event.xproperty.window, event.xproperty.atom);
      break;
    case DestroyNotify:
      // A reader that ended halfway takes no more pieces.
      std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == event.xdestroywindow.window; });
      break;
    default:
      break;
  }
}

void X11Clipboard::Parts::answer(const XSelectionRequestEvent& request) {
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
  bool isText = offeredType == utf8;
  auto answered = [&] {
    if (request.selection != clipboard || !offered) return false;
    if (request.target == targets) {
      Atom textTargets[] = {targets, utf8, plainText, text};
      Atom pictureTargets[] = {targets, png};
      const Atom* offeredTargets = isText ? textTargets : pictureTargets;
      x->ChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offeredTargets), isText ? 4 : 2);
      return true;
    }
    bool asked = isText ? (request.target == utf8 || request.target == plainText || request.target == text)
                        : request.target == png;
    if (!asked) return false;
    // TEXT leaves the encoding to the owner: ours is UTF-8.
    Atom type = request.target == text ? utf8 : request.target;
    if (offered->size() <= piece) {
      x->ChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered->data()), int(offered->size()));
      return true;
    }
    // Too large for one property: INCR, then a piece each time the
    // requestor deletes the property it has read; its window's end ends
    // the transfer.
    x->SelectInput(display, request.requestor, PropertyChangeMask | StructureNotifyMask);
    long size = long(offered->size());
    x->ChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
    std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == request.requestor && t.property == property; });
    transfers.push_back(Transfer{request.requestor, property, type, offered});
    return true;
  };
  bool sent = guarded([&] {
    if (answered()) reply.property = property;
    x->SendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  });
  // The requestor went away before it had its answer.
  if (!sent)
    std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == request.requestor && t.property == property; });
}

void X11Clipboard::Parts::sendNextPiece(::Window requestor, Atom property) {
  auto it = std::find_if(transfers.begin(), transfers.end(),
                         [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  if (it == transfers.end()) return;
  // After the last piece an empty one says the data is complete.
  size_t left = it->data->size() - it->sent;
  size_t count = std::min(left, piece);
  auto from = reinterpret_cast<const unsigned char*>(it->data->data()) + it->sent;
  it->sent += count;
  Atom type = it->type;
  bool sent = guarded([&] { x->ChangeProperty(display, requestor, property, type, 8, PropModeReplace, from, int(count)); });
  if (count == 0 || !sent) transfers.erase(it);
}

bool X11Clipboard::Parts::await(const std::function<bool(const XEvent&)>& wanted) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kAnswerSeconds));
  while (true) {
    while (x->Pending(display) > 0) {
      XEvent event;
      x->NextEvent(display, &event);
      if (wanted(event)) return true;
      handle(event);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{(x->ConnectionNumber)(display), POLLIN, 0};
    if (::poll(&ready, 1, int(left)) < 0 && errno != EINTR) return false;
  }
}

X11Clipboard::Parts::Property X11Clipboard::Parts::readPasted(long units, bool erase) {
  Property property;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  bool read = guarded([&] {
    property.read = x->GetWindowProperty(display, window, pasted, 0, units, erase ? True : False, AnyPropertyType,
                                         &type, &format, &items, &left, &data) == Success;
  });
  if (!read) property.read = false;
  if (property.read && data) {
    // Xlib hands 32-bit items as longs.
    size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    property.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
  }
  if (data) x->Free(data);
  property.type = type;
  property.left = left;
  return property;
}

X11Clipboard::Paste X11Clipboard::Parts::receiveInPieces(size_t limit, Atom* type) {
  using Status = X11Clipboard::Paste::Status;
  Paste paste{Status::Text, {}};
  size_t dropped = 0;
  bool first = true;
  // Deleting the INCR property asks for the first piece.
  x->DeleteProperty(display, window, pasted);
  while (true) {
    bool arrived = await([&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == pasted &&
             e.xproperty.state == PropertyNewValue;
    });
    if (!arrived) return {Status::NoAnswer, {}};
    Property piece = readPasted(kWholeProperty, true);
    if (!piece.read) return {Status::NoAnswer, {}};
    // An empty piece ends it.
    if (piece.bytes.empty()) return paste;
    if (first) *type = piece.type;
    first = false;
    if (paste.status == Status::Text && paste.text.size() + piece.bytes.size() > limit) {
      paste = {Status::TooLarge, {}};
    }
    if (paste.status == Status::Text) {
      paste.text += piece.bytes;
      continue;
    }
    dropped += piece.bytes.size();
    if (dropped > kMostDropped) {
      // It would go on for ever: what it writes goes to a window that is
      // no more.
      x->DestroyWindow(display, window);
      makeWindow();
      return paste;
    }
  }
}

std::unique_ptr<X11Clipboard> X11Clipboard::connect(std::string* why) {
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
  parts->makeWindow();
  parts->clipboard = x->InternAtom(d, "CLIPBOARD", False);
  parts->targets = x->InternAtom(d, "TARGETS", False);
  parts->png = x->InternAtom(d, "image/png", False);
  parts->incr = x->InternAtom(d, "INCR", False);
  parts->utf8 = x->InternAtom(d, "UTF8_STRING", False);
  parts->plainText = x->InternAtom(d, "text/plain;charset=utf-8", False);
  parts->text = x->InternAtom(d, "TEXT", False);
  parts->pasted = x->InternAtom(d, "QUILLBOX_PASTED", False);
  // A request carries its length in 4-byte units, with room kept for the
  // request's own fields.
  parts->piece = size_t(std::max(4096L, x->MaxRequestSize(d) * 4 - 256));
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(parts)));
}

bool X11Clipboard::keepGoneWindowsFromEndingTheProgram() {
  const Xlib* x = loadXlib(nullptr);
  if (!x) return false;
  static const bool kept = [x] {
    handlerBefore = x->SetErrorHandler(ignoreGoneWindows);
    return true;
  }();
  return kept;
}

X11Clipboard::X11Clipboard(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

X11Clipboard::~X11Clipboard() = default;

bool X11Clipboard::offerText(std::string text) {
  return parts_->offer(std::make_shared<const std::string>(std::move(text)), parts_->utf8);
}

bool X11Clipboard::offerPicture(std::vector<uint8_t> png) {
  return parts_->offer(std::make_shared<const std::string>(png.begin(), png.end()), parts_->png);
}

bool X11Clipboard::owned() const {
  const Parts& p = *parts_;
  return p.offered && p.x->GetSelectionOwner(p.display, p.clipboard) == p.window;
}

void X11Clipboard::serve() {
  Parts& p = *parts_;
  while (p.x->Pending(p.display) > 0) {
    XEvent event;
    p.x->NextEvent(p.display, &event);
    p.handle(event);
  }
  p.x->Flush(p.display);
}

X11Clipboard::Paste X11Clipboard::text(size_t limit) { return paste(limit, 0); }

// Asks the clipboard's owner for `target`, as a paste of another program
// asks: into a property of our window, named in the request. The property
// it answers with (None: it has no such thing), or nothing when it does not answer.
std::optional<Atom> X11Clipboard::Parts::request(Atom target) {
  x->DeleteProperty(display, window, pasted);
  x->ConvertSelection(display, clipboard, target, pasted, window, CurrentTime);
  ::Atom property = None;
  bool answered = await([&](const XEvent& e) {
    if (e.type != SelectionNotify || e.xselection.requestor != window || e.xselection.selection != clipboard)
      return false;
    property = e.xselection.property;
    return true;
  });
  if (!answered) return std::nullopt;
  return property;
}

X11Clipboard::Paste X11Clipboard::Parts::convert(Atom target, size_t limit) {
  using Status = Paste::Status;
  std::optional<Atom> property = request(target);
  if (!property) return {Status::NoAnswer, {}};
  if (*property == None) return {Status::Nothing, {}};
  // One more byte than the limit tells a text over it.
  Parts::Property whole = readPasted(long(limit / 4 + 1), false);
  if (!whole.read) return {Status::NoAnswer, {}};
  Paste paste;
  Atom type = whole.type;
  if (whole.type == incr) {
    paste = receiveInPieces(limit, &type);
  } else {
    x->DeleteProperty(display, window, pasted);
    x->Flush(display);
    if (whole.left > 0 || whole.bytes.size() > limit) return {Status::TooLarge, {}};
    if (whole.type == None) return {Status::Nothing, {}};
    paste = {Status::Text, std::move(whole.bytes)};
  }
  // Handed over as something else than was asked (a program that hands
  // its picture whatever is asked for): not taken.
  bool asked = target == png ? type == png : (type == utf8 || type == plainText || type == text || type == XA_STRING);
  if (paste.status == Status::Text && !asked) return {Status::Other, {}};
  return paste;
}

std::vector<Atom> X11Clipboard::Parts::offeredTargets() {
  std::vector<Atom> found;
  std::optional<Atom> property = request(targets);
  if (!property || *property == None) return found;
  Parts::Property list = readPasted(4096, true);
  if (!list.read || list.type != XA_ATOM) return found;
  // Xlib hands 32-bit items as longs.
  for (size_t at = 0; at + sizeof(long) <= list.bytes.size(); at += sizeof(long)) {
    long atom = 0;
    std::copy_n(list.bytes.data() + at, sizeof(long), reinterpret_cast<char*>(&atom));
    found.push_back(Atom(atom));
  }
  return found;
}

X11Clipboard::Paste X11Clipboard::paste(size_t limit, size_t pictureLimit) {
  using Status = Paste::Status;
  Parts& p = *parts_;
  if (owned()) {
    if (p.offeredType == p.png) {
      if (pictureLimit == 0) return {Status::Nothing, {}};
      if (p.offered->size() > pictureLimit) return {Status::TooLarge, {}, true};
      return {Status::Picture, *p.offered, true};
    }
    if (p.offered->size() > limit) return {Status::TooLarge, {}};
    return {Status::Text, *p.offered};
  }
  // What the holder offers decides what is asked for: its text, else its
  // picture. A holder that does not say is asked for text.
  std::vector<Atom> offered = p.offeredTargets();
  auto offers = [&](Atom target) { return std::find(offered.begin(), offered.end(), target) != offered.end(); };
  bool hasText = offered.empty() || offers(p.utf8) || offers(p.plainText) || offers(p.text) || offers(XA_STRING);
  if (hasText) return p.convert(p.utf8, limit);
  if (!offers(p.png)) return {Status::Other, {}};
  if (pictureLimit == 0) return {Status::Other, {}};
  Paste picture = p.convert(p.png, pictureLimit);
  if (picture.status == Status::Text) picture.status = Status::Picture;
  picture.picture = picture.status == Status::Picture || picture.status == Status::TooLarge;
  return picture;
}

}  // namespace display
