// The system's prompts as the device shows them over the app, for the
// window: a panel in the middle of the screen with a title, a text and a
// button for each answer. The Face ID or Touch ID prompt has the sensor's
// name, the app's reason and a button for each way the person at the
// sensor can answer ("Match", "No Match", "Cancel": `biometry match`,
// `fail` and `cancel`; la::BiometricPrompt); the question whether the app
// may send notifications has "Don't Allow" and "Allow"
// (NotificationQuestion). The panel is no view of the app's: it lies over
// the screen's picture, and a click on one of its buttons answers the
// prompt.
#pragma once

#include <memory>
#include <optional>

#include "Platform/Graphics/ImageContext.h"
#include "Platform/LocalAuthentication/Error.h"
#include "Platform/UIKit/Geometry.h"

namespace quillbox {

class SystemPromptPanel {
 public:
  enum class Answer { Match, NoMatch, Cancel, DontAllow, Allow };

  static bool showing();
  // The app dimmed and the panel drawn over the screen's picture (in
  // points), while a prompt shows.
  static void drawOver(cg::ImageContext& context);
  // The button under a point of the screen (in points), while a prompt shows.
  static std::optional<Answer> answerAt(ui::Point point);
  // The answer Escape gives, as a desktop's dialog takes it: Cancel, or
  // Don't Allow.
  static Answer escapeAnswer();
  // Answers the prompt showing, as the person at the sensor (or before
  // the question) would; false when none that takes it shows.
  static bool answer(Answer answer);
};

}  // namespace quillbox
