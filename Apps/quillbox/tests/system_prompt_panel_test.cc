// The system's prompts as the window draws them over the app: the sensor's
// prompt and the notifications question, each a panel with its title, its
// text and a button for each answer, kept as reference pictures in
// pictures/. A click answers only on a button; an answer goes to the prompt
// that takes it, the sensor's first when both show, as Escape does.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Apps/quillbox/SystemPromptPanel.h"
#include "Apps/quillbox/tests/SystemPanel.h"
#include "Notes/tests/NotesTestBundle.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/LocalAuthentication/BiometricPrompt.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/testing/InterfaceTest.h"
#include "Platform/UserNotifications/UserNotificationCenter.h"

namespace quillbox {
namespace {

using Answer = SystemPromptPanel::Answer;

const std::string kPictures = std::string(QUILLBOX_SOURCE_DIR) + "/Apps/quillbox/tests/pictures";
constexpr int kTolerance = 16;

// Where the buttons begin (points from the top): under the panel's
// separators, which have the panel's paper above them (an edge of the
// panel over the dimmed screen may be of the separators' gray too).
std::vector<double> buttonTops(const cg::Image& picture) {
  const double scale = picture.scale();
  std::vector<double> tops;
  for (int y : testing::panelSeparatorRows(picture, scale)) {
    cg::Pixel above = picture.pixel(int(195 * scale), y - int(2 * scale));
    if (above.r > 240 && above.g > 240 && above.b > 240) tops.push_back(y / scale);
  }
  return tops;
}

enum Prompts { kNone = 0, kQuestion = 1, kSensor = 2, kBoth = 3 };

class SystemPromptPanelTest : public ui::testing::InterfaceTest {
 protected:
  ~SystemPromptPanelTest() override { la::BiometricPrompt::reset(); }

  void put(Prompts prompts) {
    if (prompts & kQuestion) center->requestAuthorization([](bool, const ns::Error*) {});
    if (prompts & kSensor) {
      la::BiometricPrompt::show({la::BiometryType::FaceID, "Unlock your notes"},
                                [replied = sensorReply](bool success, const std::optional<ns::Error>& error) {
                                  *replied = success ? "match" : "code " + std::to_string(error ? error->code() : 0);
                                });
    }
  }

  // Both prompts gone, for the next case.
  void takeDown() {
    la::BiometricPrompt::reset();
    if (center->askingForAuthorization()) center->answerAuthorization(false);
  }

  // What became of each prompt: still showing, or how it was answered.
  std::string question() const {
    if (center->askingForAuthorization()) return "showing";
    switch (center->authorizationStatus()) {
      case un::AuthorizationStatus::Authorized: return "allowed";
      case un::AuthorizationStatus::Denied: return "not allowed";
      default: return "";
    }
  }
  std::string sensor() const { return la::BiometricPrompt::shown() ? "showing" : *sensorReply; }

  // The panel over a white screen, at the screen's scale.
  static std::shared_ptr<const cg::Image> picture() {
    ui::Rect screen = ui::Screen::main().bounds();
    cg::ImageContext context(screen.size, true, ui::Screen::main().scale());
    context.setFillColor(cg::Rgba::white());
    context.fillRect(screen);
    SystemPromptPanel::drawOver(context);
    return context.makeImage();
  }

  notes::testing::NotesTestBundle bundle;  // the app's name, as the prompts say it
  std::shared_ptr<un::UserNotificationCenter> center = un::UserNotificationCenter::currentNotificationCenter();
  std::shared_ptr<std::string> sensorReply = std::make_shared<std::string>();
};

TEST_F(SystemPromptPanelTest, EachPromptIsDrawnAsItsReferencePicture) {
  struct Case {
    Prompts prompts;
    const char* picture;
  };
  const Case cases[] = {
      {kQuestion, "notifications-question-panel"},
      {kSensor, "face-id-panel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    put(c.prompts);
    ASSERT_TRUE(SystemPromptPanel::showing());
    auto shown = picture();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(cg::testing::matchesReference(*shown, kPictures, c.picture, kTolerance));
    takeDown();
  }
  EXPECT_FALSE(SystemPromptPanel::showing());
}

// The buttons are found as a person finds them, under the separators the
// panel draws; a click off them (on the text, beside or below the panel)
// answers nothing.
TEST_F(SystemPromptPanelTest, OnlyAClickOnAButtonGivesItsAnswer) {
  struct Case {
    Prompts prompts;
    std::vector<Answer> buttons;  // top first
  };
  const Case cases[] = {
      {kQuestion, {Answer::DontAllow, Answer::Allow}},
      {kSensor, {Answer::Match, Answer::NoMatch, Answer::Cancel}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompts == kQuestion ? "question" : "sensor");
    put(c.prompts);
    auto shown = picture();
    ASSERT_TRUE(shown);
    std::vector<double> tops = buttonTops(*shown);
    ASSERT_EQ(tops.size(), c.buttons.size());
    for (size_t i = 0; i < tops.size(); ++i) {
      for (double x : {70.0, 195.0, 320.0}) {
        auto answer = SystemPromptPanel::answerAt({x, tops[i] + 22});
        ASSERT_TRUE(answer) << "button " << i << " at x " << x;
        EXPECT_EQ(*answer, c.buttons[i]) << "button " << i << " at x " << x;
      }
    }
    double first = tops.front(), last = tops.back();
    for (ui::Point off : {ui::Point{195, first - 10}, ui::Point{40, first + 22}, ui::Point{350, last + 22},
                          ui::Point{195, last + 44 + 2}, ui::Point{195, last + 44 + 40}})
      EXPECT_FALSE(SystemPromptPanel::answerAt(off)) << off.x << ", " << off.y;
    takeDown();
  }
  EXPECT_FALSE(SystemPromptPanel::answerAt({195, 422}));
}

TEST_F(SystemPromptPanelTest, AnAnswerGoesToThePromptThatTakesItTheSensorsFirst) {
  struct Case {
    Prompts prompts;
    Answer answer;
    bool taken;
    const char* question;  // what became of each prompt
    const char* sensor;
  };
  const std::string cancelled = "code " + std::to_string(la::kErrorUserCancel);
  const std::string failed = "code " + std::to_string(la::kErrorAuthenticationFailed);
  const Case cases[] = {
      {kQuestion, Answer::Allow, true, "allowed", ""},
      {kQuestion, Answer::DontAllow, true, "not allowed", ""},
      {kQuestion, Answer::Match, false, "showing", ""},
      {kQuestion, Answer::Cancel, false, "showing", ""},
      {kSensor, Answer::Match, true, "", "match"},
      {kSensor, Answer::NoMatch, true, "", failed.c_str()},
      {kSensor, Answer::Cancel, true, "", cancelled.c_str()},
      {kSensor, Answer::Allow, false, "", "showing"},
      {kSensor, Answer::DontAllow, false, "", "showing"},
      {kBoth, Answer::Allow, true, "allowed", "showing"},
      {kBoth, Answer::DontAllow, true, "not allowed", "showing"},
      {kBoth, Answer::Cancel, true, "showing", cancelled.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.prompts) + ", answer " + std::to_string(int(c.answer)));
    center->setAuthorizationStatus(un::AuthorizationStatus::NotDetermined);
    sensorReply->clear();
    put(c.prompts);
    EXPECT_EQ(SystemPromptPanel::answer(c.answer), c.taken);
    EXPECT_EQ(question(), c.question);
    EXPECT_EQ(sensor(), c.sensor);
    takeDown();
  }
}

// Escape answers the prompt in front as a desktop's dialog takes it: the
// sensor's prompt is cancelled, the question not allowed.
TEST_F(SystemPromptPanelTest, EscapeCancelsTheSensorsPromptBeforeTheQuestion) {
  struct Case {
    Prompts prompts;
    Answer escape;
  };
  const Case cases[] = {
      {kNone, Answer::Cancel},
      {kQuestion, Answer::DontAllow},
      {kSensor, Answer::Cancel},
      {kBoth, Answer::Cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompts);
    center->setAuthorizationStatus(un::AuthorizationStatus::NotDetermined);
    put(c.prompts);
    EXPECT_EQ(SystemPromptPanel::escapeAnswer(), c.escape);
    takeDown();
  }
}

}  // namespace
}  // namespace quillbox
