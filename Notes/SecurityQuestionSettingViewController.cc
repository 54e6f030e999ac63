/*
 * Lets the user set or skip the question that can later reset a forgotten passcode. viewDidLoad
 * builds the views, then fills the fields with what NTSettings holds. The Save button and the
 * return key in the answer field both end in saveButtonTapped, which insists on two non-blank
 * texts; Skip goes straight on with none. Both ways meet in storeAndClose, and the screen closes
 * only if both items were stored.
 */
#include "Notes/SecurityQuestionSettingViewController.h"

#include "Libraries/AppSupportKit/TXKit.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTLocalized.h"
#include "Notes/NTSettings.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/NavigationController.h"

namespace {

// In seconds, for each half of the flash: 0.2 to turn red and 0.2 to fade back, 0.4 in all.
constexpr double kFlashDuration = 0.2;

}  // namespace

void SecurityQuestionSettingViewController::buildViews() {
  // The frames are fixed for a width of 375: 16 + 343 leaves 16 on the right. The two buttons
  // share that column, from 16 to 176 and from 199 to 359, with a gap of 23.
  titleLabel_ = std::make_shared<ui::Label>(ui::Rect(16, 60, 343, 30));
  messageLabel_ = std::make_shared<ui::Label>(ui::Rect(16, 96, 343, 60));
  // Zero lifts the limit on lines, so the long message can wrap within its 60 points.
  messageLabel_->setNumberOfLines(0);
  questionTextField_ = std::make_shared<ui::TextField>(ui::Rect(16, 170, 343, 36));
  answerTextField_ = std::make_shared<ui::TextField>(ui::Rect(16, 216, 343, 36));
  saveButton_ = ui::Button::withType(ui::ButtonType::System);
  saveButton_->setFrame(ui::Rect(16, 270, 160, 44));
  skipButton_ = ui::Button::withType(ui::ButtonType::System);
  skipButton_->setFrame(ui::Rect(199, 270, 160, 44));
  for (const auto& field : {questionTextField_, answerTextField_}) field->setBorderStyle(ui::TextBorderStyle::RoundedRect);
  // The buttons belong to this object and keep their handlers, so a strong reference in a handler
  // would form a cycle and the screen would never be freed.
  std::weak_ptr<SecurityQuestionSettingViewController> weak =
      std::static_pointer_cast<SecurityQuestionSettingViewController>(shared());
  saveButton_->addTarget(
      this, [weak](ui::Control&) { if (auto me = weak.lock()) me->saveButtonTapped(); },
      ui::kControlEventTouchUpInside);
  skipButton_->addTarget(
      this, [weak](ui::Control&) { if (auto me = weak.lock()) me->skipButtonTapped(); },
      ui::kControlEventTouchUpInside);
  for (const auto& v : std::vector<std::shared_ptr<ui::View>>{titleLabel_, messageLabel_, questionTextField_,
                                                              answerTextField_, saveButton_, skipButton_})
    view()->addSubview(v);
}

void SecurityQuestionSettingViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // Has to come first: everything below dereferences the views it creates.
  buildViews();
  titleLabel_->setText(NTLocalized("Security Question"));
  messageLabel_->setText(NTLocalized("In case you will forget your passcode, you will be able to reset the passcode "
                                     "by answering a security question."));
  questionTextField_->setPlaceholder(NTLocalized("Enter security question"));
  answerTextField_->setPlaceholder(NTLocalized("Enter security answer"));
  saveButton_->setTitle(NTLocalized("Save"), ui::kControlStateNormal);
  skipButton_->setTitle(NTLocalized("Skip"), ui::kControlStateNormal);

  view()->setBackgroundColor(NTAppearance::pinBackgroundColor());
  titleLabel_->setTextColor(NTAppearance::pinTintColor());
  messageLabel_->setTextColor(NTAppearance::pinTintColor());
  titleLabel_->setFont(ui::Font::systemFont(TXKit::iPad() ? 22 : 18));

  std::weak_ptr<ui::TextFieldDelegate> delegate = std::static_pointer_cast<SecurityQuestionSettingViewController>(shared());
  questionTextField_->setDelegate(delegate);
  answerTextField_->setDelegate(delegate);
  // Starting from the stored values lets the user change one of them and keep the other; with
  // nothing stored the field is empty and its placeholder shows.
  questionTextField_->setText(NTSettings::securityQuestion().value_or(""));
  answerTextField_->setText(NTSettings::securityAnswer().value_or(""));
  questionTextField_->becomeFirstResponder();
}

void SecurityQuestionSettingViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  // A field takes the keyboard only once it is on screen.
  if (!questionTextField_->isFirstResponder() && !answerTextField_->isFirstResponder())
    questionTextField_->becomeFirstResponder();
}

bool SecurityQuestionSettingViewController::textFieldShouldReturn(ui::TextField& field) {
  // The field is told apart by address. Return in the question moves on to the answer, and Return
  // in the answer acts as a tap on Save, with the same checks.
  if (&field == questionTextField_.get())
    answerTextField_->becomeFirstResponder();
  else if (&field == answerTextField_.get())
    saveButtonTapped();
  // The key has been dealt with above, so the field's own handling of Return is declined.
  return false;
}

// Moves the keyboard to the field and tints it half-transparent red. The fade back starts in the
// first animation's completion, so the two run one after the other. The closures hold the field
// itself, which therefore outlives the screen if that closes in mid-flash.
void SecurityQuestionSettingViewController::flash(ui::TextField& field) {
  field.becomeFirstResponder();
  auto target = std::static_pointer_cast<ui::TextField>(field.shared_from_this());
  ui::View::animate(
      kFlashDuration, [target] { target->setBackgroundColor(ui::Color::red()->withAlphaComponent(0.5)); },
      [target](bool) { ui::View::animate(kFlashDuration, [target] { target->setBackgroundColor(nullptr); }); });
}

void SecurityQuestionSettingViewController::saveButtonTapped() {
  // The trimmed texts are both what is checked and what is stored: " First pet? " is saved as
  // "First pet?", while an answer of three spaces counts as empty.
  std::string question = ns::trimmingWhitespaceAndNewlines(questionTextField_->text());
  std::string answer = ns::trimmingWhitespaceAndNewlines(answerTextField_->text());
  // The question is checked first, so with both fields blank only the question flashes.
  if (question.empty()) {
    flash(*questionTextField_);
    return;
  }
  if (answer.empty()) {
    flash(*answerTextField_);
    return;
  }
  storeAndClose(question, answer);
}

// Passes no question and no answer through the same path as Save, so a failure to store keeps the
// screen open here too.
void SecurityQuestionSettingViewController::skipButtonTapped() {
  storeAndClose(std::nullopt, std::nullopt);
}

// The answer is attempted only after the question was stored, because || stops at the first
// failure. The fields keep their text, so a new tap on Save tries both again.
void SecurityQuestionSettingViewController::storeAndClose(const std::optional<std::string>& question,
                                                          const std::optional<std::string>& answer) {
  // The screen stays when the keychain did not take both items, so that the
  // person knows the reset would not work as they expect.
  if (!NTSettings::setSecurityQuestion(question) || !NTSettings::setSecurityAnswer(answer)) {
    TXKit::presentTitle(NTLocalized("Security Question"),
                        NTLocalized("The security question could not be saved. Please try again."));
    return;
  }
  closeDialogue();
}

void SecurityQuestionSettingViewController::closeDialogue() {
  // The navigation controller holding the passcode screens and this one.
  if (auto* navigation = navigationController()) navigation->dismissViewController(true);
}

const bool SecurityQuestionSettingViewController::runtimeClass_ = rt::registerClassMembers<SecurityQuestionSettingViewController>(
    {rt::objectMember("questionTextField_", &SecurityQuestionSettingViewController::questionTextField_),
     rt::objectMember("answerTextField_", &SecurityQuestionSettingViewController::answerTextField_),
     rt::objectMember("titleLabel_", &SecurityQuestionSettingViewController::titleLabel_),
     rt::objectMember("messageLabel_", &SecurityQuestionSettingViewController::messageLabel_),
     rt::objectMember("saveButton_", &SecurityQuestionSettingViewController::saveButton_),
     rt::objectMember("skipButton_", &SecurityQuestionSettingViewController::skipButton_)});
