/*
 * Exercises the shared application object: launch and lifecycle, background tasks, protected data,
 * URLs and shortcuts. A recording delegate keeps the calls it receives in one list, and the
 * fixture's observers keep the names of posted notifications in another, so a test can compare a
 * whole sequence at once. Tests drive the application directly or through simulated device input,
 * then check those lists, its state or their own counters. Because the application outlives each
 * test, the fixture installs a new delegate before the test body and removes its observers
 * afterwards.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/SystemURLOpener.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using Strings = std::vector<std::string>;

// Turns each callback into a short string, so that one vector comparison checks both which
// callbacks came and in what order. Tests also push entries of their own ("work", "expired") to
// place other events among the callbacks.
class LoggingDelegate : public ApplicationDelegate {
 public:
  Strings log;
  bool didFinishLaunching(Application&, const ns::Dictionary& options) override {
    // Only the presence of the key is recorded, not the address: a launch with it logs "launch
    // with URL", one without it just "launch".
    log.push_back(std::string("launch") + (options.contains(kLaunchOptionsURLKey) ? " with URL" : ""));
    return true;
  }
  void willResignActive(Application&) override { log.push_back("resign"); }
  void didEnterBackground(Application&) override { log.push_back("background"); }
  void willEnterForeground(Application&) override { log.push_back("foreground"); }
  void didBecomeActive(Application&) override { log.push_back("active"); }
  void willTerminate(Application&) override { log.push_back("terminate"); }
  void protectedDataWillBecomeUnavailable(Application&) override { log.push_back("data going"); }
  bool openURL(Application&, const std::string& url, const ns::Dictionary&) override {
    log.push_back("open " + url);
    return url.rfind("quillbox:", 0) == 0;
  }
  void performActionForShortcutItem(Application&, const ShortcutItem& item,
                                    std::function<void(bool)> completion) override {
    log.push_back("shortcut " + item.type);
    // Completes before returning, so a test can read lastShortcutSucceeded() straight after
    // performShortcut().
    completion(true);
  }
};

class ApplicationTest : public testing::InterfaceTest {
 protected:
  std::shared_ptr<LoggingDelegate> delegate = std::make_shared<LoggingDelegate>();
  Strings posted;
  std::vector<ns::NotificationCenter::TokenPtr> tokens;

  ApplicationTest() {
    Application::shared().setDelegate(delegate);
    for (const char* name : {kApplicationDidFinishLaunchingNotification, kApplicationWillResignActiveNotification,
                             kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification,
                             kApplicationDidBecomeActiveNotification, kApplicationWillTerminateNotification,
                             kApplicationProtectedDataWillBecomeUnavailable}) {
      // Each handler writes into this fixture through the captured pointer, so no registration may
      // outlive it; the tokens are kept for that reason.
      tokens.push_back(ns::NotificationCenter::defaultCenter().addObserver(
          name, &Application::shared(), nullptr, [this](const ns::Notification& n) { posted.push_back(n.name()); }));
    }
  }
  ~ApplicationTest() override {
    // The destructor body runs before the members are destroyed, so the handlers are gone before
    // the list they write to.
    for (auto& t : tokens) ns::NotificationCenter::defaultCenter().removeObserver(t);
  }
};

TEST_F(ApplicationTest, LifecycleTellsTheDelegateThenPosts) {
  auto& app = Application::shared();
  app.launch({{kLaunchOptionsURLKey, "quillbox://note"}});
  Input::background();
  EXPECT_EQ(app.applicationState(), ApplicationState::Background);
  Input::background();  // no second time
  Input::foreground();
  app.terminate();
  // Launching alone is expected to end in "active". The final terminate starts from the active
  // state and follows it directly, with no "resign" or "background" in between.
  EXPECT_EQ(delegate->log, (Strings{"launch with URL", "active", "resign", "background", "foreground", "active",
                                    "terminate"}));
  EXPECT_EQ(posted, (Strings{kApplicationDidFinishLaunchingNotification, kApplicationDidBecomeActiveNotification,
                             kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
                             kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification,
                             kApplicationWillTerminateNotification}));
}

TEST_F(ApplicationTest, BackgroundTasksAndTheirExpiration) {
  auto& app = Application::shared();
  int expired = 0;
  // Declared before the call because the handler needs the identifier that the call returns; it
  // captures the variable by reference and reads it only when it runs.
  BackgroundTaskIdentifier first = kBackgroundTaskInvalid;
  first = app.beginBackgroundTask("Backup", [&] {
    ++expired;
    app.endBackgroundTask(first);
  });
  auto second = app.beginBackgroundTask("Export", nullptr);
  EXPECT_NE(first, kBackgroundTaskInvalid);
  EXPECT_NE(first, second);
  EXPECT_EQ(app.runningBackgroundTasks(), (Strings{"Backup", "Export"}));
  app.endBackgroundTask(second);
  app.endBackgroundTask(second);  // twice is harmless
  EXPECT_EQ(app.runningBackgroundTasks(), Strings{"Backup"});
  // "Export" has already ended, so only the handler of "Backup" runs. It ends its own task, which
  // is why the list is empty afterwards.
  app.expireBackgroundTasks();
  EXPECT_EQ(expired, 1);
  EXPECT_TRUE(app.runningBackgroundTasks().empty());
}

// Ending the app waits for background work: a task that ends (after a hop
// onto the main queue, which the wait keeps serving) is not expired; one
// that would run on is expired when the grace time is up. Only then is the
// delegate told.
TEST_F(ApplicationTest, TerminationLetsBackgroundTasksEndThenExpiresTheRest) {
  auto& app = Application::shared();
  bool workerReachedMain = false;
  int expired = 0;
  // This handler only counts and does not end the task, so an expiry here would show up as a
  // nonzero count.
  BackgroundTaskIdentifier working = app.beginBackgroundTask("Backup", [&] { ++expired; });
  std::thread worker([&] {
    // Blocks the worker until the main thread serves its queue, which happens inside terminate()
    // below. The task is ended only after that hop, and the log is touched on the main thread
    // alone.
    dispatch::Queue::main()->sync([&] {
      workerReachedMain = true;
      delegate->log.push_back("work");
    });
    app.endBackgroundTask(working);
  });
  app.terminate();
  // Joining has to come after terminate(): before it, the main thread would wait for the worker
  // while the worker waited for the main queue.
  worker.join();
  EXPECT_TRUE(workerReachedMain);
  EXPECT_EQ(expired, 0);
  EXPECT_EQ(delegate->log, (Strings{"work", "terminate"}));

  delegate->log.clear();
  BackgroundTaskIdentifier stuck = kBackgroundTaskInvalid;
  stuck = app.beginBackgroundTask("Stuck", [&] {
    delegate->log.push_back("expired");
    app.endBackgroundTask(stuck);
  });
  // Nothing ends "Stuck" by itself, so the 0.05 grace time runs out, the handler logs and ends the
  // task, and the delegate is told after that.
  app.terminate(0.05);
  EXPECT_EQ(delegate->log, (Strings{"expired", "terminate"}));
  EXPECT_TRUE(app.runningBackgroundTasks().empty());
}

// Backups and migrations begin and end their tasks on worker threads while
// the main thread does the same.
TEST_F(ApplicationTest, BackgroundTasksFromManyThreadsAtOnce) {
  auto& app = Application::shared();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&app, t] {
      for (int i = 0; i < 2000; ++i) {
        auto id = app.beginBackgroundTask("Task " + std::to_string(t), nullptr);
        // Every hundredth round also reads the list, 20 times per thread, so that reads overlap
        // with the begins and ends of other threads.
        if (i % 100 == 0) (void)app.runningBackgroundTasks();
        app.endBackgroundTask(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(app.runningBackgroundTasks().empty());
}

TEST_F(ApplicationTest, ProtectedDataURLsAndShortcuts) {
  auto& app = Application::shared();
  EXPECT_TRUE(app.isProtectedDataAvailable());
  // Puts the app in front, so that locking has an active state to leave; the notifications from
  // this step are then dropped.
  app.becomeActive();
  posted.clear();
  // As a phone's side button: the app leaves the front, then the protected
  // data goes; a second lock does nothing. Unlocking brings both back.
  Input::lock();
  EXPECT_FALSE(app.isProtectedDataAvailable());
  EXPECT_EQ(app.applicationState(), ApplicationState::Background);
  Input::lock();
  EXPECT_EQ(posted, (Strings{kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
                             kApplicationProtectedDataWillBecomeUnavailable}));
  posted.clear();
  Input::unlock();
  EXPECT_TRUE(app.isProtectedDataAvailable());
  EXPECT_EQ(app.applicationState(), ApplicationState::Active);
  EXPECT_EQ(posted, (Strings{kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification}));
  // Locked while in the background: unlocking leaves it there.
  Input::background();
  posted.clear();
  Input::lock();
  Input::unlock();
  EXPECT_EQ(app.applicationState(), ApplicationState::Background);
  // The app was already in the background, so locking posts only the data notification, and
  // unlocking posts neither of the foreground ones.
  EXPECT_EQ(posted, Strings{kApplicationProtectedDataWillBecomeUnavailable});
  Input::foreground();

  EXPECT_TRUE(app.deliverOpenURL("quillbox://note/1"));
  EXPECT_FALSE(app.deliverOpenURL("https://example.com"));
  bool opened = false;
  app.openURL(kOpenSettingsURLString, {}, [&](bool ok) { opened = ok; });
  EXPECT_TRUE(opened);
  // Only the address the app itself asked to open is listed; the two delivered to it above are
  // not.
  EXPECT_EQ(app.openedURLs(), Strings{kOpenSettingsURLString});

  app.performShortcut({"com.quillbox.new-note", "New Note", "", "", {}});
  EXPECT_TRUE(app.lastShortcutSucceeded());
  EXPECT_EQ(delegate->log.back(), "shortcut com.quillbox.new-note");
}

// The settings URL goes to the device's settings once the app's current
// work is over (the tap's handler that asked for it has returned), once
// for each time it is asked for; no other address reaches them.
TEST_F(ApplicationTest, TheSettingsURLOpensTheDevicesSettingsAfterTheCurrentWork) {
  auto& app = Application::shared();
  int shown = 0;
  setSettingsOpener([&] { ++shown; });
  app.openURL("https://example.com");
  app.openURL(kOpenSettingsURLString);
  // Still zero, because the request waits on the main run loop until it is drained.
  EXPECT_EQ(shown, 0);
  dispatch::RunLoop::main().drain();
  EXPECT_EQ(shown, 1);
  app.openURL(kOpenSettingsURLString);
  dispatch::RunLoop::main().drain();
  EXPECT_EQ(shown, 2);
  // The opener refers to a local counter and is set outside the fixture, so it is cleared before
  // the test ends. A request made without an opener leaves the count at 2.
  setSettingsOpener(nullptr);
  app.openURL(kOpenSettingsURLString);
  dispatch::RunLoop::main().drain();
  EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace ui
