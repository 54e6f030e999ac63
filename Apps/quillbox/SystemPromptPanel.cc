#include "Apps/quillbox/SystemPromptPanel.h"

#include <algorithm>
#include <string>
#include <vector>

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

struct Button {
  SystemPromptPanel::Answer answer;
  const char* title;
};
constexpr Button kButtons[] = {
    {SystemPromptPanel::Answer::Match, "Match"},
    {SystemPromptPanel::Answer::NoMatch, "No Match"},
    {SystemPromptPanel::Answer::Cancel, "Cancel"},
};

// The panel laid out for a prompt: its frame on the screen, the texts and
// where each button lies.
struct Layout {
  ui::Rect panel;
  std::unique_ptr<cg::TextLayout> title, reason;
  double reasonTop = 0;
  std::vector<ui::Rect> buttons;
};

std::unique_ptr<cg::TextLayout> centred(const std::string& text, std::shared_ptr<const ui::Font> font) {
  ui::TextDrawingOptions options;
  options.defaultFont = std::move(font);
  options.alignment = ui::TextAlignment::Center;
  return ui::layoutText(ns::AttributedString(text), kWidth - 2 * kMargin, options);
}

Layout layOut(const la::BiometricPrompt::Shown& prompt) {
  Layout l;
  l.title = centred(la::BiometricPrompt::name(prompt.type), ui::Font::boldSystemFont(17));
  l.reason = centred(la::BiometricPrompt::words(prompt), ui::Font::systemFont(13));
  double textHeight = kMargin + l.title->size().height + kTextGap + l.reason->size().height + kMargin;
  l.reasonTop = kMargin + l.title->size().height + kTextGap;
  double height = textHeight + kButtonHeight * std::size(kButtons);
  ui::Rect screen = ui::Screen::main().bounds();
  l.panel = ui::Rect(screen.midX() - kWidth / 2, screen.midY() - height / 2, kWidth, height);
  for (size_t i = 0; i < std::size(kButtons); ++i)
    l.buttons.push_back(ui::Rect(l.panel.minX(), l.panel.minY() + textHeight + kButtonHeight * double(i), kWidth,
                                 kButtonHeight));
  return l;
}

}  // namespace

bool SystemPromptPanel::showing() { return la::BiometricPrompt::shown().has_value(); }

void SystemPromptPanel::drawOver(cg::ImageContext& context) {
  auto prompt = la::BiometricPrompt::shown();
  if (!prompt) return;
  ui::Rect screen = ui::Screen::main().bounds();
  // The app dims under the system's panel.
  context.setFillColor(cg::Rgba::black(0.4));
  context.fillRect(screen);
  Layout l = layOut(*prompt);
  context.setFillColor(cg::Rgba::gray(0.97));
  context.fillPath(cg::Path::roundedRect(l.panel, 14));
  context.drawText(*l.title, {l.panel.minX() + kMargin, l.panel.minY() + kMargin});
  context.drawText(*l.reason, {l.panel.minX() + kMargin, l.panel.minY() + l.reasonTop});
  const cg::Rgba tint{0, 0.48, 1, 1};
  for (size_t i = 0; i < l.buttons.size(); ++i) {
    const ui::Rect& b = l.buttons[i];
    context.setFillColor(cg::Rgba::gray(0.8));
    context.fillRect(ui::Rect(b.minX(), b.minY(), b.width(), 0.5));
    ui::TextDrawingOptions options;
    options.defaultFont = kButtons[i].answer == Answer::Cancel ? ui::Font::boldSystemFont(17) : ui::Font::systemFont(17);
    options.defaultColor = ui::Color::withRGBA(tint.red, tint.green, tint.blue, 1);
    options.alignment = ui::TextAlignment::Center;
    auto title = ui::layoutText(ns::AttributedString(kButtons[i].title), b.width(), options);
    context.drawText(*title, {b.minX(), b.midY() - title->size().height / 2});
  }
}

std::optional<SystemPromptPanel::Answer> SystemPromptPanel::answerAt(ui::Point point) {
  auto prompt = la::BiometricPrompt::shown();
  if (!prompt) return std::nullopt;
  Layout l = layOut(*prompt);
  for (size_t i = 0; i < l.buttons.size(); ++i) {
    if (l.buttons[i].contains(point)) return kButtons[i].answer;
  }
  return std::nullopt;
}

bool SystemPromptPanel::answer(Answer answer) {
  std::optional<la::ErrorCode> failure;
  if (answer == Answer::NoMatch) failure = la::kErrorAuthenticationFailed;
  if (answer == Answer::Cancel) failure = la::kErrorUserCancel;
  if (!la::BiometricPrompt::answer(failure)) return false;
  ui::Input::settle();
  return true;
}

}  // namespace quillbox
