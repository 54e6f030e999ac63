/*
 * Draws the system's modal prompt over the app's picture and turns a point or a chosen answer into
 * a reply to it. No state is kept here: drawing and hit testing each ask shown() for the current
 * prompt and lay it out afresh with layOut(), so both work from the same geometry. answer() then
 * passes the reply to the biometric prompt or to the notifications question.
 */
#include "Apps/quillbox/SystemPromptPanel.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Apps/quillbox/NotificationQuestion.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/Path.h"
#include "Platform/LocalAuthentication/BiometricPrompt.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/TextDrawing.h"

namespace quillbox {

namespace {

constexpr double kWidth = 270, kMargin = 16, kButtonHeight = 44, kTextGap = 4;

using Answer = SystemPromptPanel::Answer;

struct Button {
  Answer answer;
  const char* title;
  bool bold;  // the answer the system stresses
};
// The order here is the order on the panel, top to bottom. A Shown points at one of these lists,
// which live as long as the program.
const std::vector<Button> kSensorButtons = {
    {Answer::Match, "Match", false},
    {Answer::NoMatch, "No Match", false},
    {Answer::Cancel, "Cancel", true},
};
const std::vector<Button> kQuestionButtons = {
    {Answer::DontAllow, NotificationQuestion::kDontAllow, false},
    {Answer::Allow, NotificationQuestion::kAllow, true},
};

// The prompt showing: the sensor's first (the app waits on it), else the
// notifications question.
struct Shown {
  std::string title, text;
  const std::vector<Button>* buttons = nullptr;
};

std::optional<Shown> shown() {
  if (auto prompt = la::BiometricPrompt::shown())
    return Shown{la::BiometricPrompt::name(prompt->type), la::BiometricPrompt::words(*prompt), &kSensorButtons};
  if (NotificationQuestion::showing())
    return Shown{NotificationQuestion::title(), NotificationQuestion::message(), &kQuestionButtons};
  return std::nullopt;
}

// The panel laid out for a prompt: its frame on the screen, the texts and
// where each button lies.
struct Layout {
  ui::Rect panel;
  std::unique_ptr<cg::TextLayout> title, text;
  // Measured from the panel's top edge, unlike the button rectangles, which are in screen
  // coordinates.
  double textTop = 0;
  std::vector<ui::Rect> buttons;
};

std::unique_ptr<cg::TextLayout> centred(const std::string& text, std::shared_ptr<const ui::Font> font) {
  ui::TextDrawingOptions options;
  options.defaultFont = std::move(font);
  options.alignment = ui::TextAlignment::Center;
  return ui::layoutText(ns::AttributedString(text), kWidth - 2 * kMargin, options);
}

// The height follows the texts, and the panel is centred on the screen. With a title 20 high and a
// text 30 high, the text starts at 16 + 20 + 4 = 40 and the button area at 40 + 30 + 16 = 86;
// three buttons of 44 make the panel 218 high.
Layout layOut(const Shown& prompt) {
  Layout l;
  l.title = centred(prompt.title, ui::Font::boldSystemFont(17));
  l.text = centred(prompt.text, ui::Font::systemFont(13));
  double textHeight = kMargin + l.title->size().height + kTextGap + l.text->size().height + kMargin;
  l.textTop = kMargin + l.title->size().height + kTextGap;
  double height = textHeight + kButtonHeight * double(prompt.buttons->size());
  ui::Rect screen = ui::Screen::main().bounds();
  l.panel = ui::Rect(screen.midX() - kWidth / 2, screen.midY() - height / 2, kWidth, height);
  // One rectangle for each entry of prompt.buttons, in the same order: drawOver() and answerAt()
  // pair the two lists by index.
  for (size_t i = 0; i < prompt.buttons->size(); ++i)
    l.buttons.push_back(ui::Rect(l.panel.minX(), l.panel.minY() + textHeight + kButtonHeight * double(i), kWidth,
                                 kButtonHeight));
  return l;
}

}  // namespace

bool SystemPromptPanel::showing() { return shown().has_value(); }

void SystemPromptPanel::drawOver(cg::ImageContext& context) {
  auto prompt = shown();
  if (!prompt) return;
  ui::Rect screen = ui::Screen::main().bounds();
  // The app dims under the system's panel.
  context.setFillColor(cg::Rgba::black(0.4));
  context.fillRect(screen);
  Layout l = layOut(*prompt);
  context.setFillColor(cg::Rgba::gray(0.97));
  context.fillPath(cg::Path::roundedRect(l.panel, 14));
  context.drawText(*l.title, {l.panel.minX() + kMargin, l.panel.minY() + kMargin});
  context.drawText(*l.text, {l.panel.minX() + kMargin, l.panel.minY() + l.textTop});
  const cg::Rgba tint{0, 0.48, 1, 1};
  for (size_t i = 0; i < l.buttons.size(); ++i) {
    const ui::Rect& b = l.buttons[i];
    const Button& button = (*prompt->buttons)[i];
    context.setFillColor(cg::Rgba::gray(0.8));
    // A thin line along the button's top edge parts it from the text or button above.
    context.fillRect(ui::Rect(b.minX(), b.minY(), b.width(), 0.5));
    ui::TextDrawingOptions options;
    options.defaultFont = button.bold ? ui::Font::boldSystemFont(17) : ui::Font::systemFont(17);
    options.defaultColor = ui::Color::withRGBA(tint.red, tint.green, tint.blue, 1);
    options.alignment = ui::TextAlignment::Center;
    auto title = ui::layoutText(ns::AttributedString(button.title), b.width(), options);
    // Only the vertical centring is done by hand; the layout, as wide as the button, centres the
    // title across it.
    context.drawText(*title, {b.minX(), b.midY() - title->size().height / 2});
  }
}

// A point on the texts, on the dimmed app or with no prompt showing gives no answer.
std::optional<SystemPromptPanel::Answer> SystemPromptPanel::answerAt(ui::Point point) {
  auto prompt = shown();
  if (!prompt) return std::nullopt;
  Layout l = layOut(*prompt);
  for (size_t i = 0; i < l.buttons.size(); ++i) {
    if (l.buttons[i].contains(point)) return (*prompt->buttons)[i].answer;
  }
  return std::nullopt;
}

SystemPromptPanel::Answer SystemPromptPanel::escapeAnswer() {
  // Follows the precedence of shown(): the sensor's prompt is cancelled first, and Don't Allow is
  // given only when the question stands alone. With neither showing the result is Cancel.
  return la::BiometricPrompt::shown() || !NotificationQuestion::showing() ? Answer::Cancel : Answer::DontAllow;
}

bool SystemPromptPanel::answer(Answer answer) {
  if (answer == Answer::Allow || answer == Answer::DontAllow)
    return NotificationQuestion::answer(answer == Answer::Allow);
  // Match sets no error, so an empty `failure` stands for a successful reading.
  std::optional<la::ErrorCode> failure;
  if (answer == Answer::NoMatch) failure = la::kErrorAuthenticationFailed;
  if (answer == Answer::Cancel) failure = la::kErrorUserCancel;
  // When the prompt does not accept the answer, the caller gets false and the settling below is
  // skipped.
  if (!la::BiometricPrompt::answer(failure)) return false;
  ui::Input::settle();
  return true;
}

}  // namespace quillbox
