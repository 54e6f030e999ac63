#include "Apps/quillbox/KeypadKeys.h"

#include <algorithm>

#include "Notes/NTLocalized.h"
#include "Notes/QBPinNumPadView.h"
#include "Notes/QBPinView.h"
#include "Platform/UIKit/Input.h"

namespace quillbox {

namespace {

// The passcode entry a digit's key in front belongs to, or null: the
// frontmost view showing "0" must be a key of a keypad.
QBPinView* frontEntry() {
  ui::View* zero = ui::Input::find("0");
  bool onKeypad = false;
  for (ui::View* v = zero; v; v = v->superview()) {
    onKeypad = onKeypad || dynamic_cast<QBPinNumPadView*>(v);
    if (auto* entry = dynamic_cast<QBPinView*>(v)) return onKeypad ? entry : nullptr;
  }
  return nullptr;
}

}  // namespace

bool KeypadKeys::inFront() { return frontEntry() != nullptr; }

bool KeypadKeys::type(const std::string& text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  QBPinView* entry = frontEntry();
  if (!entry) return false;
  auto keys = entry->numPadView().buttons();
  for (char digit : text) {
    size_t index = size_t(digit - '0');
    if (index >= keys.size() || !keys[index]) return false;
    ui::Input::tapView(*keys[index]);
  }
  return true;
}

bool KeypadKeys::backspace() {
  QBPinView* entry = frontEntry();
  if (!entry) return false;
  ui::Button& bottom = entry->bottomButton();
  // The same key cancels or asks the question while nothing is entered.
  if (bottom.isHidden() || bottom.currentTitle() != NTLocalized("Delete")) return false;
  return ui::Input::tapView(bottom);
}

}  // namespace quillbox
