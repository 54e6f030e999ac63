/*
 * Keeps titles, colours and images in maps keyed by control state and shows the entries for the
 * current state in an internal label and image view. The setters for these maps and for the state
 * end in refresh, which resolves the current entries, hands them to the two views and asks for
 * layout; layoutSubviews then measures and places them. Size, printed name and text matching use
 * the same lookups, so they follow the state too.
 */
#include "Platform/UIKit/Button.h"

#include <algorithm>
#include <cmath>

#include "Platform/UIKit/ImageView.h"
#include "Platform/UIKit/Label.h"

namespace ui {

Button::Button(ButtonType type) : type_(type) {
  setOpaque(false);
  titleLabel_ = std::make_shared<Label>();
  titleLabel_->setFont(Font::systemFont(type == ButtonType::System ? 15 : 18));
  imageView_ = std::make_shared<ImageView>();
  // setTitle runs refresh, which uses both the label and the image view, so they have to exist by
  // now.
  if (type == ButtonType::ContactAdd) setTitle("+");
  if (type == ButtonType::DetailDisclosure || type == ButtonType::InfoLight || type == ButtonType::InfoDark)
    setAccessibilityLabel("More Info");
}

// Tries the exact state, then selected if that bit is set, then normal. A null entry counts as
// missing in the first two steps, so storing null for a state brings its fallback back. The result
// can still be null.
template <class T>
T Button::lookup(const std::map<uint32_t, T>& table, uint32_t state) const {
  auto it = table.find(state);
  if (it != table.end() && it->second) return it->second;
  // Selected and highlighted together fall back to selected.
  if (state & kControlStateSelected) {
    it = table.find(kControlStateSelected);
    if (it != table.end() && it->second) return it->second;
  }
  it = table.find(kControlStateNormal);
  return it == table.end() ? T() : it->second;
}

void Button::setTitle(const std::string& title, uint32_t state) {
  titles_[state] = title;
  refresh();
}

// The same order as lookup, with an empty string in the part of null: setting "" for the selected
// state shows the normal title again.
std::string Button::titleForState(uint32_t state) const {
  auto it = titles_.find(state);
  if (it != titles_.end() && !it->second.empty()) return it->second;
  if (state & kControlStateSelected) {
    it = titles_.find(kControlStateSelected);
    if (it != titles_.end() && !it->second.empty()) return it->second;
  }
  it = titles_.find(kControlStateNormal);
  return it == titles_.end() ? std::string() : it->second;
}

void Button::setAttributedTitle(std::shared_ptr<const ns::AttributedString> title, uint32_t state) {
  attributedTitles_[state] = std::move(title);
  refresh();
}

std::shared_ptr<const ns::AttributedString> Button::attributedTitleForState(uint32_t state) const {
  return lookup(attributedTitles_, state);
}

void Button::setTitleColor(ColorPtr color, uint32_t state) {
  titleColors_[state] = std::move(color);
  refresh();
}

ColorPtr Button::titleColorForState(uint32_t state) const {
  // A colour set for the normal state is found here first, so a button given a red normal title
  // stays red when disabled. The grey applies only when the lookup finds nothing.
  if (ColorPtr c = lookup(titleColors_, state)) return c;
  if (state & kControlStateDisabled) return Color::withWhite(0.5, 0.5);
  return type_ == ButtonType::Custom ? Color::white() : tintColor();
}

void Button::setImage(ImagePtr image, uint32_t state) {
  images_[state] = std::move(image);
  refresh();
}

ImagePtr Button::imageForState(uint32_t state) const { return lookup(images_, state); }

void Button::setBackgroundImage(ImagePtr image, uint32_t state) {
  backgrounds_[state] = std::move(image);
  refresh();
}

ImagePtr Button::backgroundImageForState(uint32_t state) const { return lookup(backgrounds_, state); }

Label& Button::titleLabel() { return *titleLabel_; }
ImageView& Button::imageView() { return *imageView_; }

void Button::setEnabled(bool e) {
  // The base class goes first in these three setters, because refresh reads state() and must see
  // the new flag.
  Control::setEnabled(e);
  refresh();
}
void Button::setSelected(bool s) {
  Control::setSelected(s);
  refresh();
}
void Button::setHighlighted(bool h) {
  Control::setHighlighted(h);
  refresh();
}

void Button::refresh() {
  uint32_t s = state();
  // An attributed title wins over a plain one, even when it is only the normal state's fallback
  // and the plain title was set for this very state. It gets no title colour from here.
  if (auto attributed = attributedTitleForState(s)) {
    titleLabel_->setAttributedText(attributed);
  } else {
    titleLabel_->setText(titleForState(s));
    titleLabel_->setTextColor(titleColorForState(s));
  }
  imageView_->setImage(imageForState(s));
  setNeedsLayout();
}

// Ignores the size offered and reports the natural one. A title of 40 by 18 beside an image of 20
// by 20, without insets or background, gives 60 by 20; a System button with a plain title is then
// raised to a height of 30.
Size Button::sizeThatFits(Size) const {
  Size title = titleLabel_->sizeThatFits({0, 0});
  Size image = imageForState(state()) ? imageForState(state())->size() : Size{};
  if (ImagePtr bg = backgroundImageForState(state())) {
    image.width = std::max(image.width, bg->size().width);
    image.height = std::max(image.height, bg->size().height);
  }
  double w = title.width + image.width + contentInsets_.left + contentInsets_.right;
  double h = std::max(title.height, image.height) + contentInsets_.top + contentInsets_.bottom;
  if (type_ == ButtonType::System && !titleForState(state()).empty()) h = std::max(h, 30.0);
  return {std::ceil(w), std::ceil(h)};
}

void Button::layoutSubviews() {
  Rect content = insetRect(bounds(), contentInsets_);
  Size image = imageView_->image() ? imageView_->image()->size() : Size{};
  // An image larger than the content shrinks to fit it, keeping its shape.
  if (image.width > 0 && image.height > 0 && (image.width > content.width() || image.height > content.height())) {
    // The smaller ratio makes both sides fit: an image of 200 by 50 in content of 100 by 40 takes
    // 0.5, not 0.8, and becomes 100 by 25. The floor of zero covers insets larger than the button.
    double factor = std::max(0.0, std::min(content.width() / image.width, content.height() / image.height));
    image = {image.width * factor, image.height * factor};
  }
  // The image takes its width first and the title gets what is left, down to nothing.
  Size title = titleLabel_->sizeThatFits({content.width() - image.width, 0});
  title.width = std::min(title.width, std::max(0.0, content.width() - image.width));
  // The content (image, then title) where the button's alignment puts it.
  double spare = content.width() - image.width - title.width;
  // Centred unless one of the next two lines applies. Content 100 wide with an image of 20 and a
  // title of 50 leaves 30 spare, so the image starts 15 in when centred, 0 at the left and 30 at
  // the right.
  double x = content.minX() + spare / 2;
  if (contentHorizontalAlignment() == ControlContentHorizontalAlignment::Left) x = content.minX();
  if (contentHorizontalAlignment() == ControlContentHorizontalAlignment::Right) x = content.minX() + spare;
  imageView_->setFrame(Rect(x, content.midY() - image.height / 2, image.width, image.height));
  titleLabel_->setFrame(Rect(x + image.width, content.midY() - title.height / 2, title.width, title.height));
}

namespace {
std::string imageNameOf(const ImagePtr& image) { return image ? image->name() : std::string(); }
}  // namespace

std::string Button::screenName() const {
  std::string title = currentTitle();
  // The attributed title is used only when there is no plain one, the reverse of the order in
  // refresh.
  if (title.empty()) {
    if (auto attributed = attributedTitleForState(state())) title = attributed->string();
  }
  return controlName(accessibilityLabel(), title, imageNameOf(currentImage()), accessibilityIdentifier());
}

std::string Button::screenText() const {
  // With the screen name "Save", a button both disabled and selected prints as
  // "[Save](disabled)(selected)".
  std::string out = "[" + screenName() + "]";
  if (!isEnabled()) out += "(disabled)";
  if (isSelected()) out += "(selected)";
  return out;
}

}  // namespace ui

namespace ui {

bool Button::matchesText(const std::string& text) const {
  if (Control::matchesText(text)) return true;
  // Without this a button that has no title would match empty text.
  if (text.empty()) return false;
  if (currentTitle() == text) return true;
  if (auto attributed = attributedTitleForState(state()); attributed && attributed->string() == text) return true;
  ImagePtr image = currentImage();
  return (image && image->name() == text) || screenName() == text;
}

}  // namespace ui
