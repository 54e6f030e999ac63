// A picture on the desktop's clipboard. SDL2 puts only text there, so on an
// X11 desktop a window of our own, never shown, on a connection of our own
// owns the CLIPBOARD selection and hands the picture to whoever asks for
// it as "image/png" (its TARGETS say so), in pieces (INCR) when it is more
// than one request may carry. It answers from serve(), which the window
// calls as it takes the display's events; the picture goes when another
// program (or the window's own text) takes the clipboard, and with the
// program, as an X11 selection does.
//
// Xlib is opened on demand, like SDL, and its names stay in the .cc file.
// Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace display {

class ClipboardPicture {
 public:
  // Null with `why` where the desktop is no X11 one (or cannot be reached).
  static std::unique_ptr<ClipboardPicture> connect(std::string* why);
  ~ClipboardPicture();
  ClipboardPicture(const ClipboardPicture&) = delete;
  ClipboardPicture& operator=(const ClipboardPicture&) = delete;

  // Takes the clipboard with `png`; false when the desktop refused it.
  bool offer(std::vector<uint8_t> png);
  // Whether the clipboard still holds the picture offered.
  bool owned() const;
  // Answers the requests waiting (the picture, its targets, the next piece
  // of one handed over in pieces), without waiting for any.
  void serve();

  struct Parts;

 private:
  explicit ClipboardPicture(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace display
