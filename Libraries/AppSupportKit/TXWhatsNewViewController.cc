/*
 * Shows the release notes card with its invitation to rate. loadView creates the empty views, and
 * viewDidLoad fills them from whatsNewVersion_, whatsNewReleaseNotes_ and themeColor_, which are
 * read at that moment. Both buttons end in a dismissal queued with TXUIManager; the rate button
 * calls QBRate first and waits a little.
 */
#include "Libraries/AppSupportKit/TXWhatsNewViewController.h"

#include "Libraries/AppSupportKit/ImageEffects.h"
#include "Libraries/AppSupportKit/QBRate.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/AppSupportKit/TXPopupViews.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

const ui::Size kCardSize{290, 400};

}  // namespace

void TXWhatsNewViewController::loadView() {
  using namespace TXPopupViews;
  setView(panel(kCardSize));
  const double w = kCardSize.width;
  // The image views start empty: the circle is drawn in the theme colour, which may not be settled
  // until viewDidLoad.
  backgroundCircleImageView_ = std::make_shared<ui::ImageView>(nullptr);
  backgroundCircleImageView_->setFrame({(w - kCircleSize) / 2, 20, kCircleSize, kCircleSize});
  whatsnewImageView_ = std::make_shared<ui::ImageView>(nullptr);
  // x is (290 - 40) / 2 = 125, so the icon shares the circle's vertical axis at 145.
  whatsnewImageView_->setFrame({(w - 40) / 2, 39, 40, 40});
  labelWhatsNew_ = label({20, 106, w - 40, 28}, 18, true);
  textViewWhatsNew_ = std::make_shared<ui::TextView>(ui::Rect(20, 140, w - 40, 130));
  // Read-only, but notes longer than the 130 points of height can still be scrolled.
  textViewWhatsNew_->setEditable(false);
  labelEnjoying_ = label({20, 278, w - 40, 22}, 15, true);
  labelPleaseTellUs_ = label({20, 300, w - 40, 20}, 13);
  rateUsButton_ = button({40, 334, w - 80, 44}, action(*this, &TXWhatsNewViewController::didTapRateButton));
  closeButton_ = imageButton({w - 38, 8, 30, 30}, "Close", action(*this, &TXWhatsNewViewController::didTapCloseButton));
  // The circle precedes the icon in this list, which puts the icon in front of it.
  for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{
           backgroundCircleImageView_, whatsnewImageView_, labelWhatsNew_, textViewWhatsNew_, labelEnjoying_,
           labelPleaseTellUs_, rateUsButton_, closeButton_})
    view()->addSubview(v);
}

void TXWhatsNewViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->layer().setCornerRadius(10);
  labelWhatsNew_->setText(ns::format(TXKit::localizedString("What's new in %@"), whatsNewVersion_));
  textViewWhatsNew_->setText(whatsNewReleaseNotes_);
  labelEnjoying_->setText(ns::format(TXKit::localizedString("Enjoying %@?"), TXKit::applicationName()));
  labelPleaseTellUs_->setText(TXKit::localizedString("Please tell us how we're doing"));
  rateUsButton_->setTitle(TXKit::localizedString("Rate us"));
  closeButton_->setImage(TXKit::imageNamed("CloseX"));
  whatsnewImageView_->setImage(TXKit::imageNamed("WhatsNew"));
  // Without a colour of its own the card takes the view's tint. It is stored back, so circle and
  // button are sure to match.
  if (!themeColor_) themeColor_ = view()->tintColor();
  backgroundCircleImageView_->setImage(ImageEffects::imageWithCircleSize({kCircleSize, kCircleSize}, themeColor_));
  auto background = ImageEffects::stretchableImageForButtonBackgroundWithColor(themeColor_);
  rateUsButton_->setBackgroundImage(background, ui::kControlStateNormal);
  // The same background for the disabled state keeps the button's filled look when it is disabled.
  rateUsButton_->setBackgroundImage(background, ui::kControlStateDisabled);
  rateUsButton_->setTitleColor(ui::Color::white(), ui::kControlStateNormal);
}

void TXWhatsNewViewController::didTapCloseButton() {
  TXUIManager::dismissPopupViewController(shared(), TXPopupViews::kAnimationType);
}

void TXWhatsNewViewController::didTapRateButton() {
  QBRate::sharedInstance().rate();
  std::weak_ptr<ui::ViewController> weak = shared();
  // Holds the card weakly: if it has gone by the end of the delay, no dismissal is queued.
  // Otherwise the queued request keeps it alive until it is carried out.
  dispatch::Queue::main()->afterSeconds(kRateCloseDelay, [weak] {
    if (auto self = weak.lock()) TXUIManager::dismissPopupViewController(self, TXPopupViews::kAnimationType);
  });
}

// Runs during static initialization. As a member of the class, the constant may name private
// fields in its initializer; a new object field needs a matching entry.
const bool TXWhatsNewViewController::runtimeClass_ = rt::registerClassMembers<TXWhatsNewViewController>(
    {rt::objectMember("themeColor_", &TXWhatsNewViewController::themeColor_),
     rt::objectMember("backgroundCircleImageView_", &TXWhatsNewViewController::backgroundCircleImageView_),
     rt::objectMember("whatsnewImageView_", &TXWhatsNewViewController::whatsnewImageView_),
     rt::objectMember("rateUsButton_", &TXWhatsNewViewController::rateUsButton_),
     rt::objectMember("closeButton_", &TXWhatsNewViewController::closeButton_),
     rt::objectMember("labelWhatsNew_", &TXWhatsNewViewController::labelWhatsNew_),
     rt::objectMember("labelEnjoying_", &TXWhatsNewViewController::labelEnjoying_),
     rt::objectMember("labelPleaseTellUs_", &TXWhatsNewViewController::labelPleaseTellUs_),
     rt::objectMember("textViewWhatsNew_", &TXWhatsNewViewController::textViewWhatsNew_)});
