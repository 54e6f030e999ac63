// The system's Face ID or Touch ID prompt as the device shows it over the
// app, for the window: a panel in the middle of the screen with the
// sensor's name, the app's reason and a button for each way the person at
// the sensor can answer ("Match", "No Match", "Cancel": `biometry match`,
// `fail` and `cancel`). The panel is no view of the app's: it lies over
// the screen's picture, and a click on one of its buttons answers the
// prompt (la::BiometricPrompt).
#pragma once

#include <memory>
#include <optional>

#include "Platform/Graphics/Image.h"
#include "Platform/LocalAuthentication/Error.h"
#include "Platform/UIKit/Geometry.h"

namespace quillbox {

class SystemPromptPanel {
 public:
  enum class Answer { Match, NoMatch, Cancel };

  static bool showing();
  // The screen's picture (ui::ScreenPicture::capture), the panel drawn
  // over it while a prompt shows.
  static std::shared_ptr<const cg::Image> screenPicture();
  // The button under a point of the screen (in points), while a prompt shows.
  static std::optional<Answer> answerAt(ui::Point point);
  // Answers the prompt showing, as the person at the sensor would; false
  // when none shows.
  static bool answer(Answer answer);
};

}  // namespace quillbox
