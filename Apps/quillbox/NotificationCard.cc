/*
 * Lays out and paints a notification card, and gives its words as plain text. The constructor does
 * the measuring: it fixes the frame and makes three text layouts, which draw() then only places.
 * Both add up the same paddings and gaps, so a change of spacing in one needs the same change in
 * the other.
 */
#include "Apps/quillbox/NotificationCard.h"

#include <algorithm>

#include "Libraries/AppSupportKit/TXKit.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Graphics/Path.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/TextDrawing.h"

namespace quillbox {

namespace {
constexpr double kMargin = 8, kPadding = 14, kIcon = 38, kIconCorner = 9, kGap = 10, kCorner = 22;
constexpr double kMaxWidth = 500, kLineGap = 2;
constexpr int kBodyLines = 4;
}  // namespace

// The texts laid out for the card's width, the body cut after a few lines
// as the device cuts it.
NotificationCard::NotificationCard(const un::Notification& notification, const std::string& when, double top) {
  ui::Rect screen = ui::Screen::main().bounds();
  // On a screen 390 wide the card is 374 wide and its texts get 374 - 28 - 38 - 10 = 298; on one
  // 1024 wide it stops at 500, and centring puts its left edge at 262.
  double width = std::min(screen.width() - 2 * kMargin, kMaxWidth);
  double textWidth = width - 2 * kPadding - kIcon - kGap;
  ui::TextDrawingOptions header;
  header.defaultFont = ui::Font::boldSystemFont(15);
  header.maximumLines = 1;
  header.lineBreak = cg::LineBreak::TruncateTail;
  app_ = ui::layoutText(ns::AttributedString(TXKit::applicationName()), textWidth * 0.75, header);
  ui::TextDrawingOptions time;
  time.defaultFont = ui::Font::systemFont(13);
  time.defaultColor = ui::Color::withWhite(0.45);
  when_ = ui::layoutText(ns::AttributedString(when), 0, time);
  // The title on a line of its own above the text, as the device shows both.
  std::string title = ns::trimmingWhitespaceAndNewlines(notification.request.content.title);
  std::string text = ns::trimmingWhitespaceAndNewlines(notification.request.content.body);
  ui::TextDrawingOptions body;
  body.defaultFont = ui::Font::systemFont(15);
  body.maximumLines = kBodyLines;
  body.lineBreak = cg::LineBreak::TruncateTail;
  // The line break goes in only when both have words, so a lone title or text leaves no empty
  // line.
  std::string shown = title.empty() ? text : text.empty() ? title : title + "\n" + text;
  body_ = ui::layoutText(ns::AttributedString(shown), textWidth, body);
  // The first sum follows the rows as draw() places them; the second, 2 * 14 + 38 = 66, keeps room
  // for the icon when the texts are short.
  double height = std::max(kPadding + app_->size().height + kLineGap + body_->size().height + kPadding,
                           2 * kPadding + kIcon);
  frame_ = ui::Rect(screen.midX() - width / 2, top, width, height);
}

void NotificationCard::draw(cg::ImageContext& context) const {
  const ui::Rect& f = frame_;
  cg::Path outline = cg::Path::roundedRect(f, kCorner);
  // A light material: what lies beneath, blurred and whitened, under a
  // soft shadow.
  context.saveState();
  // Set between save and restore, so that the shadow does not carry over to the icon and the
  // texts.
  context.setShadow({0, 2}, 12, cg::Rgba::black(0.2));
  context.setFillColor(cg::Rgba::gray(0.97));
  context.fillPath(outline);
  context.restoreState();
  context.saveState();
  context.clipToPath(outline);
  context.blurRegion(f, 20);
  context.setFillColor(cg::Rgba::gray(0.97, 0.8));
  context.fillRect(f);
  context.restoreState();

  ui::Rect icon(f.minX() + kPadding, f.minY() + kPadding, kIcon, kIcon);
  // Without an icon its square stays empty and the texts keep their place, as their left edge is
  // counted from the square.
  if (auto image = TXKit::applicationIcon()) {
    context.saveState();
    context.clipToPath(cg::Path::roundedRect(icon, kIconCorner));
    image->draw(context, icon);
    context.restoreState();
  }
  double textLeft = icon.maxX() + kGap;
  double top = f.minY() + kPadding;
  context.drawText(*app_, {textLeft, top});
  context.drawText(*when_, {f.maxX() - kPadding - when_->size().width, top + 1});
  context.drawText(*body_, {textLeft, top + app_->size().height + kLineGap});
}

std::string NotificationCard::words(const un::Notification& notification) {
  const auto& content = notification.request.content;
  std::string words;
  // A title "Reminder" and a text "Call Ann" give "Reminder - Call Ann"; an empty part brings no
  // dash, and two empty ones leave just the quotes.
  for (const std::string& part : {content.title, content.body}) {
    std::string shown = ns::trimmingWhitespaceAndNewlines(part);
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    if (!shown.empty()) words += (words.empty() ? "" : " - ") + shown;
  }
  return "\"" + words + "\"";
}

}  // namespace quillbox
