// The kit's rating popup in place of the scheduler's alert: its panels and
// texts, each way out with the scheduler's call and the events it logs.
#include <gtest/gtest.h>

#include "Libraries/AppSupportKit/TXRateViewController.h"
#include "Libraries/AppSupportKit/tests/kit_popup_fixture.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/Application.h"

namespace {

using kit_popup_testing::KitPopupTest;
using ui::Input;

using Reason = std::pair<std::string, std::string>;

class TXRatePopupTest : public KitPopupTest {
 protected:
  // Settles before looking, because the popup is shown through the UI manager's queue. Tests that
  // go on to use the card check it for null first.
  std::shared_ptr<TXRateViewController> openPrompt() {
    TXKit::sharedInstance().openRatingPrompt();
    Input::settle();
    return popup<TXRateViewController>();
  }
  // The one "Rate_Prompt" event's reason and face.
  static Reason promptEvent() {
    // Expects a single event since the records were last cleared. With no event or no parameters
    // it returns an empty pair, which skips the dereferences below and still fails the caller's
    // comparison.
    auto logged = events("Rate_Prompt");
    EXPECT_EQ(logged.size(), 1u);
    if (logged.empty() || !logged[0].parameters) return {};
    const ns::Dictionary& p = *logged[0].parameters;
    return {p.find("Dismiss_Reason")->stringValue(), p.find("Face_Clicked")->stringValue()};
  }
  static QBRate& rate() { return QBRate::sharedInstance(); }
};

TEST_F(TXRatePopupTest, TheSchedulersQuestionOpensThePopupWithThreeFaces) {
  // Declared ahead of the observer because locals are destroyed in reverse order. The block that
  // counts into it is thus removed while the counter still exists.
  int prompted = 0;
  // Removed however the test ends: it counts into this test's frame.
  struct Observer {
    ns::NotificationCenter::TokenPtr token;
    ~Observer() { ns::NotificationCenter::defaultCenter().removeObserver(token); }
  } observer{ns::NotificationCenter::defaultCenter().addObserver(
      "QBRateDidPromptForRating", nullptr, nullptr, [&](const ns::Notification&) { ++prompted; })};
  // The answer false keeps the scheduler from showing its own alert. The same call also queues the
  // kit's popup and has the notification posted, so it is more than a query.
  EXPECT_FALSE(TXKit::sharedInstance().QBRateShouldPromptForRating()) << "the scheduler shows nothing itself";
  Input::settle();
  auto card = popup<TXRateViewController>();
  ASSERT_TRUE(card);
  EXPECT_EQ(prompted, 1);
  EXPECT_TRUE(TXKit::sharedInstance().isShowingMessage());
  EXPECT_TRUE(shows("Hi, what do you think about Quill?")) << screen();
  EXPECT_EQ(card->view()->layer().cornerRadius(), 10);
  // All three panels are in the card from the start and alpha alone picks the visible one. That is
  // why the texts of the rate and email panels can be checked before a face is tapped.
  EXPECT_EQ(card->viewFaces()->alpha(), 1);
  EXPECT_EQ(card->viewRate()->alpha(), 0);
  EXPECT_EQ(card->viewEmail()->alpha(), 0);
  EXPECT_EQ(card->rateTitle()->text(), "Thank you!");
  EXPECT_EQ(card->emailTitle()->text(), "Thank you!");
  EXPECT_EQ(card->emailSubtitle()->text(), "Would you like to email us your feedback?");
  EXPECT_EQ(card->rateSubtitle()->text(),
            "If you find this app useful, please rate this version with 5 stars on the App Store. Thanks!");
  EXPECT_EQ(card->yesButton()->titleForState(ui::kControlStateNormal), "Send Feedback");
  EXPECT_EQ(card->noButton()->titleForState(ui::kControlStateNormal), "Close");
  EXPECT_EQ(card->rateButton()->titleForState(ui::kControlStateNormal), "Rate");
  EXPECT_EQ(card->dontShowAgainButton()->titleForState(ui::kControlStateNormal), "Don't show again");
  EXPECT_TRUE(card->dontShowAgainButton()->isHidden()) << "never asked to be reminded";
  for (const auto& b : {card->rateButton(), card->noButton(), card->yesButton()})
    EXPECT_EQ(b->layer().cornerRadius(), 5);
  const std::vector<std::pair<std::shared_ptr<ui::Button>, std::string>> images = {
      {card->sadButton(), "TXRateSadFace"},  {card->normalButton(), "TXRateRegularFace"},
      {card->happyButton(), "TXRateHappyFace"}, {card->closeButton(), "CloseX"},
      {card->close2Button(), "CloseX"},      {card->close3Button(), "CloseX"}};
  for (const auto& [button, name] : images) {
    ASSERT_TRUE(button->imageForState(ui::kControlStateNormal)) << name;
    EXPECT_EQ(button->imageForState(ui::kControlStateNormal)->name(), name);
  }

  // While it shows, another question opens nothing more.
  EXPECT_FALSE(TXKit::sharedInstance().QBRateShouldPromptForRating());
  // The second question is not kept for later: with nothing queued, no further popup appears once
  // this one closes. It is not announced by a second notification either.
  EXPECT_EQ(TXUIManager::sharedInstance().queuedRequestCount(), 0u);
  EXPECT_EQ(prompted, 1);
}

TEST_F(TXRatePopupTest, RemindLaterBeforeAFaceThenDontShowAgainAppearsNextTime) {
  auto card = openPrompt();
  ASSERT_TRUE(card);
  // Taken just before the tap and compared for exact equality below. That works because the tests
  // move the clock themselves, so it stands still until the tap is handled.
  ns::Date tapped = ns::Date::now();
  ASSERT_TRUE(Input::tap("Close"));
  EXPECT_EQ(promptEvent(), (Reason("Remind me later", "None")));
  EXPECT_EQ(rate().lastReminded(), tapped);
  EXPECT_FALSE(popup<TXRateViewController>());
  EXPECT_FALSE(TXKit::sharedInstance().isShowingMessage()) << "the dismissal clears the flag";

  // The UI manager leaves a second between one popup's dismissal and the next popup. Without this
  // wait the new prompt would still be queued and the card null.
  Input::advance(2);
  card = openPrompt();
  ASSERT_TRUE(card);
  // The reminder stored by the first round is what reveals the button. The first test sees it
  // hidden, as no reminder had been stored there.
  EXPECT_FALSE(card->dontShowAgainButton()->isHidden());
}

TEST_F(TXRatePopupTest, HappyFaceThenRateMarksTheVersionAndClosesAfterAMoment) {
  auto card = openPrompt();
  ASSERT_TRUE(Input::tap("Happy face"));
  // The card remembers the face until it is left, and then the event reports it as Face_Clicked.
  EXPECT_EQ(card->clickedFace(), "Happy");
  EXPECT_EQ(card->viewFaces()->alpha(), 0);
  EXPECT_EQ(card->viewRate()->alpha(), 1);
  EXPECT_EQ(card->viewEmail()->alpha(), 0);
  EXPECT_TRUE(events("Rate_Prompt").empty()) << "a face leaves nothing behind";

  // Called directly, with the clock then moved by hand, so that the delay can be measured closely.
  // Marking the version, the "Rate" event and opening the address happen at once; the prompt event
  // and the closing wait.
  card->rateTheApp();
  EXPECT_TRUE(rate().ratedThisVersion());
  ASSERT_EQ(events("Rate").size(), 1u);
  EXPECT_FALSE(events("Rate")[0].parameters);
  EXPECT_EQ(ui::Application::shared().openedURLs().back(), rate().ratingsURL().absoluteString());
  // 0.29 s falls just short of the delay and the further 0.01 s reaches 0.3 s. Each step is
  // followed by a drain, so that a block that has come due gets to run before the check.
  ns::Clock::advance(0.29);
  dispatch::RunLoop::main().drain();
  EXPECT_TRUE(events("Rate_Prompt").empty()) << "not before 0.3 s";
  ns::Clock::advance(0.01);
  dispatch::RunLoop::main().drain();
  EXPECT_EQ(promptEvent(), (Reason("Rate the app", "Happy")));
  Input::settle();
  EXPECT_FALSE(popup<TXRateViewController>());
  EXPECT_FALSE(rate().shouldPromptForRating());
}

TEST_F(TXRatePopupTest, SadFaceThenSendFeedbackDeclinesAndQueuesTheSupportMail) {
  // The address for the feedback mail comes from the configuration, so it has to be there before
  // Send Feedback is tapped.
  TXConfig::sharedInstance().setValue("app", "supportEmail", ns::Value("help@quill.example"));
  openPrompt();
  ASSERT_TRUE(Input::tap("Sad face"));
  ASSERT_TRUE(Input::tap("Send Feedback"));
  EXPECT_EQ(promptEvent(), (Reason("Send feedback email", "Sad")));
  EXPECT_TRUE(rate().declinedThisVersion());
  EXPECT_FALSE(rate().shouldPromptForRating()) << "a decline ends the prompts";
  // The event and the decline are there right after the tap, but the mail composer has to wait for
  // the popup to leave. Two seconds cover both steps.
  Input::advance(2);
  EXPECT_FALSE(popup<TXRateViewController>());
  EXPECT_TRUE(shows("To: help@quill.example")) << screen();
  EXPECT_TRUE(shows("App: Quill - 1.9 (19)")) << "the support block\n" << screen();
  // The recipient is already filled in, so the first Send goes through without the alert that asks
  // for an address.
  ASSERT_TRUE(Input::pressBarButton("Send"));
  auto sent = ui::MailComposeViewController::sentMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subject, "");
  EXPECT_TRUE(sent[0].isHTML);
  EXPECT_EQ(sent[0].body, TXKit::supportData()) << "no signature";
}

TEST_F(TXRatePopupTest, EveryOtherWayOutNamesItsReasonAndTheFace) {
  struct Case {
    const char* face;  // null: none tapped
    // A pointer to the method behind the button. Calling it directly lets one loop cover both ways
    // out, whichever panel is showing.
    void (TXRateViewController::*leave)();
    std::string reason;
    std::string clicked;
    bool declined;
  };
  // Without a face the reason is plain. After any of the faces tried here the suffix goes with the
  // method and not with the face: dontShowAgain gives "(sad)" even after Happy, and remindLater
  // gives "(happy)" even after Sad. The face itself is reported separately.
  const std::vector<Case> cases = {
      {nullptr, &TXRateViewController::dontShowAgain, "Don't show again", "None", true},
      {"Neutral face", &TXRateViewController::dontShowAgain, "Don't show again (sad)", "Normal", true},
      {"Happy face", &TXRateViewController::dontShowAgain, "Don't show again (sad)", "Happy", true},
      {"Happy face", &TXRateViewController::remindLater, "Remind me later (happy)", "Happy", false},
      {"Sad face", &TXRateViewController::remindLater, "Remind me later (happy)", "Sad", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason + " after " + c.clicked);
    // Each round has to start fresh. A decline left by the round before would spoil the check on
    // remindLater, and its event, if not cleared, would make promptEvent find two.
    rate().setDeclinedThisVersion(false);
    msr_testing::VOZIzizuzoveCallRecorder::shared().clearRecords();
    Input::advance(2);
    auto card = openPrompt();
    ASSERT_TRUE(card);
    if (c.face) ASSERT_TRUE(Input::tap(c.face));
    (card.get()->*c.leave)();
    Input::settle();
    EXPECT_EQ(promptEvent(), std::pair(c.reason, c.clicked));
    EXPECT_EQ(rate().declinedThisVersion(), c.declined);
    EXPECT_FALSE(popup<TXRateViewController>());
  }
}

}  // namespace
