/*
 * Drives the notification centre through a temporary device and a virtual clock, so that due dates
 * and stored files are the same on every run. Requests are built relative to a fixed start time,
 * the clock is moved by hand, and deliverDueNotifications is called to make anything arrive.
 * Completions run on the centre's queue, so a test flushes before it looks at what they wrote.
 * What was persisted is checked through a second reader, either another centre built on the same
 * file or a child process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/UserNotifications/UserNotificationCenter.h"

namespace {

class CenterTest : public ::testing::Test {
 protected:
  void SetUp() override { ns::Clock::useVirtual(now_); }
  // The flush lets queued answers finish while the virtual clock and the device are still in
  // place.
  void TearDown() override {
    center_->flush();
    ns::Clock::useReal();
  }
  // The offset counts from now_, not from the clock, so advancing the clock does not shift
  // requests built later in a test.
  un::NotificationRequest at(const std::string& id, double secondsFromNow) {
    un::NotificationRequest r;
    r.identifier = id;
    r.content.body = "body " + id;
    r.content.userInfo = ns::Dictionary{{"note", ns::Value(id)}};
    r.trigger = un::CalendarNotificationTrigger{ns::Calendar::current().components(252, now_.addingTimeInterval(secondsFromNow))};
    return r;
  }

  // What the next launch finds in the device's file, read by a process of
  // its own: "status N\npending ID...\ndelivered ID...\n".
  std::string readByTheNextLaunch() {
    // Built before the fork, so the child needs no allocation: after forking a process that may
    // have other threads, only async-signal-safe calls such as dup2, execl and _exit are sound.
    const std::string file = device_.directory() + "/notifications.plist";
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], 1);
      ::execl(UN_READER_CHILD, UN_READER_CHILD, file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buffer[512];
    // Reads to the end before waitpid, since a child blocked on a full pipe would never exit. The
    // end comes only because the parent has closed its own copy of the write end.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    // A failed fork is tested first, because waitpid(-1) would wait for any child. The appended
    // text makes the caller's comparison fail while still showing what was read; a failed exec
    // lands here too, through exit code 127.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      said += "(the reader failed)";
    return said;
  }

  // Must stay above center_: members are initialised in order, and center_ takes the centre of
  // whichever device is current at that moment.
  ns::testing::TemporaryDevice device_;
  ns::Date now_ = ns::Date(700000000);
  std::shared_ptr<un::UserNotificationCenter> center_ = un::UserNotificationCenter::currentNotificationCenter();
};

TEST_F(CenterTest, AuthorizationDecidesWhetherRequestsAreKept) {
  struct Case {
    un::AuthorizationStatus status;
    bool kept;
  };
  for (const Case& c : {Case{un::AuthorizationStatus::NotDetermined, false}, Case{un::AuthorizationStatus::Denied, false},
                        Case{un::AuthorizationStatus::Authorized, true}}) {
    center_->removeAllPendingNotificationRequests();
    center_->setAuthorizationStatus(c.status);
    bool refused = false;
    center_->addNotificationRequest(at("a", 60), [&](const ns::Error* e) { refused = e != nullptr; });
    // The completion writes to refused, a local of this pass, so it must have run before the value
    // is read and before the pass ends.
    center_->flush();
    EXPECT_EQ(refused, !c.kept);
    EXPECT_EQ(center_->pendingRequests().size(), c.kept ? 1u : 0u);
  }
}

TEST_F(CenterTest, SameIdentifierReplacesAndEverythingPersists) {
  center_->setAuthorizationStatus(un::AuthorizationStatus::Authorized);
  center_->addNotificationRequest(at("a", 60));
  center_->addNotificationRequest(at("b", 30));
  center_->addNotificationRequest(at("a", 90));
  // No flush comes before this, so the test also requires each add to have reached the file by the
  // time it returns.
  un::UserNotificationCenter reread(device_.directory() + "/notifications.plist");
  auto pending = reread.pendingRequests();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(reread.authorizationStatus(), un::AuthorizationStatus::Authorized);
  // Looked up by identifier, as the order of the pending list is not part of what is tested. The
  // request "a" must carry the 90 seconds of its second add, not the 60 of its first.
  for (const auto& r : pending) {
    EXPECT_EQ(r.content.userInfo, (ns::Dictionary{{"note", ns::Value(r.identifier)}}));
    if (r.identifier == "a") {
      EXPECT_EQ(r.trigger->nextTriggerDate(now_), now_.addingTimeInterval(90));
    }
  }
}

TEST_F(CenterTest, DueRequestsAreDeliveredInOrderOnceTheClockPassesThem) {
  center_->setAuthorizationStatus(un::AuthorizationStatus::Authorized);
  center_->addNotificationRequest(at("late", 120));
  center_->addNotificationRequest(at("early", 60));
  center_->addNotificationRequest(at("never yet", 3600));
  EXPECT_TRUE(center_->deliverDueNotifications().empty());
  EXPECT_EQ(center_->pendingRequests().size(), 3u);
  // Lands exactly on the date of "late", so a trigger equal to the current time must count as due.
  // "early" at 60 is past and 3600 is still ahead; "late" was added first, so the result must
  // follow trigger dates, not insertion.
  ns::Clock::advance(120);
  auto delivered = center_->deliverDueNotifications();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].request.identifier, "early");
  EXPECT_EQ(delivered[1].request.identifier, "late");
  EXPECT_EQ(delivered[1].request.content.body, "body late");
  EXPECT_EQ(center_->pendingRequests().size(), 1u);
  EXPECT_EQ(center_->deliveredNotifications().size(), 2u);
  center_->openNotification(delivered[0]);
  EXPECT_EQ(center_->deliveredNotifications().size(), 1u);
}

// Notifications turned off after a request was added: when it falls due
// the device neither delivers nor keeps it.
TEST_F(CenterTest, ADueRequestIsDroppedOnceNotificationsAreTurnedOff) {
  center_->setAuthorizationStatus(un::AuthorizationStatus::Authorized);
  center_->addNotificationRequest(at("a", 60));
  center_->setAuthorizationStatus(un::AuthorizationStatus::Denied);
  ns::Clock::advance(120);
  EXPECT_TRUE(center_->deliverDueNotifications().empty());
  EXPECT_TRUE(center_->deliveredNotifications().empty());
  EXPECT_TRUE(center_->pendingRequests().empty());
  // Nor does the next launch find it, to deliver once they are on again.
  EXPECT_EQ(readByTheNextLaunch(), "status 1\npending\ndelivered\n");
}

// The first request asks: it waits, the question showing, until the
// person answers; the answer completes every request made meanwhile, is
// kept in the file, and answers a later request at once. A setting made
// on the device while asking answers too.
TEST_F(CenterTest, TheFirstRequestForAuthorizationWaitsForThePersonsAnswer) {
  struct Case {
    const char* name;
    std::function<void(un::UserNotificationCenter&)> answer;
    bool granted;
  };
  const Case cases[] = {
      {"allowed", [](un::UserNotificationCenter& c) { EXPECT_TRUE(c.answerAuthorization(true)); }, true},
      {"not allowed", [](un::UserNotificationCenter& c) { EXPECT_TRUE(c.answerAuthorization(false)); }, false},
      {"set on the device",
       [](un::UserNotificationCenter& c) { c.setAuthorizationStatus(un::AuthorizationStatus::Authorized); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A device for each case, so the status starts undetermined and no earlier answer is found in
    // the file. The centre has to be fetched after it.
    ns::testing::TemporaryDevice device;
    auto center = un::UserNotificationCenter::currentNotificationCenter();
    EXPECT_FALSE(center->askingForAuthorization());
    EXPECT_FALSE(center->answerAuthorization(true)) << "nothing was asked";
    std::vector<bool> answers;
    for (int i = 0; i < 2; ++i) center->requestAuthorization([&](bool granted, const ns::Error*) { answers.push_back(granted); });
    // Without the flush, the empty list could merely mean that an answer had not run yet.
    center->flush();
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(center->askingForAuthorization());
    EXPECT_EQ(center->authorizationStatus(), un::AuthorizationStatus::NotDetermined);
    // A setting that decides nothing leaves the question asked.
    center->setAuthorizationStatus(un::AuthorizationStatus::NotDetermined);
    center->flush();
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(center->askingForAuthorization());
    c.answer(*center);
    center->flush();
    EXPECT_EQ(answers, std::vector<bool>(2, c.granted));
    EXPECT_FALSE(center->askingForAuthorization());
    // Tries the opposite answer, so that if it were wrongly accepted the status read back below
    // would differ too.
    EXPECT_FALSE(center->answerAuthorization(!c.granted)) << "answered once";
    // Each request was answered once: a later setting answers none again.
    center->setAuthorizationStatus(center->authorizationStatus());
    center->flush();
    EXPECT_EQ(answers.size(), 2u);

    un::UserNotificationCenter reread(device.directory() + "/notifications.plist");
    auto kept = c.granted ? un::AuthorizationStatus::Authorized : un::AuthorizationStatus::Denied;
    EXPECT_EQ(reread.authorizationStatus(), kept);
    // This centre has its own queue, hence its own flush. The answer joins the two earlier ones,
    // making three equal values.
    reread.requestAuthorization([&](bool granted, const ns::Error*) { answers.push_back(granted); });
    reread.flush();
    EXPECT_FALSE(reread.askingForAuthorization());
    EXPECT_EQ(answers, std::vector<bool>(3, c.granted));
  }
}

}  // namespace
