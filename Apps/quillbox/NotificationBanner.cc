#include "Apps/quillbox/NotificationBanner.h"

#include <algorithm>
#include <memory>
#include <string>

#include "Libraries/AppSupportKit/TXKit.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Graphics/Path.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UserNotifications/UserNotificationCenter.h"

namespace quillbox {

namespace {

constexpr double kMargin = 8, kPadding = 14, kIcon = 38, kIconCorner = 9, kGap = 10, kCorner = 22;
constexpr double kMaxWidth = 500, kLineGap = 2;
constexpr int kBodyLines = 4;

struct State {
  std::optional<un::Notification> shown;
  double since = 0;  // the program's clock when it came, or the pointer last left it
  uint64_t changes = 0;
};

State& state() {
  static State s;
  return s;
}

double now() { return ns::Date::now().timeIntervalSinceReferenceDate(); }

// The banner laid out for a notification: its frame on the screen and its
// texts, the body cut after a few lines as the device cuts it.
struct Layout {
  ui::Rect frame;
  std::unique_ptr<cg::TextLayout> app, when, body;
};

Layout layOut(const un::Notification& notification) {
  Layout l;
  ui::Rect screen = ui::Screen::main().bounds();
  double width = std::min(screen.width() - 2 * kMargin, kMaxWidth);
  double textWidth = width - 2 * kPadding - kIcon - kGap;
  ui::TextDrawingOptions header;
  header.defaultFont = ui::Font::boldSystemFont(15);
  header.maximumLines = 1;
  header.lineBreak = cg::LineBreak::TruncateTail;
  l.app = ui::layoutText(ns::AttributedString(TXKit::applicationName()), textWidth * 0.75, header);
  ui::TextDrawingOptions time;
  time.defaultFont = ui::Font::systemFont(13);
  time.defaultColor = ui::Color::withWhite(0.45);
  l.when = ui::layoutText(ns::AttributedString("now"), 0, time);
  // The title on a line of its own above the text, as the device shows both.
  std::string title = ns::trimmingWhitespaceAndNewlines(notification.request.content.title);
  std::string text = ns::trimmingWhitespaceAndNewlines(notification.request.content.body);
  ui::TextDrawingOptions body;
  body.defaultFont = ui::Font::systemFont(15);
  body.maximumLines = kBodyLines;
  body.lineBreak = cg::LineBreak::TruncateTail;
  std::string shown = title.empty() ? text : text.empty() ? title : title + "\n" + text;
  l.body = ui::layoutText(ns::AttributedString(shown), textWidth, body);
  double height = std::max(kPadding + l.app->size().height + kLineGap + l.body->size().height + kPadding,
                           2 * kPadding + kIcon);
  l.frame = ui::Rect(screen.midX() - width / 2, ui::Screen::main().statusBarHeight(), width, height);
  return l;
}

void changed() { ++state().changes; }

}  // namespace

void NotificationBanner::arrived(const std::vector<un::Notification>& delivered) {
  auto center = un::UserNotificationCenter::currentNotificationCenter();
  for (const auto& n : delivered) {
    if (!(center->presentationOptions(n.request.identifier) & un::kPresentationAlert)) continue;
    state().shown = n;
    state().since = now();
    changed();
  }
}

void NotificationBanner::missed(const std::vector<un::Notification>& delivered) {
  if (delivered.empty()) return;
  state().shown = delivered.back();
  state().since = now();
  changed();
}

void NotificationBanner::update(std::optional<ui::Point> pointer) {
  State& s = state();
  if (!s.shown) return;
  if (pointer && contains(*pointer)) {
    s.since = now();
    return;
  }
  if (now() - s.since < kSeconds) return;
  s.shown.reset();
  changed();
}

bool NotificationBanner::showing() { return state().shown.has_value(); }

uint64_t NotificationBanner::changes() { return state().changes; }

bool NotificationBanner::contains(ui::Point point) {
  return state().shown && layOut(*state().shown).frame.contains(point);
}

std::optional<std::string> NotificationBanner::line() {
  if (!state().shown) return std::nullopt;
  const auto& content = state().shown->request.content;
  std::string words;
  for (const std::string& part : {content.title, content.body}) {
    std::string shown = ns::trimmingWhitespaceAndNewlines(part);
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    if (!shown.empty()) words += (words.empty() ? "" : " - ") + shown;
  }
  const std::string app = TXKit::applicationName();
  return "[" + app + "] now: \"" + words + "\" (a notification: tap " + app + " opens it)";
}

void NotificationBanner::drawOver(cg::ImageContext& context) {
  if (!state().shown) return;
  Layout l = layOut(*state().shown);
  const ui::Rect& f = l.frame;
  cg::Path outline = cg::Path::roundedRect(f, kCorner);
  // A light material: what lies beneath, blurred and whitened, under a
  // soft shadow.
  context.saveState();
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
  if (auto image = TXKit::applicationIcon()) {
    context.saveState();
    context.clipToPath(cg::Path::roundedRect(icon, kIconCorner));
    image->draw(context, icon);
    context.restoreState();
  }
  double textLeft = icon.maxX() + kGap;
  double top = f.minY() + kPadding;
  context.drawText(*l.app, {textLeft, top});
  context.drawText(*l.when, {f.maxX() - kPadding - l.when->size().width, top + 1});
  context.drawText(*l.body, {textLeft, top + l.app->size().height + kLineGap});
}

bool NotificationBanner::open() {
  State& s = state();
  if (!s.shown) return false;
  un::Notification tapped = *s.shown;
  s.shown.reset();
  changed();
  un::UserNotificationCenter::currentNotificationCenter()->openNotification(tapped);
  ui::Input::settle();
  return true;
}

void NotificationBanner::dismiss() {
  if (!state().shown) return;
  state().shown.reset();
  changed();
}

}  // namespace quillbox
