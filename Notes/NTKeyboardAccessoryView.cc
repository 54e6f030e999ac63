#include "Notes/NTKeyboardAccessoryView.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numeric>

#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/SystemColors.h"
#include "Platform/UIKit/TextDrawing.h"

namespace {
// The keys' titles at one size: the largest up to the system keys' 15
// points at which every title fits with this much room around it.
constexpr double kTitleSize = 15, kSmallestGap = 8;
}  // namespace

NTKeyboardAccessoryView::NTKeyboardAccessoryView(const Actions& actions) {
  double width = ui::Screen::main().bounds().width();
  setFrame(ui::Rect(0, 0, width, kHeight));
  setAutoresizingMask(ui::kAutoresizingFlexibleWidth);
  setClipsToBounds(true);
  struct Key {
    const char* title;
    std::function<void()> action;
    std::shared_ptr<ui::Button>* button;
    bool styleKey = false;  // shows its letter, the image of its name
  };
  // The row's eight keys, then the collapse key at the right end.
  const Key keys[] = {
      {"Undo", actions.undo, &undo_},          {"Redo", actions.redo, &redo_},
      {"Bold", actions.bold, &bold_, true},    {"Italic", actions.italic, &italic_, true},
      {"Underline", actions.underline, &underline_, true}, {"Photo", actions.camera, &camera_},
      {"Left", actions.left, &left_},          {"Right", actions.right, &right_},
      {"Collapse", actions.collapse, &collapse_},
  };
  constexpr size_t kKeys = std::size(keys);
  // The style keys show a letter drawn in its style (B, I, U), which the
  // editor tints while that style is on; they keep their titles as their
  // names. Without the image a key shows its title.
  std::array<ui::ImagePtr, kKeys> letters{};
  for (size_t i = 0; i < kKeys; ++i)
    if (keys[i].styleKey) letters[i] = ui::Image::named(keys[i].title);
  // Each key is as wide as its title (or letter) and an even share of the
  // room left: a long title takes more of the row than a short one
  // instead of being drawn smaller than the others.
  auto titleWidths = [&](const ui::Font& font) {
    std::array<double, kKeys> widths{};
    for (size_t i = 0; i < kKeys; ++i)
      widths[i] = letters[i] ? std::ceil(letters[i]->size().width) : std::ceil(ui::sizeOfText(keys[i].title, font).width);
    return widths;
  };
  auto sum = [](const std::array<double, kKeys>& widths) { return std::accumulate(widths.begin(), widths.end(), 0.0); };
  double size = kTitleSize;
  double room = width - kSmallestGap * kKeys;
  if (double needed = sum(titleWidths(*ui::Font::systemFont(size))); needed > room)
    size = std::floor(size * room / needed * 2) / 2;
  titleFont_ = ui::Font::systemFont(size);
  std::array<double, kKeys> widths = titleWidths(*titleFont_);
  double share = std::max(0.0, width - sum(widths)) / kKeys;
  double collapseWidth = widths[kKeys - 1] + share;

  toolbar_ = ui::View::make(ui::Rect(0, 0, width - collapseWidth, kHeight));
  toolbar_->setBackgroundColor(ui::Color::withWhite(0.97));
  addSubview(toolbar_);
  double x = 0;
  for (size_t i = 0; i + 1 < kKeys; ++i) {
    *keys[i].button = key(keys[i].title, keys[i].action, x, widths[i] + share);
    if (letters[i]) {
      (*keys[i].button)->setTitle("");
      (*keys[i].button)->setAccessibilityLabel(keys[i].title);
      (*keys[i].button)->setImage(letters[i]);
    }
    toolbar_->addSubview(*keys[i].button);
    x += widths[i] + share;
  }
  collapse_ = key("Collapse", actions.collapse, width - collapseWidth, collapseWidth);
  collapse_->setBackgroundColor(ui::Color::withWhite(0.97));
  addSubview(collapse_);
}

std::shared_ptr<ui::Button> NTKeyboardAccessoryView::key(const std::string& title, std::function<void()> action,
                                                         double x, double width) {
  auto button = ui::Button::withType(ui::ButtonType::System);
  button->setTitle(title);
  button->titleLabel().setFont(titleFont_);
  button->setAccessibilityIdentifier(title);
  button->setFrame(ui::Rect(x, 0, width, kHeight));
  button->addTarget(this, [action](ui::Control&) {
    if (action) action();
  }, ui::kControlEventTouchUpInside);
  return button;
}

const bool NTKeyboardAccessoryView::runtimeClass_ = rt::registerClassMembers<NTKeyboardAccessoryView>(
    {rt::objectMember("titleFont_", &NTKeyboardAccessoryView::titleFont_),
     rt::objectMember("toolbar_", &NTKeyboardAccessoryView::toolbar_),
     rt::objectMember("undo_", &NTKeyboardAccessoryView::undo_),
     rt::objectMember("redo_", &NTKeyboardAccessoryView::redo_),
     rt::objectMember("bold_", &NTKeyboardAccessoryView::bold_),
     rt::objectMember("italic_", &NTKeyboardAccessoryView::italic_),
     rt::objectMember("underline_", &NTKeyboardAccessoryView::underline_),
     rt::objectMember("camera_", &NTKeyboardAccessoryView::camera_),
     rt::objectMember("left_", &NTKeyboardAccessoryView::left_),
     rt::objectMember("right_", &NTKeyboardAccessoryView::right_),
     rt::objectMember("collapse_", &NTKeyboardAccessoryView::collapse_)});
