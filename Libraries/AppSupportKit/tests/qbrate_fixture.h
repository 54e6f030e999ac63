// The rating scheduler on a fresh device, a main bundle of its own (Quill
// 1.9, "com.example.quill") and the virtual clock, with a delegate and
// observers that write every call and notification into one list.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Libraries/AppSupportKit/QBRate.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace qbrate_testing {

// Gives a test a scheduler whose surroundings it controls: clock, device, main bundle and defaults
// belong to the one test. SetUp first lets older queued work finish, then builds the device and
// bundle and resets the scheduler, so the order there matters. The delegate and the notification
// observers append to the same events_ list, which lets a test compare the order of both kinds of
// call in one vector. TearDown undoes the steps with the observers first and the clock last.
inline const ns::Date kStart(800000000.0);
inline constexpr double kDay = 86400;

class RecordingDelegate : public QBRateDelegate {
 public:
  explicit RecordingDelegate(std::vector<std::string>& events) : events_(events) {}
  void QBRateCouldNotConnectToAppStore(const ns::Error* error) override {
    events_.push_back("couldNotConnect");
    // The error is copied, so a test can inspect it after the callback has returned; a null error
    // clears what an earlier call left.
    lastError = error ? std::optional<ns::Error>(*error) : std::nullopt;
  }
  void QBRateDidDetectAppUpdate() override { events_.push_back("didDetectAppUpdate"); }
  // With allowPrompt false a run ends at "shouldPrompt" and no alert is left behind for the next
  // step of a test.
  bool QBRateShouldPromptForRating() override {
    events_.push_back("shouldPrompt");
    return allowPrompt;
  }
  void QBRateDidPromptForRating() override { events_.push_back("didPrompt"); }
  void QBRateUserDidAttemptToRateApp() override { events_.push_back("didAttemptToRate"); }
  void QBRateUserDidDeclineToRateApp() override { events_.push_back("didDecline"); }
  void QBRateUserDidRequestReminderToRateApp() override { events_.push_back("didRequestReminder"); }
  bool QBRateShouldOpenAppStore() override {
    events_.push_back("shouldOpenAppStore");
    return true;
  }
  void QBRateDidOpenAppStore() override { events_.push_back("didOpenAppStore"); }

  bool allowPrompt = true;
  std::optional<ns::Error> lastError;

 private:
  // Refers to the fixture's own list, so the delegate must not be called once the fixture is gone.
  std::vector<std::string>& events_;
};

class QBRateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ns::Clock::useVirtual(kStart);
    // Whatever the library's loading queued runs before this test's device,
    // the launch's store check on its background queue included (waiting
    // for its answer too): late, it would reach this test's server with the
    // launch's empty settings.
    QBRate::sharedInstance();
    auto& loop = dispatch::RunLoop::main();
    loop.drain();
    loop.runUntil([&loop] { return !dispatch::otherQueuesBusyOrWaitingOutside() && !loop.hasPendingWork(); }, 60);
    loop.drain();
    device_.emplace();
    bundle_ = device_->path("Quill.app");
    std::filesystem::create_directories(bundle_);
    writePlist("Info.plist", ns::Dictionary{{"CFBundleIdentifier", ns::Value("com.example.quill")},
                                            {"CFBundleDisplayName", ns::Value("Quill")},
                                            {"CFBundleShortVersionString", ns::Value("1.9")},
                                            {"CFBundleVersion", ns::Value("19")}});
    ns::Bundle::setMainBundlePath(bundle_);
    // Comes after the bundle path is set, so the fresh scheduler starts from Quill 1.9, and before
    // the delegate is set, as a test that resets again also sets the delegate again.
    QBRate::resetForTesting();
    rate().setDelegate(delegate_);
    // The two "should" questions have no entry here, since they are put to the delegate alone. The
    // lambdas keep the bare pointer, which is fine for string literals as they live as long as the
    // program.
    for (const char* name : {"QBRateCouldNotConnectToAppStore", "QBRateDidDetectAppUpdate", "QBRateDidPromptForRating",
                             "QBRateUserDidAttemptToRateApp", "QBRateUserDidDeclineToRateApp",
                             "QBRateUserDidRequestReminderToRateApp", "QBRateDidOpenAppStore"})
      observers_.push_back(ns::NotificationCenter::defaultCenter().addObserver(
          name, nullptr, nullptr, [this, name](const ns::Notification&) { events_.push_back(name); }));
  }
  void TearDown() override {
    // The observers capture this fixture, so they go before pump runs whatever is still queued.
    for (auto& o : observers_) ns::NotificationCenter::defaultCenter().removeObserver(o);
    pump();
    QBRate::resetForTesting();
    ns::Bundle::setMainBundlePath({});
    device_.reset();
    ns::Clock::useReal();
  }

  static QBRate& rate() { return QBRate::sharedInstance(); }
  void writePlist(const std::string& relative, const ns::Dictionary& root) {
    std::filesystem::create_directories(std::filesystem::path(bundle_ + "/" + relative).parent_path());
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(ns::writePropertyListFile(ns::Value(root), bundle_ + "/" + relative, ns::PropertyListFormat::XML,
                                          nullptr));
  }
  void advance(double seconds) { ns::Clock::advance(seconds); }
  // Runs what the main queue holds now.
  static void pump() {
    // Repeats until a turn reports nothing done, so work queued by other work runs in the same
    // call.
    while (dispatch::RunLoop::main().runOnce(0)) {
    }
  }

  std::optional<ns::testing::TemporaryDevice> device_;
  std::string bundle_;
  std::vector<std::string> events_;
  // Declared after events_, so it is destroyed first and the list outlives the fixture's hold on
  // the delegate.
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>(events_);
  std::vector<ns::NotificationCenter::TokenPtr> observers_;
};

}  // namespace qbrate_testing
