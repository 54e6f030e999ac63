#include "Apps/quillbox/DeviceLockScreen.h"

#include <cmath>
#include <utility>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Graphics/Path.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/TextDrawing.h"

namespace quillbox {

namespace {

// Below the status bar: the padlock, the date, then the time.
constexpr double kLockSize = 26, kLockGap = 10, kDateSize = 21, kTimeSize = 84, kCardsGap = 24;
constexpr double kHintSize = 15, kHintBottom = 40;

// Asked at every frame of the window while the device is locked: made once.
const ns::DateFormatter& formatter(const char* fieldTemplate) {
  auto* made = new ns::DateFormatter;
  made->setLocalizedDateFormatFromTemplate(fieldTemplate);
  return *made;
}

// The hours and minutes as the locale writes them, without the AM or PM a
// lock screen leaves out.
const ns::DateFormatter& timeFormatter() {
  auto* made = new ns::DateFormatter;
  std::string pattern = ns::DateFormatter::dateFormatFromTemplate("jmm", made->locale()).value_or("H:mm");
  std::string bare;
  for (char c : pattern)
    if (c != 'a') bare += c;
  // The spaces that stood before it (a narrow no-break one among them).
  for (const std::string space : {" ", "\u202f", "\u00a0"}) {
    while (bare.size() >= space.size() && bare.compare(bare.size() - space.size(), space.size(), space) == 0)
      bare.erase(bare.size() - space.size());
    while (bare.compare(0, space.size(), space) == 0) bare.erase(0, space.size());
  }
  made->setDateFormat(bare);
  return *made;
}

std::unique_ptr<cg::TextLayout> whiteLine(const std::string& text, double size, double width, double alpha = 1) {
  ui::TextDrawingOptions options;
  options.defaultFont = ui::Font::systemFont(size);
  options.defaultColor = ui::Color::withWhite(1, alpha);
  options.alignment = ui::TextAlignment::Center;
  options.maximumLines = 1;
  options.lineBreak = cg::LineBreak::TruncateTail;
  return ui::layoutText(ns::AttributedString(text), width, options);
}

double lockTop() { return ui::Screen::main().statusBarHeight() + 8; }

// A closed padlock: a shackle over a rounded body, in white.
void drawPadlock(cg::ImageContext& context, double midX, double top) {
  const double w = kLockSize * 0.72, h = kLockSize * 0.55;
  ui::Rect body(midX - w / 2, top + kLockSize - h, w, h);
  context.setFillColor(cg::Rgba::white(0.95));
  context.fillPath(cg::Path::roundedRect(body, 3));
  cg::Path shackle;
  const double r = w * 0.32;
  shackle.moveTo({midX - r, body.minY()});
  shackle.lineTo({midX - r, top + r});
  shackle.addArc({midX, top + r}, r, M_PI, 0, true);
  shackle.lineTo({midX + r, body.minY()});
  context.setStrokeColor(cg::Rgba::white(0.95));
  context.setLineWidth(2.2);
  context.strokePath(shackle);
}

}  // namespace

bool DeviceLockScreen::showing() { return !ui::Application::shared().isProtectedDataAvailable(); }

std::string DeviceLockScreen::clockText() {
  static const ns::DateFormatter& time = timeFormatter();
  static const ns::DateFormatter& date = formatter("EEEEMMMMd");
  const ns::Date now = ns::Date::now();
  return time.stringFromDate(now) + "\n" + date.stringFromDate(now);
}

namespace {
// The time and the date it shows now, apart.
std::pair<std::string, std::string> timeAndDate() {
  const std::string clock = DeviceLockScreen::clockText();
  const size_t line = clock.find('\n');
  return {clock.substr(0, line), clock.substr(line + 1)};
}
}  // namespace

std::string DeviceLockScreen::clockLine() {
  const auto [time, date] = timeAndDate();
  return "Lock screen: \"" + date + "\" \"" + time + "\"";
}

double DeviceLockScreen::cardsTop() {
  return lockTop() + kLockSize + kLockGap + std::ceil(kDateSize * 1.25) + std::ceil(kTimeSize * 1.2) + kCardsGap;
}

void DeviceLockScreen::draw(cg::ImageContext& context) {
  const ui::Rect screen = ui::Screen::main().bounds();
  context.saveState();
  // The wallpaper: a deep blue falling to violet.
  context.drawLinearGradient({{0, {0.09, 0.16, 0.36, 1}}, {0.55, {0.20, 0.14, 0.42, 1}}, {1, {0.36, 0.17, 0.40, 1}}},
                             {screen.midX(), screen.minY()}, {screen.midX(), screen.maxY()});
  double top = lockTop();
  drawPadlock(context, screen.midX(), top);
  top += kLockSize + kLockGap;
  const auto [time, date] = timeAndDate();
  auto dateLine = whiteLine(date, kDateSize, screen.width());
  context.drawText(*dateLine, {screen.minX(), top});
  top += std::ceil(kDateSize * 1.25);
  auto timeLine = whiteLine(time, kTimeSize, screen.width());
  context.drawText(*timeLine, {screen.minX(), top});
  auto hint = whiteLine(kHint, kHintSize, screen.width() - 32, 0.8);
  context.drawText(*hint, {screen.minX() + 16, screen.maxY() - kHintBottom - hint->size().height});
  context.restoreState();
}

}  // namespace quillbox
