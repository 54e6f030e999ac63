#include "Apps/quillbox/WindowLoop.h"

#include <algorithm>
#include <optional>

#include "Apps/quillbox/DeviceLockScreen.h"
#include "Apps/quillbox/DeviceSettings.h"
#include "Apps/quillbox/KeptNotifications.h"
#include "Apps/quillbox/KeypadKeys.h"
#include "Apps/quillbox/LinkOpening.h"
#include "Apps/quillbox/NotificationBanner.h"
#include "Apps/quillbox/QuitSignals.h"
#include "Apps/quillbox/ScreenShots.h"
#include "Apps/quillbox/ScriptRunner.h"
#include "Apps/quillbox/SystemPromptPanel.h"
#include "Apps/quillbox/TerminalLoop.h"
#include "Apps/quillbox/TextEntry.h"
#include "Notes/ActionHelper.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UIKit/HardwareKeyboard.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/LayerAnimation.h"
#include "Platform/UIKit/Pasteboard.h"
#include "Platform/UIKit/PhotoLibrary.h"
#include "Platform/UIKit/TouchInput.h"

namespace quillbox {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrame = 1 / WindowLoop::kFramesPerSecond;
// How far up a drag that began on a notification banner swipes it away.
constexpr double kBannerSwipe = 20;

double secondsSince(Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); }

ui::HardwareKeyboard::Arrow arrowFor(display::Key key) {
  switch (key) {
    case display::Key::Left: return ui::HardwareKeyboard::Arrow::Left;
    case display::Key::Right: return ui::HardwareKeyboard::Arrow::Right;
    case display::Key::Up: return ui::HardwareKeyboard::Arrow::Up;
    case display::Key::Home: return ui::HardwareKeyboard::Arrow::Home;
    case display::Key::End: return ui::HardwareKeyboard::Arrow::End;
    default: return ui::HardwareKeyboard::Arrow::Down;
  }
}

}  // namespace

WindowLoop::WindowLoop(display::Window& window, HostSession& session, std::ostream& out)
    : window_(window),
      session_(session),
      out_(out),
      clockSynced_(Clock::now()),
      copiedChanges_(ui::Pasteboard::general().changeCount()) {
  ui::Input::setSettlePace([this](double seconds) { pace(seconds); });
}

WindowLoop::~WindowLoop() { ui::Input::setSettlePace(nullptr); }

void WindowLoop::pace(double seconds) {
  auto& loop = dispatch::RunLoop::main();
  for (double left = seconds; left > 0;) {
    double step = std::min(left, kFrame);
    // Work other queues hand back meanwhile runs as it arrives, then the
    // clock moves on by the frame.
    auto start = Clock::now();
    loop.runUntil([&] { return secondsSince(start) >= step; }, step);
    loop.advanceClock(step);
    left -= step;
    present(false);
    // Taken from the display as they come, handled once this is over: a
    // double-click is told by the time between its clicks as they came.
    for (auto& event : window_.events(0)) waiting_.push_back(std::move(event));
  }
  clockSynced_ = Clock::now();
}

void WindowLoop::followRealTime() {
  if (!followsRealTime_) return;
  double elapsed = secondsSince(clockSynced_);
  clockSynced_ = Clock::now();
  dispatch::RunLoop::main().advanceClock(std::max(0.0, elapsed));
}

void WindowLoop::present(bool always) {
  // Frame by frame, also while an action settles: what it copied is on the
  // clipboard before its answer says so.
  copyToDesktop();
  NotificationBanner::update(window_.pointer());
  uint64_t work = dispatch::RunLoop::main().blocksRun();
  bool prompt = SystemPromptPanel::showing();
  uint64_t banner = NotificationBanner::changes();
  uint64_t settings = DeviceSettings::changes();
  // The lock screen's clock moves on a minute while nothing else changes.
  std::string lockScreen = DeviceLockScreen::showing() ? DeviceLockScreen::clockText() : std::string();
  if (!always && !changed_ && !inMotion_ && work == presentedWork_ && prompt == presentedPrompt_ &&
      banner == presentedBanner_ && settings == presentedSettings_ && lockScreen == presentedLockScreen_ &&
      !window_.needsPicture())
    return;
  presentedPrompt_ = prompt;
  presentedBanner_ = banner;
  presentedSettings_ = settings;
  presentedLockScreen_ = std::move(lockScreen);
  ui::takeMotionShown();  // what pictures drawn elsewhere showed
  if (auto picture = ScreenShots::picture()) window_.show(*picture);
  // A spinner that turns is drawn again at the next frame.
  inMotion_ = ui::takeMotionShown();
  presentedWork_ = dispatch::RunLoop::main().blocksRun();
  changed_ = false;
}

void WindowLoop::copyToDesktop() {
  auto& pasteboard = ui::Pasteboard::general();
  int changes = pasteboard.changeCount();
  if (changes == copiedChanges_ || pasting_) return;
  copiedChanges_ = changes;
  onDesktop_ = -1;
  std::string why;
  if (auto text = pasteboard.string()) {
    if (window_.copyText(*text, &why)) onDesktop_ = changes;
    else out_ << "The text is not on the desktop's clipboard: " << why << "\n" << std::flush;
  } else if (auto image = pasteboard.image()) {
    if (window_.copyPicture(image->pngData(), &why)) onDesktop_ = changes;
    else out_ << "The picture is not on the desktop's clipboard: " << why << "\n" << std::flush;
  }
}

std::vector<display::Event> WindowLoop::takeEvents(double wait) {
  std::vector<display::Event> events = std::move(waiting_);
  waiting_.clear();
  for (auto& event : window_.events(events.empty() ? wait : 0)) events.push_back(std::move(event));
  return events;
}

bool WindowLoop::touchNotification(const display::Event& e) {
  using Kind = display::Event::Kind;
  const bool locked = HostSession::deviceLocked();
  if (notificationTouch_ && notificationTouch_->locked != locked) {
    // The lock came or went under the finger: the touch ended with it.
    notificationTouch_.reset();
    return false;
  }
  if (!notificationTouch_) {
    if (e.kind != Kind::PointerDown) return false;
    if (NotificationBanner::contains(e.point)) notificationTouch_ = NotificationTouch{e.point, locked, std::nullopt};
    else if (auto kept = KeptNotifications::at(e.point)) notificationTouch_ = NotificationTouch{e.point, locked, kept};
    else return false;
    return true;
  }
  if (e.kind == Kind::PointerUp) {
    const NotificationTouch& touch = *notificationTouch_;
    if (!touch.kept) {
      // A tap opens it, a swipe up puts it away; a touch that slid off it
      // does neither.
      if (e.point.y < touch.start.y - kBannerSwipe) NotificationBanner::dismiss();
      else if (NotificationBanner::contains(e.point)) act([] { return NotificationBanner::open(); });
    } else if (auto kept = KeptNotifications::at(e.point);
               kept && kept->request.identifier == touch.kept->request.identifier) {
      act([&] {
        KeptNotifications::open(*kept);
        return true;
      });
    }
  }
  if (e.kind == Kind::PointerUp || e.kind == Kind::PointerLost) notificationTouch_.reset();
  return true;
}

bool WindowLoop::touchDeviceSettings(const display::Event& e) {
  using Kind = display::Event::Kind;
  if (!settingsTouch_ && !DeviceSettings::showing()) return false;
  if (e.kind == Kind::PointerDown) {
    settingsTouch_ = true;
    settingsTarget_ = DeviceSettings::at(e.point);
  } else if (e.kind == Kind::PointerUp || e.kind == Kind::PointerLost) {
    // A click lands where it began: a touch that slid off does nothing.
    auto target = std::exchange(settingsTarget_, std::nullopt);
    settingsTouch_ = false;
    if (e.kind == Kind::PointerUp && target && DeviceSettings::at(e.point) == target)
      act([&] {
        DeviceSettings::tap(*target);
        return true;
      });
  } else if (e.kind == Kind::Key && e.key == display::Key::Escape) {
    act([] {
      DeviceSettings::leave();
      return true;
    });
  }
  // A touch the app had before the settings came up ends with no effect,
  // at the first event over them, as behind the lock.
  if (buttonHeld_) {
    buttonHeld_ = false;
    ui::TouchInput::cancelled();
  }
  return true;
}

void WindowLoop::act(const std::function<bool()>& action) {
  HostSession::Result result = session_.act(action);
  if (!result.output.empty()) out_ << result.output << "\n" << std::flush;
}

bool WindowLoop::handle(const display::Event& e) {
  using Kind = display::Event::Kind;
  if (e.kind == Kind::Close) return false;
  changed_ = true;
  windowInput_ = true;
  lastWindowEvent_ = Clock::now();
  if (HostSession::deviceLocked()) {
    // Over the lock screen only the device's notifications take a touch.
    if (!touchNotification(e)) refuseWhileLocked(e);
    return true;
  }
  // The system's prompt lies over the app and takes every touch: a click
  // on one of its buttons answers it, Escape cancels it (or does not
  // allow).
  if (promptTouch_ || (SystemPromptPanel::showing() && e.kind == Kind::PointerDown)) {
    if (e.kind == Kind::PointerDown) promptTouch_ = true;
    if (e.kind == Kind::PointerUp || e.kind == Kind::PointerLost) {
      promptTouch_ = false;
      std::optional<SystemPromptPanel::Answer> answer;
      if (e.kind == Kind::PointerUp) answer = SystemPromptPanel::answerAt(e.point);
      if (answer) act([&] { return SystemPromptPanel::answer(*answer); });
    }
    return true;
  }
  if (SystemPromptPanel::showing() && e.kind != Kind::PointerMove) {
    if (e.kind == Kind::Key && e.key == display::Key::Escape)
      act([] { return SystemPromptPanel::answer(SystemPromptPanel::escapeAnswer()); });
    // A touch the app had before the prompt came up ends with no effect.
    if ((e.kind == Kind::PointerUp || e.kind == Kind::PointerLost) && buttonHeld_) {
      buttonHeld_ = false;
      ui::TouchInput::cancelled();
    }
    return true;
  }
  // The system's banner lies over the app, as the cards of what the device
  // keeps lie over the screen behind it, and they take the touches that
  // begin on them.
  if (touchNotification(e)) return true;
  if (touchDeviceSettings(e)) return true;
  if (selection_.handle(e)) {
    buttonHeld_ = e.kind == Kind::PointerDown || e.kind == Kind::PointerMove;
    return true;
  }
  switch (e.kind) {
    case Kind::PointerDown:
      buttonHeld_ = true;
      ui::TouchInput::began(e.point);
      break;
    case Kind::PointerMove:
      ui::TouchInput::moved(e.point);
      break;
    case Kind::PointerUp:
      buttonHeld_ = false;
      act([&] { return ui::TouchInput::ended(e.point); });
      break;
    case Kind::PointerLost:
      buttonHeld_ = false;
      ui::TouchInput::cancelled();
      break;
    case Kind::Wheel:
      ui::TouchInput::scroll(e.point, e.wheel);
      break;
    case Kind::Text:
      // The passcode keypad in front takes digits before any text input
      // behind it could.
      act([&] { return KeypadKeys::type(e.text) || ui::HardwareKeyboard::type(e.text); });
      break;
    case Kind::Paste:
      paste();
      break;
    case Kind::Key:
      switch (e.key) {
        // An alert or sheet in front takes Return and Escape as a desktop's
        // dialogs do: its default action, its cancel action.
        case display::Key::Return:
          act([] { return ui::Input::pressDefaultAction() || ui::HardwareKeyboard::enter(); });
          break;
        case display::Key::Backspace:
          act([] { return KeypadKeys::backspace() || ui::HardwareKeyboard::backspace(); });
          break;
        case display::Key::Escape: act([] { return ui::Input::pressCancelAction() || ui::Input::goBack(); }); break;
        case display::Key::Tab:
        case display::Key::BackTab:
          act([&] { return ui::HardwareKeyboard::tab(e.key == display::Key::BackTab); });
          break;
        case display::Key::Bold: act([] { return ui::HardwareKeyboard::style(ui::HardwareKeyboard::Style::Bold); }); break;
        case display::Key::Italic:
          act([] { return ui::HardwareKeyboard::style(ui::HardwareKeyboard::Style::Italic); });
          break;
        case display::Key::Underline:
          act([] { return ui::HardwareKeyboard::style(ui::HardwareKeyboard::Style::Underline); });
          break;
        case display::Key::SelectAll: act([] { return ui::HardwareKeyboard::selectAll(); }); break;
        case display::Key::Copy: act([] { return ui::HardwareKeyboard::copy(); }); break;
        case display::Key::Cut: act([] { return ui::HardwareKeyboard::cut(); }); break;
        case display::Key::Undo: act([] { return ui::HardwareKeyboard::undo(); }); break;
        case display::Key::Redo: act([] { return ui::HardwareKeyboard::redo(); }); break;
        default: act([&] { return ui::HardwareKeyboard::arrow(arrowFor(e.key), e.shift); }); break;
      }
      break;
    case Kind::Close:
      break;
  }
  return true;
}

void WindowLoop::refuseWhileLocked(const display::Event& e) {
  using Kind = display::Event::Kind;
  // A touch the app had before the lock ends with no effect, at the first
  // event behind the lock: a move or a key before the release would
  // otherwise leave it held, its long press and preview still to come.
  if (buttonHeld_) ui::TouchInput::cancelled();
  buttonHeld_ = false;
  promptTouch_ = false;
  // Said once a click, key or paste, not at every move of the pointer.
  if (e.kind == Kind::PointerUp || e.kind == Kind::Key || e.kind == Kind::Text || e.kind == Kind::Paste)
    out_ << HostSession::kDeviceLocked << "\n" << std::flush;
}

void WindowLoop::paste() {
  using Status = display::X11Clipboard::Paste::Status;
  auto& pasteboard = ui::Pasteboard::general();
  // Other programs have the plain text of what was copied here; while the
  // desktop's clipboard still holds it, the app's own copy is pasted, with
  // the note's look and pictures. A copy made elsewhere since wins.
  if (onDesktop_ == pasteboard.changeCount() && window_.clipboardHoldsOwnCopy()) {
    act([] { return ui::HardwareKeyboard::paste(); });
    return;
  }
  // No more than a note holds, as Jotshare takes a text; a picture no
  // larger than the photo library opens.
  display::X11Clipboard::Paste pasted = window_.clipboardPaste(ActionHelper::kMaxTextLength, ui::PhotoLibrary::kMaxFileBytes);
  switch (pasted.status) {
    case Status::Nothing:
      return;
    case Status::Other:
      out_ << "Nothing was pasted: only a text or a picture (PNG) pastes.\n" << std::flush;
      return;
    case Status::TooLarge:
      if (pasted.picture) {
        out_ << "Nothing was pasted from the clipboard: too large a file to open.\n" << std::flush;
        return;
      }
      // The note says so as it does for a paste at the terminal.
      out_ << ActionHelper::tooLargeReason() << " Nothing was pasted.\n" << std::flush;
      act([] { return TextEntry::refuse(ActionHelper::tooLargeReason()); });
      return;
    case Status::NoAnswer:
      out_ << "Nothing was pasted: the program holding the clipboard stopped answering.\n" << std::flush;
      return;
    case Status::Text:
    case Status::Picture:
      break;
  }
  if (pasted.text.empty()) return;
  // What is pasted came from the desktop's clipboard: it is not sent back.
  // One change and one undo step, as a paste at the terminal.
  pasting_ = true;
  if (pasted.status == Status::Picture) {
    std::string why;
    ui::ImagePtr picture = ui::PhotoLibrary::decode(ns::Data(pasted.text.begin(), pasted.text.end()), &why);
    bool taken = false;
    if (picture) act([&] { return taken = ui::HardwareKeyboard::paste(picture); });
    if (!picture) out_ << "Nothing was pasted from the clipboard: " << why << ".\n" << std::flush;
    else if (!taken) out_ << "Nothing was pasted: a picture goes only into a note being edited.\n" << std::flush;
  } else {
    act([&] { return TextEntry::paste(pasted.text); });
  }
  pasting_ = false;
  copiedChanges_ = pasteboard.changeCount();
}

bool WindowLoop::readTerminal() {
  while (lines_) {
    std::optional<LineEditor::Input> in = lines_->ready();
    if (!in) break;
    if (in->kind == LineEditor::Input::Kind::End) {
      // The end of the terminal's input: the window goes on.
      lines_.reset();
      break;
    }
    changed_ = true;
    if (in->kind == LineEditor::Input::Kind::Paste) {
      TerminalLoop::answerPaste(in->text, out_, session_);
    } else if (TerminalLoop::answer(in->text, out_, session_)) {
      return false;
    }
    printedScreen_ = HostSession::screen();
  }
  return true;
}

void WindowLoop::printArrivals() {
  if (std::string arrived = session_.arrivedReminders(); !arrived.empty()) out_ << arrived << "\n" << std::flush;
  // A link's answer that came after its action stopped waiting for it.
  if (std::string opened = LinkOpening::takeLines(); !opened.empty()) out_ << opened << "\n" << std::flush;
}

void WindowLoop::printChangedScreen() {
  if (!windowInput_ || buttonHeld_ || secondsSince(lastWindowEvent_) < kQuietSeconds) return;
  windowInput_ = false;
  std::string shown = HostSession::screen();
  if (shown == printedScreen_) return;
  printedScreen_ = shown;
  // A prompt waiting for a command gets the screen on a line of its own,
  // and comes again under it.
  bool prompting = lines_ && lines_->editing();
  out_ << (prompting ? "\n" : "") << shown << std::flush;
  if (prompting) lines_->showAgain();
}

void WindowLoop::runForPerson(int terminal) {
  followsRealTime_ = true;
  clockSynced_ = Clock::now();
  printedScreen_ = HostSession::screen();
  out_ << printedScreen_;
  printArrivals();  // what was missed while the app was not running
  out_ << "(help lists the commands)\n" << std::flush;
  // Read as the terminal's own loop reads it: lines of any length, pastes.
  lines_.emplace(terminal, "> ");
  lines_->setTypedElsewhere(HostSession::takesPastes);
  present(true);
  auto nextFrame = Clock::now();
  while (true) {
    double wait = std::max(0.0, std::chrono::duration<double>(nextFrame - Clock::now()).count());
    for (const auto& event : takeEvents(wait)) {
      if (!handle(event)) {
        // The close button is `quit`: one refused for unsaved changes keeps
        // the window, and says why, until it is closed again.
        HostSession::Result result = session_.run("quit");
        if (result.quit) return;
        out_ << result.output << "\n" << std::flush;
        continue;
      }
    }
    if (QuitSignals::pending()) return;  // main quits as the signal asks
    if (Clock::now() < nextFrame) continue;
    followRealTime();
    if (!readTerminal()) return;
    printArrivals();
    printChangedScreen();
    present(false);
    nextFrame = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrame));
  }
}

int WindowLoop::runScript(std::istream& script, const std::string& name) {
  followsRealTime_ = false;
  present(true);
  bool closed = false;
  return ScriptRunner::run(script, name, session_, out_, [&] {
    present(false);
    for (const auto& event : takeEvents(0)) closed = closed || event.kind == display::Event::Kind::Close;
    return closed ? std::string("the window was closed") : std::string();
  });
}

}  // namespace quillbox
