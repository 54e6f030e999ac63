// The desktop's clipboard on an X11 desktop, on a connection of our own: a
// window of ours, never shown, owns the CLIPBOARD selection with what the
// app copied (a text, or a PNG picture) and hands it to whoever asks, in
// pieces (INCR) when it is more than one request may carry; and a paste
// reads what another program holds there, taking it in pieces too.
//
// Other programs come and go as they please: one may end while it reads
// what we hand it, or while it hands us a text. No request about another
// program's window may end this one, so every request to one is made
// with X errors noted rather than fatal (Xlib's own handler ends the
// process), and keepGoneWindowsFromEndingTheProgram() does the same for
// the display connection SDL keeps.
//
// Requests are answered from serve(), which the window calls as it takes
// the display's events; what was offered goes when another program takes
// the clipboard, and with the program, as an X11 selection does.
//
// Xlib is opened on demand, like SDL, and its names stay in the .cc file.
// Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace display {

class X11Clipboard {
 public:
  // Null with `why` where the desktop is no X11 one (or cannot be reached).
  static std::unique_ptr<X11Clipboard> connect(std::string* why);
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // From now on, an X error saying that a window is gone (BadWindow: a
  // request about another program's window, which ended meanwhile) is
  // ignored on every connection of the process, SDL's included; any other
  // goes to the handler that was there before. False when Xlib cannot be
  // loaded.
  static bool keepGoneWindowsFromEndingTheProgram();

  // Takes the clipboard with a UTF-8 text ("UTF8_STRING") or a PNG picture
  // ("image/png"); false when the desktop refused it.
  bool offerText(std::string text);
  bool offerPicture(std::vector<uint8_t> png);
  // Whether the clipboard still holds what was offered.
  bool owned() const;
  // Answers the requests waiting (what was offered, its targets, the next
  // piece of one handed over in pieces), without waiting for any.
  void serve();

  // What a paste finds on the clipboard as text.
  struct Paste {
    enum class Status {
      Text,      // `text` holds it whole
      Picture,   // `text` holds a PNG picture's bytes whole (paste asked for one)
      Other,     // the clipboard holds neither text nor a PNG picture
      Nothing,   // the clipboard holds no text (or nothing at all)
      TooLarge,  // more than the limit asked for: read no further
      NoAnswer,  // the program holding it stopped answering (or ended)
    };
    Status status = Status::Nothing;
    std::string text;
    // Whether it was a picture (Picture, or one TooLarge).
    bool picture = false;
  };
  // The clipboard's text, as another program's paste takes it, up to
  // `limit` bytes. Our own text is returned as it was offered. Waits for
  // the program holding the clipboard while it keeps answering: it gives
  // up when one step of the handing over takes longer than kAnswerSeconds.
  Paste text(size_t limit);
  // As text(), but a clipboard that holds a PNG picture and no text gives
  // the picture, up to `pictureLimit` bytes. What another program hands
  // over as something else than the text asked for is never taken as
  // text (a picture's bytes are no text).
  Paste paste(size_t limit, size_t pictureLimit);
  static constexpr double kAnswerSeconds = 10;

  struct Parts;

 private:
  explicit X11Clipboard(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace display
