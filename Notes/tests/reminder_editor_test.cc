// The reminder editor through the input layer: the date picker in an alert
// view, "Done" and "Remove Reminder" saving the note's reminder date into
// the store on disk and rebuilding the pending reminders; cancelling; and,
// without permission, the alert that leads to the settings.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Libraries/UIComponents/QBAlertView.h"
#include "Libraries/UIComponents/QBAlertViewController.h"
#include "Notes/AppDelegate.h"
#include "Notes/NTData.h"
#include "Notes/tests/NotesTestStore.h"
#include "Platform/CoreData/FetchRequest.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/DatePicker.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/SystemColors.h"
#include "Platform/UIKit/VisualEffectView.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using ui::Input;

// Fixture shared by the tests below. A test saves a note with savedNote, opens the editor with
// openEditor, then taps through Input and checks the outcome in up to four places: the block's
// answer in done_, the note in memory, the store file through storedReminder, and the notification
// centre through pendingReminderDate. The exact date comparisons hold only while the clock stands
// still between two reads of now(); a test moves time on with advance.
class ReminderEditorTest : public ui::testing::InterfaceTest {
 protected:
  // The members are already built when this body runs, so center_ can be used here. Permission is
  // granted up front because the editor shows its picker only with it; the permission tests set
  // another status before opening.
  ReminderEditorTest() {
    show(std::make_shared<ui::ViewController>());
    center_->setAuthorizationStatus(un::AuthorizationStatus::Authorized);
  }
  // The block given to the editor captures this, so queued work is run here, while done_, app_ and
  // center_ still exist.
  ~ReminderEditorTest() override { settle(); }

  cd::ManagedObjectContext& ctx() { return *app_->managedObjectContext(); }
  ns::Date now() const { return ns::Date::now(); }

  // Passing nullopt saves a note without a reminder. The closing settle lets the pending reminders
  // catch up with the save, which tests rely on when they check pendingReminderDate straight
  // afterwards.
  std::shared_ptr<NTNote> savedNote(const std::string& text, std::optional<ns::Date> reminder) {
    auto note = NTData::insertNewNoteAtIndex(ctx(), 0, nullptr);
    ns::AttributedString body(text);
    note->setText(&body);
    note->setReminderDate(reminder);
    EXPECT_TRUE(NTData::saveContext(ctx()));
    settle();
    return note;
  }

  // Runs the main queue and the notification centre's answers.
  void settle() {
    // An answer from the centre can queue work on the main queue, and that work can ask the centre
    // again, so a single round may stop half-way. A chain needing more than three rounds would
    // still be unfinished on return.
    for (int i = 0; i < 3; ++i) {
      center_->flush();
      Input::settle();
    }
  }

  void openEditor(const std::shared_ptr<NTNote>& note) {
    // Cleared on each opening, so that the answer from an earlier pass of a loop cannot satisfy
    // the next check.
    done_.reset();
    // Read right before the call, since the earliest date allowed is expected to be exactly 360
    // seconds after this moment.
    openedAt_ = now();
    app_->showReminderEditorForNote(note, [this](bool cancelled) { done_ = cancelled; });
    settle();
  }

  // The alert view on screen, through its window's controller.
  std::shared_ptr<QBAlertView> shownAlert() const {
    // Null when the key window's root is some other controller. Tests use that both to see that
    // the editor has closed and that it never opened.
    auto key = ui::Application::shared().keyWindow();
    auto* controller = key ? dynamic_cast<QBAlertViewController*>(key->rootViewController().get()) : nullptr;
    return controller ? controller->alertView() : nullptr;
  }

  // The reminder date as a second reader of the store file sees it.
  std::optional<ns::Date> storedReminder(const std::string& title) const {
    // A separate stack on the same file sees only what was written to disk; a change left unsaved
    // in the app's context would not show up here.
    notes::testing::StoreStack reader(app_->storeURL().path());
    cd::FetchRequest request(NTNote::kEntityName);
    auto notes = reader.context->executeFetchRequest(request, nullptr);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed fetch is recorded
    // here and the loop then runs over an empty list.
    EXPECT_TRUE(notes);
    for (const auto& o : notes ? *notes : std::vector<std::shared_ptr<cd::ManagedObject>>{}) {
      auto note = std::dynamic_pointer_cast<NTNote>(o);
      // The first match wins, so a title looked up this way must be unique within its test.
      if (note && note->title() == title) return note->reminderDate();
    }
    // A missing note also returns nullopt, just like a note without a reminder, so the failure is
    // recorded to tell the two apart.
    ADD_FAILURE() << "no note " << title;
    return std::nullopt;
  }

  // Nullopt means nothing is scheduled. Tests using this keep at most one reminder in the store,
  // and a second request fails the size check.
  std::optional<ns::Date> pendingReminderDate() const {
    auto pending = center_->pendingRequests();
    if (pending.empty()) return std::nullopt;
    EXPECT_EQ(pending.size(), 1u);
    return pending.front().trigger->nextTriggerDate(ns::Date::now());
  }

  std::shared_ptr<AppDelegate> app_ = std::make_shared<AppDelegate>();
  std::shared_ptr<un::UserNotificationCenter> center_ = un::UserNotificationCenter::currentNotificationCenter();
  // Holds the block's cancelled flag, so true means cancelled, or refused for lack of permission.
  // It is false after "Done" and "Remove Reminder", and empty until the block is called.
  std::optional<bool> done_;
  ns::Date openedAt_;
};

TEST_F(ReminderEditorTest, PickerStartsAtTheReminderOrNowAndOffersRemoveOnlyWithAReminder) {
  // Without a reminder the picker starts at now, which lies before the
  // earliest date allowed (six minutes ahead), so it shows that one.
  struct Case {
    const char* name;
    std::optional<double> reminderIn;  // seconds from now
    bool offersRemove;
  };
  // 7200 seconds lies beyond the 360-second minimum, so that reminder is shown unchanged. A value
  // under 360 would be raised to the minimum and break the date check below.
  const Case cases[] = {
      {"note with a reminder", 7200, true},
      {"note without a reminder", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ns::Date> reminder;
    if (c.reminderIn) reminder = now().addingTimeInterval(*c.reminderIn);
    auto note = savedNote(std::string("Dentist ") + c.name, reminder);
    openEditor(note);
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "");
    EXPECT_EQ(alert->message(), *note->title());
    EXPECT_EQ(alert->style(), QBAlertViewStyle::Alert);
    EXPECT_TRUE(alert->backgroundColor->isEqual(*ui::secondarySystemBackgroundColor()));
    auto picker = std::dynamic_pointer_cast<ui::DatePicker>(alert->innerView());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->mode(), ui::DatePickerMode::DateAndTime);
    EXPECT_EQ(picker->minuteInterval(), 5);
    EXPECT_EQ(picker->minimumDate(), openedAt_.addingTimeInterval(360));
    // Compared to the exact date: the five-minute interval is not expected to round the starting
    // value.
    EXPECT_EQ(picker->date(), reminder ? *reminder : openedAt_.addingTimeInterval(360));
    std::string screen = ui::ScreenText::render();
    EXPECT_NE(screen.find(*note->title()), std::string::npos) << screen;
    EXPECT_NE(Input::find("Done"), nullptr) << screen;
    EXPECT_EQ(Input::find("Remove Reminder") != nullptr, c.offersRemove) << screen;
    // No cancel button is titled; cancelling goes through the cover or going back.
    EXPECT_EQ(alert->cancelButtonTitle(), "");
    EXPECT_FALSE(done_.has_value()) << "nothing is answered before a choice";
    // An earlier date cannot be picked.
    picker->pick(openedAt_.addingTimeInterval(60));
    EXPECT_EQ(picker->date(), openedAt_.addingTimeInterval(360));
    alert->dismiss();
  }
}

TEST_F(ReminderEditorTest, DoneSetsTheReminderSavesItAndSchedulesIt) {
  auto note = savedNote("Call the bank", std::nullopt);
  // Nothing is pending beforehand, so the date found at the end must come from "Done".
  EXPECT_EQ(pendingReminderDate(), std::nullopt);
  openEditor(note);
  auto picker = std::dynamic_pointer_cast<ui::DatePicker>(shownAlert()->innerView());
  // 10800 seconds ahead is past the 360-second minimum, so the picker keeps this date as picked.
  ns::Date when = now().addingTimeInterval(3 * 3600);
  picker->pick(when);
  ASSERT_TRUE(Input::tap("Done")) << Input::lastFailure();
  settle();
  EXPECT_EQ(done_, false);
  EXPECT_EQ(note->reminderDate(), when);
  EXPECT_FALSE(ctx().hasChanges());
  EXPECT_EQ(storedReminder("Call the bank"), when);
  EXPECT_EQ(pendingReminderDate(), when);
  EXPECT_EQ(shownAlert(), nullptr) << "the editor is gone";
  EXPECT_EQ(Input::find("Done"), nullptr);
}

TEST_F(ReminderEditorTest, RemoveReminderClearsItSavesAndUnschedules) {
  ns::Date when = now().addingTimeInterval(3600);
  auto note = savedNote("Pick up parcel", when);
  // Without a request pending here, finding none after the removal would prove nothing.
  ASSERT_EQ(pendingReminderDate(), when);
  openEditor(note);
  ASSERT_TRUE(Input::tap("Remove Reminder")) << Input::lastFailure();
  settle();
  EXPECT_EQ(done_, false);
  EXPECT_EQ(note->reminderDate(), std::nullopt);
  EXPECT_EQ(storedReminder("Pick up parcel"), std::nullopt);
  EXPECT_EQ(pendingReminderDate(), std::nullopt);
}

TEST_F(ReminderEditorTest, CancelAndALateDoneLeaveTheReminderAlone) {
  enum class How { TapCover, GoBack, Done };
  struct Case {
    const char* name;
    double waitBeforeChoosing;  // seconds
    How how;
    // Compared with done_, so true stands for cancelled.
    bool expectedDone;
  };
  const Case cases[] = {
      {"tap beside the panel", 0, How::TapCover, true},
      // Going back (the host's back, the window's Escape) cancels as the
      // tap beside does: a picker opened by mistake sets nothing.
      {"going back", 0, How::GoBack, true},
      // The picked date (six minutes ahead) has passed by the time of
      // "Done": nothing is set, yet the editor ended without cancelling.
      {"done after the picked date passed", 7 * 60, How::Done, false},
  };
  // A day ahead is still in the future after the 420-second wait and differs from the picker's 360
  // seconds, so a date wrongly saved would show. One note serves all the cases because none may
  // change it.
  ns::Date when = now().addingTimeInterval(24 * 3600);
  auto note = savedNote("Water the plants", when);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openEditor(note);
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    auto picker = std::dynamic_pointer_cast<ui::DatePicker>(alert->innerView());
    picker->pick(now());  // clamped to six minutes ahead
    // In the last case 420 seconds pass against a picked date 360 seconds ahead, which leaves that
    // date a minute in the past when "Done" is tapped.
    advance(c.waitBeforeChoosing);
    if (c.how == How::TapCover)
      ASSERT_TRUE(Input::tapView(*alert->backgroundView()));
    else if (c.how == How::GoBack)
      ASSERT_TRUE(Input::goBack()) << Input::lastFailure();
    else
      ASSERT_TRUE(Input::tap("Done")) << Input::lastFailure();
    settle();
    EXPECT_EQ(done_, c.expectedDone);
    EXPECT_EQ(note->reminderDate(), when);
    EXPECT_EQ(storedReminder("Water the plants"), when);
    EXPECT_EQ(shownAlert(), nullptr);
  }
}

TEST_F(ReminderEditorTest, WithoutPermissionTheSettingsAlertIsShownAndTheBlockAnsweredAtOnce) {
  // A permission not yet asked for is expected to lead to the same alert as a refused one.
  for (auto status : {un::AuthorizationStatus::Denied, un::AuthorizationStatus::NotDetermined}) {
    SCOPED_TRACE(static_cast<int>(status));
    center_->setAuthorizationStatus(status);
    auto note = savedNote("Taxes", std::nullopt);
    openEditor(note);
    // The answer is there before either button of the alert is tapped.
    EXPECT_EQ(done_, true);
    EXPECT_EQ(shownAlert(), nullptr) << "no picker without permission";
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(window_->rootViewController()->presentedViewController());
    ASSERT_TRUE(alert) << ui::ScreenText::render();
    EXPECT_EQ(alert->title(), "To set a reminder you should allow notifications for this app in device settings");
    EXPECT_EQ(alert->message(), "");
    EXPECT_EQ(alert->preferredStyle(), ui::AlertControllerStyle::Alert);
    // Stops the test here on a wrong count, since the next lines index both actions.
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title(), "Settings");
    EXPECT_EQ(alert->actions()[0]->style(), ui::AlertActionStyle::Default);
    EXPECT_EQ(alert->actions()[1]->title(), "Cancel");
    EXPECT_EQ(alert->actions()[1]->style(), ui::AlertActionStyle::Cancel);
    ASSERT_TRUE(Input::tap("Settings")) << Input::lastFailure();
    EXPECT_EQ(ui::Application::shared().openedURLs().back(), ui::kOpenSettingsURLString);
    // The alert must be gone before the next status is tried, as the root controller is used
    // again.
    EXPECT_EQ(window_->rootViewController()->presentedViewController(), nullptr);
    EXPECT_EQ(note->reminderDate(), std::nullopt);
  }
}

TEST_F(ReminderEditorTest, PermissionAlertGoesOnTopOfWhatIsPresented) {
  center_->setAuthorizationStatus(un::AuthorizationStatus::Denied);
  auto sheet = std::make_shared<ui::ViewController>();
  // The root is already presenting, so the alert has to be presented by the sheet instead.
  window_->rootViewController()->presentViewController(sheet, false);
  openEditor(savedNote("Taxes", std::nullopt));
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::AlertController>(sheet->presentedViewController()));
  ASSERT_TRUE(Input::tap("Cancel")) << Input::lastFailure();
  EXPECT_EQ(sheet->presentedViewController(), nullptr);
  EXPECT_TRUE(ui::Application::shared().openedURLs().empty());
}

}  // namespace
