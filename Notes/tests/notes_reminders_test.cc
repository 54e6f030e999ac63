/*
 * Drives note reminders end to end on a temporary device: a note gets a date, the main context is
 * saved, and the notification centre is checked for the requests that result. The fixture stops
 * the clock at a fixed moment and makes the app delegate the centre's delegate, so a delivered or
 * opened notification comes back to the app. Saving only queues the scheduling work, so a test has
 * to call settle() before it looks at pending requests. Later tests move the clock by hand to
 * reach a due date, and cover deleted notes, refused permission and how the store is searched.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Libraries/CrashReporter/ZOVDodevadarud.h"
#include "Notes/AppDelegate.h"
#include "Notes/NTData.h"
#include "Notes/tests/NoteTableScans.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace {

class RemindersTest : public ::testing::Test {
 protected:
  // The clock is fixed before anything else, so dates computed from now_ and the app's own idea of
  // the present agree to the second.
  void SetUp() override {
    ns::Clock::useVirtual(now_);
    center_->setAuthorizationStatus(un::AuthorizationStatus::Authorized);
    center_->setDelegate(app_);
  }
  // Drains queued work while the virtual clock and the fixture's objects still exist; otherwise a
  // leftover rebuild could run during the next test, under real time.
  void TearDown() override {
    settle();
    ns::Clock::useReal();
  }
  cd::ManagedObjectContext& ctx() { return *app_->managedObjectContext(); }
  // Runs what the saves queued on the main queue and the centre's answers.
  // Until nothing is left to run (however long that takes on a loaded
  // machine), not for a number of turns.
  void settle() {
    auto& loop = dispatch::RunLoop::main();
    auto idle = [&loop] { return !dispatch::otherQueuesBusy() && !loop.hasPendingWork(); };
    // Answers flushed from the centre can put new work on the main queue, so idleness is tested
    // again after the flush and the loop repeats until both sides are quiet.
    do {
      loop.runUntil(idle, 60);
      center_->flush();
    } while (!idle());
  }
  // Inserts at index 0 and leaves the context unsaved. Nothing is scheduled until the caller
  // saves, which lets a test prepare several notes for one save.
  std::shared_ptr<NTNote> noteWithReminder(const std::string& text, std::optional<ns::Date> reminder) {
    auto note = NTData::insertNewNoteAtIndex(ctx(), 0, nullptr);
    ns::AttributedString body(text);
    note->setText(&body);
    note->setReminderDate(reminder);
    return note;
  }

  // Declared first so that the device exists before the app and the centre are made, and is
  // destroyed after this fixture has released them.
  ns::testing::TemporaryDevice device_;
  ns::Date now_ = ns::Date(800000000);  // 2026-05-09 ... UTC, a fixed moment
  std::shared_ptr<AppDelegate> app_ = std::make_shared<AppDelegate>();
  std::shared_ptr<un::UserNotificationCenter> center_ = un::UserNotificationCenter::currentNotificationCenter();
};

TEST_F(RemindersTest, StoreLivesInDocumentsWithItsOptions) {
  auto container = app_->persistentContainer();
  EXPECT_EQ(container, app_->persistentContainer());
  EXPECT_EQ(app_->managedObjectContext(), container->viewContext());
  EXPECT_EQ(container->viewContext()->mergePolicy(), cd::MergePolicy::MergeByPropertyObjectTrump);
  EXPECT_TRUE(container->viewContext()->automaticallyMergesChangesFromParent());
  EXPECT_EQ(app_->storeOptions().size(), 3u);
  EXPECT_EQ(container->persistentStoreDescriptions().front().options().find(cd::kPersistentStoreFileProtectionKey)->stringValue(),
            cd::kFileProtectionCompleteUntilFirstUserAuthentication);
  NTData::insertNewNoteAtIndex(ctx(), 0, nullptr);
  ASSERT_TRUE(NTData::saveContext(ctx()));
  EXPECT_TRUE(std::filesystem::exists(device_.device().documentsDirectory() + "/Notes.sqlite"));
  EXPECT_FALSE(app_->isICloudAvailable());
  int calls = 0;
  app_->enableICloud(false, [&](const ns::Error* e) {
    EXPECT_EQ(e, nullptr);
    ++calls;
  });
  // No run loop turn happens in between, so the callback must have run exactly once before
  // enableICloud returned.
  EXPECT_EQ(calls, 1);
}

// Of three notes, only the one an hour ahead may yield a request. The one dated a minute ago loses
// its date during the save's follow-up work, and that change is itself saved, hence no pending
// changes in the context.
TEST_F(RemindersTest, SavingSchedulesOneRequestPerFutureReminder) {
  auto future = noteWithReminder("Call the bank\nabout the card", now_.addingTimeInterval(3600));
  auto past = noteWithReminder("Old", now_.addingTimeInterval(-60));
  auto none = noteWithReminder("No reminder", std::nullopt);
  ASSERT_TRUE(NTData::saveContext(ctx()));
  settle();

  EXPECT_EQ(past->reminderDate(), std::nullopt);
  EXPECT_FALSE(ctx().hasChanges());
  auto pending = center_->pendingRequests();
  ASSERT_EQ(pending.size(), 1u);
  const auto& r = pending[0];
  // Only the first line of the note is quoted, with its line break; "about the card" must not
  // appear.
  EXPECT_EQ(r.content.body, "It's time to read this note:\nCall the bank\n");
  EXPECT_TRUE(r.content.title.empty());
  EXPECT_TRUE(r.content.defaultSound);
  EXPECT_EQ(r.content.interruptionLevel, un::InterruptionLevel::TimeSensitive);
  // The request carries the note's object ID as a URI, tying the notification to its note.
  EXPECT_EQ(r.content.userInfo, (ns::Dictionary{{"note", ns::Value(future->objectID().URIRepresentation())}}));
  ASSERT_TRUE(r.trigger);
  EXPECT_FALSE(r.trigger->repeats);
  EXPECT_EQ(r.trigger->nextTriggerDate(now_), now_.addingTimeInterval(3600));

  // Rebuilds one after another, and two asked for before either answer
  // runs, still leave one request per note; others' requests stay.
  center_->addNotificationRequest(un::NotificationRequest{"other", {}, std::nullopt});
  app_->clearPastNotificationsAndScheduleLocalNotifications();
  // No settle() between the two calls, so the second rebuild starts while the first still waits
  // for the centre's answers. The save below then asks for yet another.
  app_->clearPastNotificationsAndScheduleLocalNotifications();
  future->setReminderDate(now_.addingTimeInterval(7200));
  ASSERT_TRUE(NTData::saveContext(ctx()));
  settle();
  pending = center_->pendingRequests();
  // One request for the note plus the foreign "other". The loop then checks that the note's
  // request has the new time, 7200 seconds ahead, and that the one at 3600 is gone.
  ASSERT_EQ(pending.size(), 2u);
  for (const auto& p : pending)
    if (p.identifier != "other") {
      EXPECT_EQ(p.trigger->nextTriggerDate(now_), now_.addingTimeInterval(7200));
    }

  // The requests persist on the device.
  un::UserNotificationCenter reread(device_.directory() + "/notifications.plist");
  // A second centre opened on the same file sees both requests, so they are read from disk and not
  // from the first centre's memory.
  EXPECT_EQ(reread.pendingRequests().size(), 2u);
}

// The reminder is 600 seconds ahead and would be scheduled if saved in the main context. Settling
// first gives a wrongly queued rebuild the chance to show itself before the empty list is checked.
TEST_F(RemindersTest, BackgroundSaveDoesNotReschedule) {
  app_->persistentContainer();
  auto background = app_->persistentContainer()->newBackgroundContext();
  background->performAndWait([&] {
    auto note = NTData::insertNewNoteAtIndex(*background, 0, nullptr);
    note->setReminderDate(now_.addingTimeInterval(600));
    NTData::saveContext(*background);
  });
  settle();
  EXPECT_TRUE(center_->pendingRequests().empty());
}

TEST_F(RemindersTest, DueReminderFiresAtItsSecondAndOpensTheNote) {
  ns::Calendar calendar = ns::Calendar::current();
  auto components = calendar.components(252, now_);
  components.hour = 9;
  components.minute = 0;
  components.second = 30;
  ns::Date at = *calendar.dateFromComponents(components);
  // When 9:00:30 has already passed at now_, or is that very moment, the next day is used; a
  // reminder that isn't in the future would be cleared instead of scheduled.
  if (at <= now_) at = *calendar.dateByAdding(ns::kCalendarUnitDay, 1, at);
  auto note = noteWithReminder("Read me", at);
  ASSERT_TRUE(NTData::saveContext(ctx()));
  settle();
  ASSERT_EQ(center_->pendingRequests().size(), 1u);

  // Stops one second short of the date, where nothing may be delivered; the single second added
  // next must deliver it.
  ns::Clock::advance(at.timeIntervalSince(now_) - 1);
  EXPECT_TRUE(center_->deliverDueNotifications().empty());
  ns::Clock::advance(1);
  auto delivered = center_->deliverDueNotifications();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].date, at);
  EXPECT_EQ(center_->presentationOptions(delivered[0].request.identifier), un::kPresentationAlert);
  EXPECT_TRUE(center_->pendingRequests().empty());

  bool completed = false;
  // Opening the notification clears the note's reminder and saves that, and the completion handler
  // runs before the call returns.
  center_->openNotification(delivered[0], [&] { completed = true; });
  EXPECT_TRUE(completed);
  // Opening the note on screen is tested with the folder list.
  EXPECT_EQ(note->reminderDate(), std::nullopt);
  EXPECT_FALSE(ctx().hasChanges());
}

TEST_F(RemindersTest, NotificationOfAMissingNoteStillCompletes) {
  auto note = noteWithReminder("Gone soon", now_.addingTimeInterval(60));
  ASSERT_TRUE(NTData::saveContext(ctx()));
  settle();
  // Keeps the request before the note is deleted, because the save after the deletion removes it
  // from the centre. Opening it later stands for a tap on a notification that outlived its note.
  auto request = center_->pendingRequests().at(0);
  NTData::deleteNote(ctx(), note);
  ASSERT_TRUE(NTData::saveContext(ctx()));
  settle();
  EXPECT_TRUE(center_->pendingRequests().empty());
  bool completed = false;
  center_->openNotification(un::Notification{now_, request}, [&] { completed = true; });
  EXPECT_TRUE(completed);
}

TEST_F(RemindersTest, ClearingPastRemindersOnActivation) {
  auto due = noteWithReminder("due", now_.addingTimeInterval(30));
  auto later = noteWithReminder("later", now_.addingTimeInterval(3600));
  ASSERT_TRUE(NTData::saveContext(ctx()));
  settle();
  // Lands exactly on the first note's date, so a reminder due at this very second already counts
  // as past.
  ns::Clock::advance(30);
  app_->clearPastNotifications();
  EXPECT_EQ(due->reminderDate(), std::nullopt);
  EXPECT_TRUE(later->reminderDate().has_value());
  EXPECT_FALSE(ctx().hasChanges());
}

// The tidy-ups at every launch and save find the notes with a reminder
// through the store's index, not by reading every note.
TEST_F(RemindersTest, TidyUpsReadOnlyTheNotesWithReminders) {
  notes::testing::NoteTableScans::watch();
  for (int i = 0; i < 50; ++i) noteWithReminder("plain " + std::to_string(i), std::nullopt);
  auto due = noteWithReminder("due", now_.addingTimeInterval(30));
  auto later = noteWithReminder("later", now_.addingTimeInterval(3600));
  ASSERT_TRUE(NTData::saveContext(ctx()));
  settle();
  ns::Clock::advance(30);
  // Forgets scans made while the notes were being set up, so the count covers just the two
  // tidy-ups and the work they queue.
  notes::testing::NoteTableScans::reset();
  app_->clearPastNotifications();
  app_->clearPastNotificationsAndScheduleLocalNotifications();
  settle();
  EXPECT_EQ(due->reminderDate(), std::nullopt);
  ASSERT_EQ(center_->pendingRequests().size(), 1u);
  EXPECT_EQ(notes::testing::NoteTableScans::count(), 0);
}

TEST_F(RemindersTest, EditorWithoutPermissionAnswersAtOnce) {
  auto note = noteWithReminder("x", std::nullopt);
  center_->setAuthorizationStatus(un::AuthorizationStatus::Denied);
  // Empty until the callback runs, which tells "not answered yet" from an answer of false. Without
  // permission the editor must report true, meaning cancelled.
  std::optional<bool> done;
  app_->showReminderEditorForNote(note, [&](bool cancelled) { done = cancelled; });
  center_->flush();
  dispatch::RunLoop::main().runUntil([&] { return done.has_value(); }, 60);
  EXPECT_EQ(done, true);
  // Refused requests never become pending.
  center_->addNotificationRequest(AppDelegate::reminderRequestForNote(*note));
  EXPECT_TRUE(center_->pendingRequests().empty());
}

}  // namespace
