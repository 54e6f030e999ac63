/*
 * Turns a note's rich text into a picture for sharing, falling back to an alert when no picture
 * can be made. The share sheet's items are searched for the note's item, a copy of it is kept, and
 * the controller to show is later built from that copy, so preparing has to come first. Drawing
 * measures the text, derives a pixel scale from the resulting card, and only then opens an image
 * context. Measuring, scaling and drawing are static and depend on no prepared item.
 */
#include "Notes/NTConvertToImageActivity.h"

#include <algorithm>
#include <cmath>

#include "Libraries/AppSupportKit/TXKit.h"
#include "Notes/NTLocalized.h"
#include "Platform/UIKit/ActivityViewController.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/GraphicsContext.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/TextDrawing.h"

namespace {

constexpr double kInset = 3;      // the footer's distance from the card's edges
// Together with kInset this fills kFooterHeight exactly: 11 + 3 = 14 points.
constexpr double kIconSide = 11;

// A footer line in the system font.
ns::AttributedString footerText(const std::string& text, double size, const std::shared_ptr<const ui::Color>& color) {
  return ns::AttributedString(text, {{ns::kFontAttributeName, ns::AttributeValue(ui::Font::systemFont(size))},
                                     {ns::kForegroundColorAttributeName, ns::AttributeValue(color)}});
}

}  // namespace

std::string NTConvertToImageActivity::activityTitle() const { return NTLocalized("Share as Image"); }

ui::ImagePtr NTConvertToImageActivity::activityImage() const { return ui::Image::named("ConvertToImage"); }

bool NTConvertToImageActivity::canPerform(const ui::ActivityItems& items) const {
  // The type must match exactly, as the any_cast in prepare() also demands, so an item accepted
  // here is one that prepare() finds.
  return std::any_of(items.begin(), items.end(),
                     [](const std::any& item) { return item.type() == typeid(NTConvertToImageItem); });
}

void NTConvertToImageActivity::prepare(const ui::ActivityItems& items) {
  for (const auto& item : items) {
    // The pointer form of any_cast gives null for another type instead of throwing, so foreign
    // items are passed over. The first match wins; with no match, text_ keeps its earlier value.
    if (auto* found = std::any_cast<NTConvertToImageItem>(&item)) {
      text_ = *found;
      return;
    }
  }
}

ui::Size NTConvertToImageActivity::cardSize(const ns::AttributedString& text) {
  ui::Size measured = ui::boundingSize(text, kTextWidth);
  // Text measured at 200.3 by 50.2 points gives a card of 201 + 20 = 221 by 51 + 20 + 14 = 85.
  return ui::Size{std::ceil(float(measured.width)) + 2 * kMargin,
                  std::ceil(float(measured.height)) + 2 * kMargin + kFooterHeight};
}

double NTConvertToImageActivity::cardScale(ui::Size card) {
  // A long note is drawn with fewer pixels a point rather than refused,
  // down to one, where its text is as legible as on a desktop screen; whole
  // numbers keep the one-point frame on whole pixels.
  constexpr double kLongest = cg::ImageContext::kMaximumPixelSide;
  double longest = std::max(card.width, card.height);
  // A longest side that fits 2.5 times into the limit gives 2 on a 3x screen; one beyond the limit
  // gives 0, which renderCard() refuses. The inner max keeps an empty card from dividing by zero.
  return std::min(ui::Screen::main().scale(), std::floor(kLongest / std::max(longest, 1.0)));
}

ui::ImagePtr NTConvertToImageActivity::renderCard(const ns::AttributedString& text) {
  ui::Size size = cardSize(text);
  double scale = cardScale(size);
  // Checked before the context is begun, so this early return leaves no context open.
  if (scale < 1) return nullptr;
  double w = size.width, h = size.height;
  ui::GraphicsContext::beginImageContext(size, true, scale);
  cg::ImageContext& context = *ui::GraphicsContext::current();

  ui::Rect card(0, 0, w, h);
  context.setFillColor(cg::Rgba::white());
  context.fillRect(card);
  context.setStrokeColor(cg::Rgba::black());
  context.setLineWidth(1);
  context.strokeRect(card);
  // The width is the measured one rounded up, so lines break as they did when measured; the height
  // takes in the footer's 14 points as well.
  ui::drawText(context, text, ui::Rect(kMargin, kMargin, w - 2 * kMargin, h - 2 * kMargin));

  // The footer: "Created with" above the app's name, right-aligned on the
  // longer of the two, with the icon to their left.
  auto caption = footerText(NTLocalized("Created with"), 4.5, ui::Color::lightGray());
  auto name = footerText(TXKit::applicationName(), 5.3, ui::Color::gray());
  // Leaves room for the icon: on a card 375 wide the text may take 358, which puts x at 14 and the
  // icon's left edge at 0.
  double footerWidth = w - kInset - kInset - kIconSide;
  ui::Size captionSize = ui::boundingSize(caption, footerWidth);
  ui::Size nameSize = ui::boundingSize(name, footerWidth);
  double x = w - std::max(nameSize.width, captionSize.width) - kInset;
  // Laid out from the bottom up: the name sits kInset above the edge and the caption directly on
  // top of it. The extra point of width keeps rounding from wrapping either line.
  ui::drawText(context, name, ui::Rect(x, h - kInset - nameSize.height, nameSize.width + 1, nameSize.height));
  ui::drawText(context, caption,
               ui::Rect(x, h - kInset - nameSize.height - captionSize.height, captionSize.width + 1, captionSize.height));
  if (auto icon = TXKit::applicationIcon()) {
    context.saveState();
    context.setShadow(ui::Point{0, 0.5}, 0, ui::rgba(*ui::Color::gray()));
    context.setBlendMode(cg::BlendMode::Normal);
    context.setAlpha(1);
    icon->draw(context, ui::Rect(x - kIconSide - kInset, h - kIconSide - kInset, kIconSide, kIconSide));
    context.restoreState();
  }
  auto image = ui::GraphicsContext::imageFromCurrentContext();
  ui::GraphicsContext::endImageContext();
  return image;
}

std::shared_ptr<ui::ViewController> NTConvertToImageActivity::activityViewController() {
  if (!text_) return nullptr;
  if (auto card = renderCard(text_->text)) {
    ui::ActivityItems items{card, ui::SimpleTextPrintFormatter{text_->text}};
    return ui::ActivityViewController::make(std::move(items));
  }
  // Saying so rather than handing on a card with nothing in it.
  auto alert = ui::AlertController::make(NTLocalized("Share as Image"),
                                         NTLocalized("This note is too long to share as an image."),
                                         ui::AlertControllerStyle::Alert);
  alert->addAction(ui::AlertAction::make(NTKitLocalized("OK"), ui::AlertActionStyle::Cancel));
  return alert;
}
