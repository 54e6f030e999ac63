/*
 * Tracks whether the on-screen keyboard is up and where it lies, and announces changes through the
 * default notification center. A change of first responder drives it: the old frame is taken, the
 * shared state updated, then the notifications go out with both frames. Because the state changes
 * before the first post, an observer asking for the frame gets the new one.
 */
#include "Platform/UIKit/Keyboard.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/DeviceInfo.h"
#include "Platform/UIKit/GeometryValue.h"
#include "Platform/UIKit/Responder.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/View.h"

namespace ui {

Keyboard& Keyboard::shared() {
  static Keyboard keyboard;
  return keyboard;
}

double Keyboard::coveredHeight(const ns::Notification& notification) {
  if (notification.name() != kKeyboardWillShowNotification) return 0;
  return rectValue(notification.userInfo().find(kKeyboardFrameEndUserInfoKey)).height();
}

Rect Keyboard::frame() const {
  // frame_ keeps its last shown value after hiding, so it counts only while visible_ is true.
  if (visible_) return frame_;
  Rect screen = Screen::main().bounds();
  return Rect(0, screen.maxY(), screen.width(), 0);
}

double Keyboard::keysHeight() { return DeviceInfo::current().isPad() ? 398 : 291; }

Rect Keyboard::shownFrame(Responder* responder) const {
  Rect screen = Screen::main().bounds();
  double height = keysHeight();
  // With a 44-point accessory on a phone, the height is 291 + 44 = 335.
  if (auto accessory = responder->inputAccessoryView()) height += accessory->bounds().height();
  return Rect(0, screen.maxY() - height, screen.width(), height);
}

void Keyboard::post(const char* name, const Rect& begin, const Rect& end) {
  ns::Dictionary info{{kKeyboardFrameBeginUserInfoKey, valueWithRect(begin)},
                      {kKeyboardFrameEndUserInfoKey, valueWithRect(end)},
                      {kKeyboardAnimationDurationUserInfoKey, kAnimationDuration},
                      {kKeyboardAnimationCurveUserInfoKey, 7}};
  ns::NotificationCenter::defaultCenter().post(name, nullptr, std::move(info));
}

void Keyboard::responderChanged(Responder* previous, Responder* next) {
  (void)previous;
  bool wants = next && next->wantsKeyboard();
  // Must be read before visible_ and frame_ change, or begin would equal end.
  Rect begin = frame();
  if (wants) {
    Rect end = shownFrame(next);
    bool wasVisible = visible_;
    visible_ = true;
    frame_ = end;
    post(kKeyboardWillChangeFrameNotification, begin, end);
    // Moving between inputs posts only the change-frame pair, even when the frame stays the same.
    if (!wasVisible) post(kKeyboardWillShowNotification, begin, end);
    post(kKeyboardDidChangeFrameNotification, begin, end);
    if (!wasVisible) post(kKeyboardDidShowNotification, begin, end);
  } else if (visible_) {
    visible_ = false;
    // With visible_ already false, this is the zero-height strip at the screen's bottom edge.
    Rect end = frame();
    post(kKeyboardWillChangeFrameNotification, begin, end);
    post(kKeyboardWillHideNotification, begin, end);
    post(kKeyboardDidChangeFrameNotification, begin, end);
    post(kKeyboardDidHideNotification, begin, end);
  }
}

}  // namespace ui
