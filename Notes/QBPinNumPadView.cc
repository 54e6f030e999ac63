/*
 * Creates ten keys in four row views and turns their taps into calls on a weakly held delegate.
 * setupViews() is the single place where keys are made, and it runs from make() and again when the
 * letters are shown or hidden. Layout, colouring and the text form work from the rows as they
 * stand, so they need no change after a rebuild. Sizes follow from the key diameter and the two
 * gaps chosen in the constructor.
 */
#include "Notes/QBPinNumPadView.h"

#include <algorithm>

#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/DeviceInfo.h"

namespace {

constexpr int kRows = 4;
constexpr int kColumns = 3;

// The space for the key 1 reserves a letters line, which keeps its digit level with 2 and 3.
const char* const kLetters[3][3] = {
    {" ", "ABC", "DEF"},
    {"GHI", "JKL", "MNO"},
    {"PQRS", "TUV", "WXYZ"},
};

}  // namespace

std::shared_ptr<QBPinNumPadView> QBPinNumPadView::make(std::weak_ptr<QBPinNumPadViewDelegate> delegate) {
  auto view = std::make_shared<QBPinNumPadView>();
  view->setDelegate(std::move(delegate));
  // Cannot move into the constructor: setupViews() calls shared_from_this(), which needs an owning
  // shared_ptr.
  view->setupViews();
  return view;
}

QBPinNumPadView::QBPinNumPadView() {
  bool pad = ui::DeviceInfo::current().isPad();
  hPadding_ = pad ? 24 : 20;
  vPadding_ = pad ? 19 : 13;
}

std::optional<std::string> QBPinNumPadView::lettersForRow(int row, int column) const {
  // The table has three rows, so the fourth row must be turned away before the lookup.
  if (hideLetters_ || row < 0 || row >= 3 || column < 0 || column >= kColumns) return std::nullopt;
  return kLetters[row][column];
}

void QBPinNumPadView::setHideLetters(bool hide) {
  if (hide == hideLetters_) return;
  hideLetters_ = hide;
  setupViews();
}

void QBPinNumPadView::setupViews() {
  // Goes through a copy, because removing a view changes the list of subviews being walked.
  for (const auto& view : std::vector<std::shared_ptr<ui::View>>(subviews())) view->removeFromSuperview();
  rows_.clear();
  // The view owns its keys through the rows, so a strong capture in their actions would form a
  // cycle and keep the keypad alive.
  std::weak_ptr<QBPinNumPadView> weak = std::static_pointer_cast<QBPinNumPadView>(shared_from_this());
  for (int row = 0; row < kRows; ++row) {
    auto rowView = std::make_shared<ui::View>();
    rowView->setBackgroundColor(ui::Color::clear());
    int columns = row < 3 ? kColumns : 1;
    for (int column = 0; column < columns; ++column) {
      // Row 1, column 2 gives 1 * 3 + 2 + 1 = 6.
      unsigned number = row < 3 ? unsigned(row * 3 + column + 1) : 0;
      auto button = QBPinNumButton::make(number, lettersForRow(row, row < 3 ? column : 1));
      // New keys start without the keypad's colour, so a rebuild has to hand it on again.
      button->setBackgroundColor(backgroundColor());
      button->addTarget(
          this,
          [weak](ui::Control& c) {
            if (auto self = weak.lock()) self->numberButtonTapped(static_cast<QBPinNumButton&>(c));
          },
          ui::kControlEventTouchUpInside);
      rowView->addSubview(button);
    }
    addSubview(rowView);
    rows_.push_back(rowView);
  }
  setNeedsLayout();
  layoutIfNeeded();
}

std::vector<QBPinNumButton*> QBPinNumPadView::buttons() const {
  // Indexed by digit, with null where no key exists yet. The pointers do not own the keys and
  // should not be kept across setupViews().
  std::vector<QBPinNumButton*> keys(10, nullptr);
  for (const auto& row : rows_) {
    for (const auto& view : row->subviews()) {
      if (auto* key = dynamic_cast<QBPinNumButton*>(view.get())) keys[key->number()] = key;
    }
  }
  return keys;
}

ui::Size QBPinNumPadView::intrinsicContentSize() const {
  double d = QBPinNumButton::diameter();
  // On a phone this is 3 * 75 + 2 * 20 = 265 by 4 * 75 + 3 * 13 = 339 points.
  return {3 * d + 2 * hPadding_, 4 * d + 3 * vPadding_};
}

void QBPinNumPadView::layoutSubviews() {
  double d = QBPinNumButton::diameter();
  double y = 0;
  for (const auto& row : rows_) {
    const auto& keys = row->subviews();
    double width = keys.size() * d + (keys.empty() ? 0 : (keys.size() - 1) * hPadding_);
    // Centring the row puts the lone 0 under the middle column: in a width of 265 it starts at
    // (265 - 75) / 2 = 95, which is also 75 + 20.
    row->setFrame(ui::Rect((bounds().width() - width) / 2, y, width, d));
    double x = 0;
    for (const auto& key : keys) {
      key->setFrame(ui::Rect(x, 0, d, d));
      x += d + hPadding_;
    }
    y += d + vPadding_;
  }
}

void QBPinNumPadView::setBackgroundColor(ui::ColorPtr color) {
  ui::View::setBackgroundColor(color);
  for (auto* key : buttons()) {
    if (key) key->setBackgroundColor(color);
  }
}

void QBPinNumPadView::numberButtonTapped(QBPinNumButton& button) {
  if (auto delegate = delegate_.lock()) delegate->pinNumPadViewNumberTapped(*this, button.number());
}

std::string QBPinNumPadView::screenText() const {
  // Columns as wide as their widest key, the 0 under the middle column.
  auto keys = buttons();
  std::string texts[10];
  size_t width = 0;
  for (unsigned n = 0; n < 10; ++n) {
    if (keys[n]) texts[n] = keys[n]->screenText();
    width = std::max(width, texts[n].size());
  }
  // Pads to the common width. With "[7 PQRS]" as the widest key that is 8 characters, so "[1]"
  // gets five spaces.
  auto cell = [&](const std::string& text) { return text + std::string(width - text.size(), ' '); };
  std::string out;
  for (int row = 0; row < 3; ++row) {
    std::string line;
    for (int column = 0; column < kColumns; ++column) line += (column ? " " : "") + cell(texts[row * 3 + column + 1]);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  // One column and its separator come before the 0, 8 + 1 = 9 spaces in that case.
  return out + std::string(width + 1, ' ') + texts[0];
}

const bool QBPinNumPadView::runtimeClass_ = rt::registerClassMembers<QBPinNumPadView>(
    {rt::objectMember("delegate_", &QBPinNumPadView::delegate_)});
