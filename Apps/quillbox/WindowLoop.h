// The host program in a window (--window): the device's screen in a desktop
// window (display::Window) that a person uses with a mouse and a keyboard.
//
// - The left button is a finger (ui::TouchInput): a click taps, a drag
//   scrolls, swipes a row or moves a control, a held click presses long;
//   the wheel scrolls what lies under the pointer.
// - In the text being typed in, a drag selects and a double-click selects
//   a word (WindowSelection).
// - Typed text, Backspace, Return, the arrows, Home and End (with Shift
//   they select), the style keys (Ctrl+B, Ctrl+I, Ctrl+U), Ctrl+A, the
//   copy, cut and undo keys (Ctrl+C, Ctrl+X, Ctrl+Z, Ctrl+Shift+Z) and the
//   paste shortcut go to the focused input (ui::HardwareKeyboard); Escape
//   is `back`. A paste takes no more than a note holds: a larger text is
//   refused with Jotshare's words, in the note's alert. An alert or
//   action sheet in front takes Return for its default action and Escape
//   for its cancel action (ui::Input::pressDefaultAction). At the passcode
//   screen digits and Backspace go to its keypad (KeypadKeys).
// - Tab and Shift+Tab move between the text fields on screen
//   (ui::HardwareKeyboard::tab), as in a desktop's forms.
// - The system's Face ID or Touch ID prompt, and its question whether the
//   app may send notifications, are drawn over the screen
//   (SystemPromptPanel) and take every click: their buttons answer them,
//   and Escape cancels (or does not allow).
// - A reminder that arrives shows as the device's banner over the top of
//   the screen (NotificationBanner): a click on it opens the note, a drag
//   up puts it away, and the pointer resting on it keeps it. While the app
//   is not in front the cards of the notifications the device keeps lie
//   over the screen (KeptNotifications), and a click on one opens it, also
//   while the device is locked.
// - The device's settings for Quillbox (DeviceSettings), while they are in
//   front, cover the screen and take every click: one on a switch's row
//   flips it, one on "‹ Quillbox" at the top, or Escape, brings Quillbox
//   back.
// - What the app copies (the share sheet's Copy) goes on the desktop's
//   clipboard as well (display::Window::copyText, copyPicture), so that
//   it pastes here and in other programs.
// - While the device is locked (`lock`) the window shows the device's lock
//   screen (DeviceLockScreen) in the app's place, and nothing reaches the
//   app: a click, a key or a paste is answered on the terminal that the
//   device is locked, until `unlock` brings the app's picture back.
// - The window's close button is `quit`.
// Each of these goes through HostSession::act, so a reminder due meanwhile
// is printed and --shots takes its picture, as after a command.
//
// The window shows the screen as ui::ScreenPicture draws it, drawn again at
// the next frame (kFramesPerSecond) after anything that may have changed
// it: an input, or work the main run loop ran (a timer, a block from
// another queue). The program's clock follows real time frame by frame,
// and the settling after an action (ui::Input::settle) passes in real time
// too, a frame at a time: what an action sets moving is seen moving at the
// display's pace, and the window takes its next input once that is over,
// as the next command waits for it.
//
// The terminal keeps working meanwhile: lines on `terminal` are commands,
// answered with the screen as text (TerminalLoop::answer), and a paste
// there is typed as at the terminal alone (TerminalLoop::answerPaste); the
// end of that input leaves the window open. What the window's own input changes on the
// screen is printed there too, once that input pauses (kQuietSeconds
// without an event and no button held): a word typed or a list scrolled
// prints one screen, not one a key or a wheel step. With a script instead (runScript), its
// commands run as they do without a window, each settling shown in real
// time; the window then takes no input but its close button, which stops
// the script as `quit` would, with ScriptRunner::kStopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Apps/quillbox/DeviceSettings.h"
#include "Apps/quillbox/HostSession.h"
#include "Apps/quillbox/LineEditor.h"
#include "Apps/quillbox/WindowSelection.h"
#include "Platform/Display/Window.h"

namespace quillbox {

class WindowLoop {
 public:
  static constexpr double kFramesPerSecond = 60;
  static constexpr double kQuietSeconds = 0.3;

  WindowLoop(display::Window& window, HostSession& session, std::ostream& out);
  ~WindowLoop();
  WindowLoop(const WindowLoop&) = delete;
  WindowLoop& operator=(const WindowLoop&) = delete;

  // A person at the window and at the terminal (file descriptor
  // `terminal`, read as the terminal's own loop reads it: a prompt, lines
  // of any length and pastes at a terminal; lines from a pipe), until
  // `quit` or the close button; the app has then ended.
  void runForPerson(int terminal);
  // The script's status (ScriptRunner::run); the app has ended.
  int runScript(std::istream& script, const std::string& name);

 private:
  void pace(double seconds);
  void followRealTime();
  void present(bool always);
  // The display's events: those taken while an action settled, then what
  // comes within `wait`.
  std::vector<display::Event> takeEvents(double wait);
  // False for the close button.
  bool handle(const display::Event& event);
  void act(const std::function<bool()>& action);
  // An event of the window while the device is locked: it reaches nothing
  // of the app, and a click, a key or a paste is answered with why.
  void refuseWhileLocked(const display::Event& event);
  // A touch that begins on the notification banner or on a kept
  // notification's card, to its end; false for any other.
  bool touchNotification(const display::Event& event);
  // While the device's settings are in front, or a touch on them has not
  // ended: a click on them or Escape; false otherwise.
  bool touchDeviceSettings(const display::Event& event);
  // Ctrl+V: the desktop's clipboard text into the focused input, or why
  // not (a text larger than a note holds, a program that stopped
  // answering).
  void paste();
  // What the app put on its pasteboard since the last call, onto the
  // desktop's clipboard (at every frame).
  void copyToDesktop();
  // False once a line was `quit`.
  bool readTerminal();
  void printArrivals();
  // The screen as text, when the window's input changed it since the
  // screen was last printed and that input has paused.
  void printChangedScreen();

  display::Window& window_;
  HostSession& session_;
  std::ostream& out_;
  bool followsRealTime_ = false;
  std::chrono::steady_clock::time_point clockSynced_;
  uint64_t presentedWork_ = 0;
  bool changed_ = true;
  // The last picture showed an animation on its way.
  bool inMotion_ = false;
  // The terminal's input, until it ends.
  std::optional<LineEditor> lines_;
  // What the terminal last showed of the screen, and the window's input
  // not yet followed by a printed screen.
  std::string printedScreen_;
  bool windowInput_ = false;
  bool buttonHeld_ = false;
  // The system's prompt as last shown, and a touch that began on it.
  bool presentedPrompt_ = false;
  bool promptTouch_ = false;
  // The banner as last shown, and a touch that began on it (no `kept`) or
  // on a kept notification's card: where, and whether the device was
  // locked then.
  uint64_t presentedBanner_ = 0;
  // The lock screen's time and date as last shown (empty: not locked).
  std::string presentedLockScreen_;
  struct NotificationTouch {
    cg::Point start;
    bool locked = false;
    std::optional<un::Notification> kept;
  };
  std::optional<NotificationTouch> notificationTouch_;
  // The device's settings as last shown, and what a touch began on there.
  uint64_t presentedSettings_ = 0;
  bool settingsTouch_ = false;
  std::optional<DeviceSettings::Target> settingsTarget_;
  // The pasteboard's change count as last put on the clipboard, and a
  // paste under way (what it puts there is the clipboard's already).
  int copiedChanges_ = 0;
  // The pasteboard's change the desktop's clipboard took (-1: none): while
  // it still holds it, a paste takes the pasteboard's own copy, which
  // keeps a note's look and pictures.
  int onDesktop_ = -1;
  bool pasting_ = false;
  // A drag or double-click selecting text.
  WindowSelection selection_;
  std::vector<display::Event> waiting_;
  std::chrono::steady_clock::time_point lastWindowEvent_;
};

}  // namespace quillbox
