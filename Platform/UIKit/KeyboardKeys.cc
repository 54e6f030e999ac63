/*
 * Lays out, paints and answers presses on a grid of keys ten units wide, sized from the shared
 * keyboard's frame. shown() brings the layout up to date, and keys_ then serves both drawing and
 * hit testing, so a key is pressed where it is painted. A tap runs through keyAt() to either the
 * shift flag or HardwareKeyboard. Until a layout has run, keys_ is empty: no point hits a key and
 * the painted panel has no height.
 */
#include "Platform/UIKit/KeyboardKeys.h"

#include <algorithm>

#include "Platform/Graphics/Path.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/DrawingKit.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/HardwareKeyboard.h"
#include "Platform/UIKit/Keyboard.h"

namespace ui {

namespace {

// Must match the row indices 0 to 4 used in layOut(), which divides the keys' height by it.
constexpr int kRows = 5;
// Between keys, and each key's rounded corners.
constexpr double kGap = 6;
constexpr double kCornerRadius = 5;

// performTap() types this same string, so a letter comes out in the case its key shows; the space
// key is the exception handled there.
std::string shownTitle(const KeyboardKeysView::Key& key, bool shifted) {
  switch (key.kind) {
    case KeyboardKeysView::KeyKind::Shift: return "\u21e7";
    case KeyboardKeysView::KeyKind::Delete: return "\u232b";
    case KeyboardKeysView::KeyKind::Return: return "return";
    case KeyboardKeysView::KeyKind::Character: break;
  }
  if (key.text == " ") return "space";
  // Only a single ASCII letter changes with shift; digits, comma and full stop stay as they are.
  if (shifted && key.text.size() == 1 && key.text[0] >= 'a' && key.text[0] <= 'z')
    return std::string(1, char(key.text[0] - 'a' + 'A'));
  return key.text;
}

}  // namespace

std::shared_ptr<KeyboardKeysView> KeyboardKeysView::shown() {
  Keyboard& keyboard = Keyboard::shared();
  if (!keyboard.isVisible()) return nullptr;
  // One view serves every call, so a pending shift survives from one call to the next.
  static std::shared_ptr<KeyboardKeysView> view = std::make_shared<KeyboardKeysView>();
  Rect frame = keyboard.frame();
  view->setFrame(Rect(0, 0, frame.width(), frame.height()));
  // Capping the height at the frame's keeps the first row from starting above the view.
  view->layOut(frame.size, std::min(frame.height(), Keyboard::keysHeight()));
  return view;
}

void KeyboardKeysView::layOut(Size size, double keysHeight) {
  // The initial size of -1 by -1 makes the first real size lay out. Laying out again invalidates
  // pointers got from keyAt().
  if (size == laidOutFor_) return;
  laidOutFor_ = size;
  keys_.clear();
  // A 320 by 260 view with 200 of keys gives a unit of 32, rows of 40 and a top of 60.
  const double unit = size.width / 10, rowHeight = keysHeight / kRows, top = size.height - keysHeight;
  // Each row: its keys and their widths in units, from `x` units in.
  auto row = [&](int index, double x, const std::vector<std::pair<Key, double>>& keys) {
    for (const auto& [key, width] : keys) {
      Key placed = key;
      // With those sizes the first key is at x 3, y 66, 26 wide and 31 high: 6 between neighbours,
      // 9 between rows.
      placed.frame = Rect(x * unit + kGap / 2, top + index * rowHeight + kGap, width * unit - kGap, rowHeight - 1.5 * kGap);
      keys_.push_back(placed);
      x += width;
    }
  };
  auto letters = [](const std::string& chars) {
    std::vector<std::pair<Key, double>> keys;
    for (char c : chars) keys.push_back({Key{std::string(1, c), KeyKind::Character, {}}, 1});
    return keys;
  };
  row(0, 0, letters("1234567890"));
  row(1, 0, letters("qwertyuiop"));
  // Nine keys after half a unit leave half a unit at the right, centring the row.
  row(2, 0.5, letters("asdfghjkl"));
  auto third = letters("zxcvbnm");
  third.insert(third.begin(), {Key{"", KeyKind::Shift, {}}, 1.5});
  third.push_back({Key{"", KeyKind::Delete, {}}, 1.5});
  row(3, 0, third);
  // The widths add up to the ten units: 1.5 + 5 + 1.5 + 2.
  row(4, 0, {{Key{",", KeyKind::Character, {}}, 1.5},
             {Key{" ", KeyKind::Character, {}}, 5},
             {Key{".", KeyKind::Character, {}}, 1.5},
             {Key{"", KeyKind::Return, {}}, 2}});
}

// Growing each frame by its gaps restores its full grid cell, so the cells of a row touch. Null
// remains for the bar's room above and the half units beside the second letter row.
const KeyboardKeysView::Key* KeyboardKeysView::keyAt(Point p) const {
  for (const Key& key : keys_) {
    // The gaps belong to the nearest key, as a finger expects.
    Rect area(key.frame.minX() - kGap / 2, key.frame.minY() - kGap, key.frame.width() + kGap,
              key.frame.height() + 1.5 * kGap);
    if (area.contains(p)) return &key;
  }
  return nullptr;
}

View* KeyboardKeysView::hitTest(Point p) { return keyAt(p) ? this : nullptr; }

bool KeyboardKeysView::performTap(Point location) {
  const Key* key = keyAt(location);
  if (!key) return false;
  switch (key->kind) {
    case KeyKind::Shift:
      shifted_ = !shifted_;
      setNeedsDisplay();
      return true;
    case KeyKind::Delete: return HardwareKeyboard::backspace();
    case KeyKind::Return: return HardwareKeyboard::enter();
    case KeyKind::Character: break;
  }
  // Read before shift is cleared below, or the capital would be lost.
  std::string text = shownTitle(*key, shifted_);
  // The space key's title is the word "space", which must not be typed.
  if (key->text == " ") text = " ";
  // Shift lasts for one character key; delete and return leave it set.
  shifted_ = false;
  setNeedsDisplay();
  return HardwareKeyboard::type(text);
}

void KeyboardKeysView::drawRect(const Rect&) {
  cg::ImageContext& context = drawing::current();
  const Rect bounds = this->bounds();
  // The first key belongs to the top row, so taking its gap off gives the panel's upper edge.
  const double keysTop = keys_.empty() ? bounds.maxY() : keys_.front().frame.minY() - kGap;
  // The light keyboard's colours: its panel, its letter keys, its others.
  static const auto panel = Color::withRGBA(209 / 255.0, 212 / 255.0, 217 / 255.0);
  static const auto others = Color::withRGBA(171 / 255.0, 176 / 255.0, 186 / 255.0);
  drawing::fill(context, *panel, Rect(bounds.minX(), keysTop, bounds.width(), bounds.maxY() - keysTop));
  const double rowHeight = keys_.empty() ? 0 : keys_.front().frame.height();
  // A key 31 high gives letters of 15.5 and words of 10.85.
  const auto letterFont = Font::systemFont(std::clamp(rowHeight * 0.5, 12.0, 26.0));
  const auto wordFont = Font::systemFont(std::clamp(rowHeight * 0.35, 10.0, 18.0));
  for (const Key& key : keys_) {
    bool plain = key.kind == KeyKind::Character || (key.kind == KeyKind::Shift && shifted_);
    drawing::fill(context, plain ? *Color::white() : *others, cg::Path::roundedRect(key.frame, kCornerRadius));
    std::string title = shownTitle(key, shifted_);
    // The size is in bytes; "space" and "return" are the titles that take the smaller font.
    bool word = title.size() > 3 && key.kind != KeyKind::Shift && key.kind != KeyKind::Delete;
    drawing::drawLine(context, title, word ? *wordFont : *letterFont, *Color::black(), key.frame, TextAlignment::Center);
  }
}

}  // namespace ui
