/*
 * Runs the rating card from three panels of equal size stacked in one root view. loadView creates
 * and wires the views, viewDidLoad fills them and leaves just the faces visible, and a tapped face
 * is kept in clickedFace_ while its follow-up panel fades in. The actions that leave the card
 * inform QBRate first and end in closeViewWithReason, which logs the outcome and queues the
 * dismissal with TXUIManager. Texts and images are set on views that loadView made, so it has to
 * run before viewDidLoad.
 */
#include "Libraries/AppSupportKit/TXRateViewController.h"

#include "Libraries/AppSupportKit/QBRate.h"
#include "Libraries/AppSupportKit/TXConfig.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/AppSupportKit/TXPopupViews.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Libraries/ErrorReport/ErrorReport.h"
#include "Platform/Dispatch/DelayedPerform.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Shared by the root and the three panels. Widths and crosses in loadView follow the width, but
// the faces' positions and all heights are fixed numbers fitted to 290 by 250, so a new size means
// checking them.
const ui::Size kCardSize{290, 250};

}  // namespace

void TXRateViewController::loadView() {
  using namespace TXPopupViews;
  // The root is set before view() is first asked for: in UIKit that getter loads a missing view,
  // which would lead back into loadView.
  setView(panel(kCardSize));
  // The card's rounded corners (viewDidLoad) show only if its opaque panels
  // are cut to them.
  view()->setClipsToBounds(true);
  const double w = kCardSize.width;

  viewFaces_ = panel(kCardSize);
  facesTitle_ = label({20, 40, w - 40, 60}, 18, true);
  // The faces are 60 wide with gaps of 20: they span 35 to 95, 115 to 175 and 195 to 255, which
  // leaves 35 on both sides of the 290 wide card.
  sadButton_ = imageButton({35, 130, 60, 60}, "Sad face", action(*this, &TXRateViewController::didTapSadFace));
  normalButton_ = imageButton({115, 130, 60, 60}, "Neutral face", action(*this, &TXRateViewController::didTapNormalFace));
  happyButton_ = imageButton({195, 130, 60, 60}, "Happy face", action(*this, &TXRateViewController::didTapHappyFace));
  // Starts at x 290 - 38 = 252 and ends at 282, so the cross keeps 8 points from the right edge as
  // well as from the top.
  closeButton_ = imageButton({w - 38, 8, 30, 30}, "Close", action(*this, &TXRateViewController::remindLater));
  // The element type is spelled out because labels and buttons mixed in a braced list give the
  // compiler no common type to deduce.
  for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{facesTitle_, sadButton_, normalButton_,
                                                                       happyButton_, closeButton_})
    viewFaces_->addSubview(v);

  viewRate_ = panel(kCardSize);
  rateTitle_ = label({20, 30, w - 40, 30}, 18, true);
  rateSubtitle_ = label({20, 64, w - 40, 80}, 14);
  rateButton_ = button({20, 152, w - 40, 40}, action(*this, &TXRateViewController::rateTheApp));
  dontShowAgainButton_ = button({20, 200, w - 40, 36}, action(*this, &TXRateViewController::dontShowAgain));
  close2Button_ = imageButton({w - 38, 8, 30, 30}, "Close", action(*this, &TXRateViewController::remindLater));
  // The cross goes in last so that it lies in front: its frame overlaps the title's between x 252
  // and 270 and y 30 and 38. The mail panel has the same overlap and the same order.
  for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{rateTitle_, rateSubtitle_, rateButton_,
                                                                       dontShowAgainButton_, close2Button_})
    viewRate_->addSubview(v);

  viewEmail_ = panel(kCardSize);
  emailTitle_ = label({20, 30, w - 40, 30}, 18, true);
  emailSubtitle_ = label({20, 64, w - 40, 60}, 14);
  yesButton_ = button({20, 140, w - 40, 40}, action(*this, &TXRateViewController::sendFeedbackEmail));
  // "Close" shares its action with the crosses, so QBRate and the log can't tell which of them was
  // used.
  noButton_ = button({20, 190, w - 40, 40}, action(*this, &TXRateViewController::remindLater));
  close3Button_ = imageButton({w - 38, 8, 30, 30}, "Close", action(*this, &TXRateViewController::remindLater));
  for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{emailTitle_, emailSubtitle_, yesButton_,
                                                                       noButton_, close3Button_})
    viewEmail_->addSubview(v);
}

void TXRateViewController::viewDidLoad() {
  TXViewController::viewDidLoad();
  view()->layer().setCornerRadius(10);
  // The mail panel ends up on top and the faces at the bottom, so what the user sees depends on
  // the alphas set at the end of this method.
  for (const auto& panel : {viewFaces_, viewRate_, viewEmail_}) view()->addSubview(panel);

  facesTitle_->setText(ns::format(TXKit::localizedString("Hi, what do you think about %@?"), TXKit::applicationName()));
  rateTitle_->setText(TXKit::localizedString("Thank you!"));
  emailTitle_->setText(TXKit::localizedString("Thank you!"));
  emailSubtitle_->setText(TXKit::localizedString("Would you like to email us your feedback?"));
  rateSubtitle_->setText(TXKit::localizedString(
      "If you find this app useful, please rate this version with 5 stars on the App Store. Thanks!"));
  yesButton_->setTitle(TXKit::localizedString("Send Feedback"));
  noButton_->setTitle(TXKit::localizedString("Close"));
  dontShowAgainButton_->setTitle(TXKit::localizedString("Don't show again"));
  rateButton_->setTitle(TXKit::localizedString("Rate"));

  for (const auto& close : {closeButton_, close2Button_, close3Button_}) close->setImage(TXKit::imageNamed("CloseX"));
  sadButton_->setImage(TXKit::imageNamed("TXRateSadFace"));
  normalButton_->setImage(TXKit::imageNamed("TXRateRegularFace"));
  happyButton_->setImage(TXKit::imageNamed("TXRateHappyFace"));

  // Declining for good is offered only to someone who once put it off.
  if (!QBRate::sharedInstance().lastReminded()) dontShowAgainButton_->setHidden(true);
  for (const auto& b : {rateButton_, noButton_, yesButton_}) {
    b->setBackgroundColor(ui::Color::withWhite(0.94));
    b->layer().setCornerRadius(5);
  }
  // Besides hiding the two upper panels, alpha 0 takes them out of UIKit's touch handling;
  // otherwise they would cover the faces and catch their taps.
  viewEmail_->setAlpha(0);
  viewRate_->setAlpha(0);
}

// Fades the faces out and `next` in within one animation. The block captures the two views, not
// the card. Nothing turns the faces visible again, so the change goes one way.
void TXRateViewController::showPanelForFace(const std::string& face, const std::shared_ptr<ui::View>& next) {
  auto faces = viewFaces_;
  ui::View::animate(kPanelFadeDuration, [faces, next] {
    faces->setAlpha(0);
    next->setAlpha(1);
  });
  clickedFace_ = face;
}

void TXRateViewController::didTapSadFace() { showPanelForFace("Sad", viewEmail_); }
void TXRateViewController::didTapNormalFace() { showPanelForFace("Normal", viewEmail_); }
void TXRateViewController::didTapHappyFace() { showPanelForFace("Happy", viewRate_); }

// Looks at whether a face is recorded, not at which one; the face itself reaches the log through
// "Face_Clicked" in closeViewWithReason.
std::string TXRateViewController::reasonAfterFace(const std::string& reason, const std::string& suffix) const {
  return clickedFace_ ? reason + " (" + suffix + ")" : reason;
}

void TXRateViewController::dontShowAgain() {
  QBRate::sharedInstance().declineThisVersion();
  closeViewWithReason(reasonAfterFace("Don't show again", "sad"));
}

// Serves the three crosses and "Close". From the faces panel's cross no face is recorded yet, so
// the reason stays without a suffix.
void TXRateViewController::remindLater() {
  QBRate::sharedInstance().remindLater();
  closeViewWithReason(reasonAfterFace("Remind me later", "happy"));
}

void TXRateViewController::sendFeedbackEmail() {
  QBRate::sharedInstance().declineThisVersion();
  auto to = TXConfig::sharedInstance().appSupportEmail();
  // The configured address may be absent or not a string. Just a string is passed on as the
  // recipient; in the other cases the mail is requested with std::nullopt there.
  TXKit::sharedInstance().openEmailWithSubject(
      "", TXKit::supportData(), true, to && to->isString() ? std::optional(to->stringValue()) : std::nullopt, false,
      std::nullopt, "", "");
  closeViewWithReason("Send feedback email");
}

void TXRateViewController::rateTheApp() {
  QBRate::sharedInstance().rate();
  std::weak_ptr<ui::ViewController> weak = shared();
  // The card is held weakly during the delay: if it is gone after 0.3 s, nothing is logged or
  // dismissed. The static cast holds because the pointer was taken from this same object.
  dispatch::performAfterDelay(this, "closeViewWithReason:", nullptr, kRateCloseDelay, [weak] {
    if (auto self = std::static_pointer_cast<TXRateViewController>(weak.lock()))
      self->closeViewWithReason("Rate the app");
  });
  QB_EVENT("Rate", std::nullopt);
}

// The common end of the ways out. It only queues the dismissal, so the card may stay on screen for
// a while after this returns; the QBRate call belongs to the caller and comes before.
void TXRateViewController::closeViewWithReason(const std::string& reason) {
  ns::Dictionary parameters{{"Dismiss_Reason", ns::Value(reason)},
                            {"Face_Clicked", ns::Value(clickedFace_.value_or("None"))}};
  QB_EVENT("Rate_Prompt", parameters);
  TXUIManager::dismissPopupViewController(shared(), TXPopupViews::kAnimationType);
}

// Registration happens during static initialization, as the initializer of this constant. Each
// name is paired with its member pointer by hand, so a renamed or added outlet needs its entry
// here too. clickedFace_ holds a string, not an object pointer, and isn't listed.
const bool TXRateViewController::runtimeClass_ = rt::registerClassMembers<TXRateViewController>(
    {rt::objectMember("viewFaces_", &TXRateViewController::viewFaces_),
     rt::objectMember("viewRate_", &TXRateViewController::viewRate_),
     rt::objectMember("viewEmail_", &TXRateViewController::viewEmail_),
     rt::objectMember("facesTitle_", &TXRateViewController::facesTitle_),
     rt::objectMember("emailTitle_", &TXRateViewController::emailTitle_),
     rt::objectMember("emailSubtitle_", &TXRateViewController::emailSubtitle_),
     rt::objectMember("rateTitle_", &TXRateViewController::rateTitle_),
     rt::objectMember("rateSubtitle_", &TXRateViewController::rateSubtitle_),
     rt::objectMember("dontShowAgainButton_", &TXRateViewController::dontShowAgainButton_),
     rt::objectMember("rateButton_", &TXRateViewController::rateButton_),
     rt::objectMember("noButton_", &TXRateViewController::noButton_),
     rt::objectMember("yesButton_", &TXRateViewController::yesButton_),
     rt::objectMember("sadButton_", &TXRateViewController::sadButton_),
     rt::objectMember("normalButton_", &TXRateViewController::normalButton_),
     rt::objectMember("happyButton_", &TXRateViewController::happyButton_),
     rt::objectMember("closeButton_", &TXRateViewController::closeButton_),
     rt::objectMember("close2Button_", &TXRateViewController::close2Button_),
     rt::objectMember("close3Button_", &TXRateViewController::close3Button_)});
