#include "Platform/Display/Window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Loader/OnDemandLibrary.h"

namespace display {

namespace {

// How far one notch of a wheel moves a list: three rows' worth.
constexpr double kWheelPoints = 40;
// The letterbox around a picture in a window of another aspect.
constexpr Uint8 kLetterbox = 40;

bool connected = false;

// SDL is opened when a window is first wanted: a launch without one does
// not map it and the thirty-odd desktop libraries it pulls in. Its
// functions are reached through this table, filled once from the library.
#define DISPLAY_SDL_FUNCTIONS(X) X(SDL_, CreateRenderer) X(SDL_, CreateTexture) X(SDL_, CreateWindow) \
  X(SDL_, DestroyRenderer) X(SDL_, DestroyTexture) X(SDL_, DestroyWindow) X(SDL_, GetClipboardText) \
  X(SDL_, GetCurrentVideoDriver) X(SDL_, GetDisplayUsableBounds) X(SDL_, GetError) X(SDL_, GetWindowDisplayIndex) \
  X(SDL_, GetWindowSize) \
  X(SDL_, InitSubSystem) X(SDL_, PollEvent) X(SDL_, Quit) X(SDL_, QuitSubSystem) X(SDL_, RenderClear) \
  X(SDL_, RenderCopy) X(SDL_, RenderPresent) X(SDL_, RenderSetLogicalSize) X(SDL_, SetHint) \
  X(SDL_, SetClipboardText) X(SDL_, SetRenderDrawColor) X(SDL_, SetWindowMinimumSize) X(SDL_, SetWindowSize) X(SDL_, StartTextInput) \
  X(SDL_, StopTextInput) X(SDL_, UpdateTexture) X(SDL_, WaitEventTimeout) X(SDL_, free)

struct Sdl {
  DISPLAY_SDL_FUNCTIONS(LOADER_TABLE_MEMBER)
};

const Sdl* sdl = nullptr;  // set once loadSdl() has succeeded

bool loadSdl(std::string* why) {
  static loader::OnDemandLibrary library("libSDL2-2.0.so.0");
  static Sdl table;
  static std::string missing;
  static const bool loaded = [] {
    std::string* why = &missing;
    return true DISPLAY_SDL_FUNCTIONS(LOADER_TABLE_FIND);
  }();
  if (!loaded) {
    if (why) *why = "the display's library cannot be loaded: " + missing;
    return false;
  }
  sdl = &table;
  return true;
}

// A driver SDL falls back to without a desktop shows nobody anything.
bool showsAnything(const char* driver) {
  return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

// The desktop's usable area on `display` (0 each way when unknown).
PixelSize usableRoom(int display) {
  SDL_Rect usable;
  if (display < 0 || sdl->GetDisplayUsableBounds(display, &usable) != 0) return {};
  return {usable.w, usable.h};
}

bool onX11() {
  const char* driver = sdl->GetCurrentVideoDriver();
  return driver && std::strcmp(driver, "x11") == 0;
}

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

std::string whyNoDisplay() {
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) return "there is no display to open a window on (DISPLAY is not set)";
  if (!isSet("WAYLAND_DISPLAY") && !isSet("SDL_VIDEODRIVER"))
    return std::string("the display ") + std::getenv("DISPLAY") + " cannot be opened (is an X server running there?)";
  return std::string("the display cannot be opened: ") + sdl->GetError();
}

}  // namespace

struct Window::Parts {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;

  ~Parts() {
    if (texture) sdl->DestroyTexture(texture);
    if (renderer) sdl->DestroyRenderer(renderer);
    if (window) sdl->DestroyWindow(window);
  }
};

bool Window::connect(std::string* why) {
  if (connected) return true;
  // Nothing names a display: SDL would only find its offscreen one, after
  // its desktop drivers complained on standard error.
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("SDL_VIDEODRIVER")) {
    if (why) *why = whyNoDisplay();
    return false;
  }
  if (!loadSdl(why)) return false;
  // The program keeps its own signal handlers (the crash reporter's); the
  // desktop's screen saver is not the program's business; a click that
  // brings the window to the front also acts; a press held across the
  // window's edge keeps reporting.
  sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl->SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  sdl->SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  sdl->SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "1");
  sdl->SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  sdl->SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  // Only the desktop named: past it SDL tries its other drivers, each
  // complaining on standard error, and reports the last one's failure.
  if (!isSet("SDL_VIDEODRIVER")) sdl->SetHint(SDL_HINT_VIDEODRIVER, isSet("WAYLAND_DISPLAY") ? "wayland,x11" : "x11");
  if (sdl->InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (why) *why = whyNoDisplay();
    return false;
  }
  if (!showsAnything(sdl->GetCurrentVideoDriver())) {
    sdl->QuitSubSystem(SDL_INIT_VIDEO);
    if (why) *why = whyNoDisplay();
    return false;
  }
  // SDL's connection talks to other programs' windows too (a drag and
  // drop); one that ends meanwhile must not end this program.
  if (onX11()) X11Clipboard::keepGoneWindowsFromEndingTheProgram();
  connected = true;
  return true;
}

std::unique_ptr<Window> Window::open(const std::string& title, cg::Size points, double scale, std::string* why) {
  if (!connect(why)) return nullptr;
  auto fail = [&](const char* what) -> std::unique_ptr<Window> {
    if (why) *why = std::string(what) + ": " + sdl->GetError();
    return nullptr;
  };
  PixelSize pixels{std::max(1, int(std::lround(points.width * scale))),
                   std::max(1, int(std::lround(points.height * scale)))};
  PixelSize size = fittedSize(pixels, usableRoom(0));

  auto parts = std::make_unique<Parts>();
  parts->window = sdl->CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width,
                                   size.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (!parts->window) return fail("cannot open a window");
  parts->renderer = sdl->CreateRenderer(parts->window, -1, SDL_RENDERER_ACCELERATED);
  if (!parts->renderer) parts->renderer = sdl->CreateRenderer(parts->window, -1, SDL_RENDERER_SOFTWARE);
  if (!parts->renderer) return fail("cannot draw in the window");
  // The renderer works in the picture's pixels: it letterboxes and scales
  // to the window, and reports pointer positions in those pixels.
  if (sdl->RenderSetLogicalSize(parts->renderer, pixels.width, pixels.height) != 0)
    return fail("cannot scale the picture to the window");
  parts->texture = sdl->CreateTexture(parts->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     pixels.width, pixels.height);
  if (!parts->texture) return fail("cannot make the screen's texture");
  PixelSize smallest = minimumSize(pixels, scale, usableRoom(sdl->GetWindowDisplayIndex(parts->window)));
  sdl->SetWindowMinimumSize(parts->window, smallest.width, smallest.height);
  sdl->StartTextInput();
  // The letterbox's colour until the first picture.
  sdl->SetRenderDrawColor(parts->renderer, kLetterbox, kLetterbox, kLetterbox, 255);
  sdl->RenderClear(parts->renderer);
  sdl->RenderPresent(parts->renderer);
  auto window = std::unique_ptr<Window>(new Window(std::move(parts), points, scale));
  window->pixels_ = pixels;
  window->x11_ = onX11();
  window->lastSize_ = window->size();
  return window;
}

Window::Window(std::unique_ptr<Parts> parts, cg::Size points, double scale)
    : parts_(std::move(parts)), points_(points), scale_(scale) {}

Window::~Window() {
  sdl->StopTextInput();
  parts_.reset();
  sdl->QuitSubSystem(SDL_INIT_VIDEO);
  sdl->Quit();
  connected = false;
}

PixelSize Window::size() const {
  int w = 0, h = 0;
  sdl->GetWindowSize(parts_->window, &w, &h);
  return {w, h};
}

void Window::show(const cg::Image& picture) {
  // Cairo's pixels are 32-bit words of premultiplied ARGB, as the texture
  // takes them; a screen picture is opaque, so premultiplied is plain.
  if (picture.pixelWidth() != pixels_.width || picture.pixelHeight() != pixels_.height) {
    SDL_Texture* texture = sdl->CreateTexture(parts_->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                             picture.pixelWidth(), picture.pixelHeight());
    if (!texture) return;
    sdl->DestroyTexture(parts_->texture);
    parts_->texture = texture;
    pixels_ = {picture.pixelWidth(), picture.pixelHeight()};
    sdl->RenderSetLogicalSize(parts_->renderer, pixels_.width, pixels_.height);
  }
  sdl->UpdateTexture(parts_->texture, nullptr, picture.premultipliedPixels().data(), pixels_.width * 4);
  sdl->SetRenderDrawColor(parts_->renderer, kLetterbox, kLetterbox, kLetterbox, 255);
  sdl->RenderClear(parts_->renderer);
  sdl->RenderCopy(parts_->renderer, parts_->texture, nullptr, nullptr);
  sdl->RenderPresent(parts_->renderer);
  needsPicture_ = false;
}

std::optional<cg::Point> Window::pointer() const {
  if (!pointerOver_) return std::nullopt;
  return pointer_;
}

X11Clipboard* Window::x11Clipboard(std::string* why) {
  if (!clipboard_) clipboard_ = X11Clipboard::connect(why);
  return clipboard_.get();
}

bool Window::copyText(const std::string& text, std::string* why) {
  // SDL's clipboard on X11 would end the program when a reader ends
  // before its answer, and cannot hand over a long text in pieces.
  if (x11_) {
    X11Clipboard* clipboard = x11Clipboard(why);
    if (!clipboard) return false;
    if (clipboard->offerText(text)) return true;
    if (why) *why = "the desktop did not give the clipboard to this program";
    return false;
  }
  if (sdl->SetClipboardText(text.c_str()) == 0) {
    copiedText_ = text;
    return true;
  }
  if (why) *why = sdl->GetError();
  return false;
}

bool Window::copyPicture(std::vector<uint8_t> png, std::string* why) {
  // SDL's own clipboard is text only; a picture needs the X11 desktop SDL
  // stands on.
  if (!x11_) {
    if (why) *why = "only an X11 desktop takes a picture from this program";
    return false;
  }
  X11Clipboard* clipboard = x11Clipboard(why);
  if (!clipboard) return false;
  if (clipboard->offerPicture(std::move(png))) return true;
  if (why) *why = "the desktop did not give the clipboard to this program";
  return false;
}

X11Clipboard::Paste Window::clipboardText(size_t limit) { return clipboardPaste(limit, 0); }

bool Window::clipboardHoldsOwnCopy() {
  if (x11_) return clipboard_ && clipboard_->owned();
  if (!copiedText_) return false;
  // SDL says nothing of who holds its clipboard: the same text counts.
  char* text = sdl->GetClipboardText();
  bool same = text && *copiedText_ == text;
  if (text) sdl->free(text);
  return same;
}

X11Clipboard::Paste Window::clipboardPaste(size_t limit, size_t pictureLimit) {
  using Status = X11Clipboard::Paste::Status;
  if (x11_) {
    X11Clipboard* clipboard = x11Clipboard(nullptr);
    if (!clipboard) return {Status::Nothing, {}};
    return clipboard->paste(limit, pictureLimit);
  }
  X11Clipboard::Paste paste{Status::Nothing, {}};
  if (char* text = sdl->GetClipboardText()) {
    paste.text = text;
    sdl->free(text);
  }
  if (paste.text.size() > limit) return {Status::TooLarge, {}};
  if (!paste.text.empty()) paste.status = Status::Text;
  return paste;
}

std::vector<Event> Window::events(double seconds) {
  // Whoever pastes what we copied elsewhere is answered first.
  if (clipboard_) clipboard_->serve();
  std::vector<Event> out;
  SDL_Event event;
  int waitMs = int(std::lround(std::max(0.0, seconds) * 1000));
  bool first = waitMs > 0 ? sdl->WaitEventTimeout(&event, waitMs) : sdl->PollEvent(&event);
  if (!first) return out;
  translate(&event, &out);
  while (sdl->PollEvent(&event)) translate(&event, &out);
  return out;
}

bool Window::toScreen(int x, int y, cg::Point* point) const {
  // Positions come in the picture's pixels; the middle of the pixel is
  // where the finger is.
  *point = {(x + 0.5) / scale_, (y + 0.5) / scale_};
  return x >= 0 && y >= 0 && x < pixels_.width && y < pixels_.height;
}

void Window::keepAspect(PixelSize now) {
  auto near = [](PixelSize a, PixelSize b) { return std::abs(a.width - b.width) <= 1 && std::abs(a.height - b.height) <= 1; };
  // The size asked for arrived. When the window already had it, no event
  // comes for it, and the next one is a resize of the person's: that one is
  // kept to the bounds like any other.
  PixelSize asked = askedSize_;
  askedSize_ = {};
  if (asked.width > 0 && near(now, asked)) {
    lastSize_ = now;
    return;
  }
  // A desktop without a window manager takes any size asked of it, so the
  // bounds are kept here: within the desktop the window is on, and no
  // smaller than the screen can be read in.
  PixelSize room = usableRoom(sdl->GetWindowDisplayIndex(parts_->window));
  PixelSize wanted = aspectKept(pixels_, lastSize_, now, room, minimumSize(pixels_, scale_, room));
  lastSize_ = now;
  if (near(wanted, now)) return;
  // A desktop that answered the last ask with a size of its own is not
  // asked the same again: the window never argues with the desktop.
  if (asked.width > 0 && near(wanted, asked)) return;
  askedSize_ = wanted;
  sdl->SetWindowSize(parts_->window, wanted.width, wanted.height);
}

void Window::translate(const void* sdlEvent, std::vector<Event>* out) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(sdlEvent);
  Event event{};
  switch (e.type) {
    case SDL_QUIT:
      out->push_back(Event{.kind = Event::Kind::Close});
      return;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          keepAspect({e.window.data1, e.window.data2});
          needsPicture_ = true;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
          needsPicture_ = true;
          break;
        case SDL_WINDOWEVENT_LEAVE:
          pointerOver_ = false;
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          if (pointerHeld_) out->push_back(Event{.kind = Event::Kind::PointerLost, .point = pointer_});
          pointerHeld_ = false;
          break;
        default:
          break;
      }
      return;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button != SDL_BUTTON_LEFT) return;
      if (!toScreen(e.button.x, e.button.y, &pointer_)) return;
      pointerHeld_ = true;
      out->push_back(Event{.kind = Event::Kind::PointerDown, .point = pointer_, .clicks = std::max(1, int(e.button.clicks))});
      return;
    case SDL_MOUSEMOTION:
      pointerOver_ = toScreen(e.motion.x, e.motion.y, &pointer_);
      if (pointerHeld_) out->push_back(Event{.kind = Event::Kind::PointerMove, .point = pointer_});
      return;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button != SDL_BUTTON_LEFT || !pointerHeld_) return;
      toScreen(e.button.x, e.button.y, &pointer_);
      pointerHeld_ = false;
      out->push_back(Event{.kind = Event::Kind::PointerUp, .point = pointer_});
      return;
    case SDL_MOUSEWHEEL: {
      double notches = e.wheel.preciseY;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      // Turning the wheel away from the person shows what lies above.
      event.kind = Event::Kind::Wheel;
      event.point = pointer_;
      event.wheel = -notches * kWheelPoints;
      out->push_back(event);
      return;
    }
    case SDL_TEXTINPUT:
      event.kind = Event::Kind::Text;
      event.text = e.text.text;
      out->push_back(event);
      return;
    case SDL_KEYDOWN: {
      SDL_Keycode key = e.key.keysym.sym;
      Uint16 mod = e.key.keysym.mod;
      if (e.key.repeat && key == SDLK_ESCAPE) return;  // one press, one step back
      if (((mod & KMOD_CTRL) && key == SDLK_v) || ((mod & KMOD_SHIFT) && key == SDLK_INSERT)) {
        // Read when the paste is handled (clipboardText).
        out->push_back(Event{.kind = Event::Kind::Paste});
        return;
      }
      event.kind = Event::Kind::Key;
      event.shift = (mod & KMOD_SHIFT) != 0;
      if (mod & KMOD_CTRL) {
        const std::pair<SDL_Keycode, Key> shortcuts[] = {
            {SDLK_b, Key::Bold},   {SDLK_i, Key::Italic}, {SDLK_u, Key::Underline},
            {SDLK_a, Key::SelectAll}, {SDLK_c, Key::Copy}, {SDLK_x, Key::Cut},
            {SDLK_z, event.shift ? Key::Redo : Key::Undo}};
        for (const auto& [code, shortcut] : shortcuts) {
          if (code != key) continue;
          event.key = shortcut;
          out->push_back(event);
          return;
        }
      }
      switch (key) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: event.key = Key::Return; break;
        case SDLK_BACKSPACE: event.key = Key::Backspace; break;
        case SDLK_ESCAPE: event.key = Key::Escape; break;
        case SDLK_LEFT: event.key = Key::Left; break;
        case SDLK_RIGHT: event.key = Key::Right; break;
        case SDLK_UP: event.key = Key::Up; break;
        case SDLK_DOWN: event.key = Key::Down; break;
        case SDLK_HOME: event.key = Key::Home; break;
        case SDLK_END: event.key = Key::End; break;
        case SDLK_TAB: event.key = (mod & KMOD_SHIFT) ? Key::BackTab : Key::Tab; break;
        default: return;
      }
      out->push_back(event);
      return;
    }
    default:
      return;
  }
}

}  // namespace display
