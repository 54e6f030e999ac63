// Automatic screen views: real controllers in a key window, their
// appearance methods replaced as at start-up, the shared screen-view
// reporter following them on the virtual clock, and the "_vs" events read
// back from the measurement database.
#include <gtest/gtest.h>

#include <cstring>

#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/testing/MSRRandomTesting.h"
#include "Libraries/Measurement/Reporters/tests/LifecycleTestSupport.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Libraries/TelemetryFoundation/ZULSwizzler.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/TabBarController.h"
#include "Platform/UIKit/View.h"

namespace msr_testing {
namespace {

class FolderScreen : public ui::ViewController {};
class NoteScreen : public ui::ViewController {};
// A controller with the runtime name it is given ("Module.Name").
class NamedScreen : public ui::ViewController {
 public:
  explicit NamedScreen(std::string name, bool fromMainBundle = true)
      : name_(std::move(name)), fromMainBundle_(fromMainBundle) {}
  std::string className() const override { return name_; }
  bool isFromMainBundle() const override { return fromMainBundle_; }

 private:
  std::string name_;
  bool fromMainBundle_;
};

// A framework's private base and what derives from it: the framework's
// own subclass is as private as its base, an app's subclass is the app's.
class _kitPrivateScreen : public ui::ViewController {
 public:
  bool isFromMainBundle() const override { return false; }
};
class KitScreen : public _kitPrivateScreen {};
class AppOverKitScreen : public _kitPrivateScreen {
 public:
  bool isFromMainBundle() const override { return true; }
};

class MSRScreenViewReporterTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    startEngine();
  }
  static MSRScreenViewReporter& reporter() { return *MSRScreenViewReporter::sharedInstance(); }
  // Runs what a change queued: the transition's end on the main run loop,
  // then the events.
  void settle() {
    dispatch::RunLoop::main().drain();
    flush();
  }
  // The reporter as a new process finds it, its random first instance
  // ID drawn as `start`: the first screen is start + 1.
  static void startInstanceIDsAfter(uint64_t start) {
    MSRRandomSetSourceForTesting([start](uint8_t* bytes, size_t count) {
      std::memcpy(bytes, &start, std::min(count, sizeof start));
    });
    MSRScreenViewReporterResetForTesting();
    MSRRandomSetSourceForTesting({});
  }
  static std::string currentClass() {
    auto screen = reporter().currentScreen();
    return screen && screen->className ? *screen->className : "<none>";
  }
};

TEST_F(MSRScreenViewReporterTest, APlainRootControllerIsTheScreenWithADefaultName) {
  show(std::make_shared<FolderScreen>());
  activate();
  auto views = stored("_vs");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].stringParam("_sc"), "FolderScreen");
  EXPECT_FALSE(views[0].has("_sn"));
  EXPECT_FALSE(views[0].has("_pi"));
  // The events that follow carry it.
  auto parameters = reporter().screenParameters();
  ASSERT_NE(parameters.find("_si"), nullptr);
  EXPECT_EQ(views[0].intParam("_si"), parameters.find("_si")->integerValue());
  MSRAnalytics::logEventWithName("opened", ns::Dictionary{});
  flush();
  auto opened = stored("opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].stringParam("_sc"), "FolderScreen");
  // Activating again logs nothing new.
  background();
  foreground();
  EXPECT_EQ(stored("_vs").size(), 1u);
}

TEST_F(MSRScreenViewReporterTest, ContainersLeadToTheChildTheyShow) {
  auto folder = std::make_shared<FolderScreen>();
  auto navigation = std::make_shared<ui::NavigationController>(folder);
  show(navigation);
  activate();
  navigation->pushViewController(std::make_shared<NoteScreen>(), false);
  settle();
  auto views = stored("_vs");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1].stringParam("_sc"), "NoteScreen");
  EXPECT_EQ(views[1].stringParam("_pc"), "FolderScreen");
  EXPECT_EQ(views[1].intParam("_pi"), views[0].intParam("_si"));
  EXPECT_NE(views[1].intParam("_si"), views[0].intParam("_si"));
  // Back: the folder keeps its screen and instance.
  navigation->popViewController(false);
  settle();
  views = stored("_vs");
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[2].intParam("_si"), views[0].intParam("_si"));

  // A tab bar controller leads to its selected tab.
  auto tabs = std::make_shared<ui::TabBarController>();
  auto second = std::make_shared<NamedScreen>("Settings");
  tabs->setViewControllers({std::make_shared<NamedScreen>("Library"), second});
  show(tabs);
  settle();
  EXPECT_EQ(currentClass(), "Library");
  tabs->setSelectedIndex(1);
  settle();
  EXPECT_EQ(currentClass(), "Settings");
  EXPECT_EQ(stored("_vs").back().stringParam("_pc"), "Library");

  // A page view controller leads to its current page.
  auto pages = std::make_shared<ui::PageViewController>();
  pages->setViewControllers({std::make_shared<NamedScreen>("FirstPage")});
  show(pages);
  settle();
  EXPECT_EQ(currentClass(), "FirstPage");
  pages->setViewControllers({std::make_shared<NamedScreen>("SecondPage")});
  settle();
  EXPECT_EQ(currentClass(), "SecondPage");
}

TEST_F(MSRScreenViewReporterTest, ClassNamesAreShortAndFrameworkPrivateOnesAreLeftOut) {
  activate();
  struct Case {
    const char* name;
    bool fromMainBundle;
    const char* screenClass;  // what the screen is after it appeared
  } cases[] = {
      {"Quillbox.NotesScreen", true, "NotesScreen"},
      {"Deep.Module.Editor", true, "Editor"},
      {"Trailing.", true, "Trailing."},
      {"Plain", true, "Plain"},
      {"_Mine", true, "_Mine"},
      // Never on the stack: the root under it stays the screen.
      {"_HostedScreen", false, "FolderScreen"},
      {"Kit._Private", false, "FolderScreen"},
      // A framework's public controller is a screen like any other.
      {"Kit.Shown", false, "Shown"},
  };
  auto root = std::make_shared<FolderScreen>();
  show(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto controller = std::make_shared<NamedScreen>(c.name, c.fromMainBundle);
    root->presentViewController(controller, false);
    settle();
    EXPECT_EQ(currentClass(), c.screenClass);
    root->dismissViewController(false);
    settle();
  }
  // A framework class whose superclass is private is left out too.
  struct Subclass {
    std::shared_ptr<ui::ViewController> controller;
    const char* screenClass;
  };
  for (const Subclass& c : {Subclass{std::make_shared<KitScreen>(), "FolderScreen"},
                            Subclass{std::make_shared<AppOverKitScreen>(), "AppOverKitScreen"}}) {
    SCOPED_TRACE(c.controller->className());
    root->presentViewController(c.controller, false);
    settle();
    EXPECT_EQ(currentClass(), c.screenClass);
    root->dismissViewController(false);
    settle();
  }
  // A platform class is a framework's.
  EXPECT_FALSE(ui::NavigationController().isFromMainBundle());
  EXPECT_TRUE(FolderScreen().isFromMainBundle());
}

TEST_F(MSRScreenViewReporterTest, NamingTheScreenTwiceLogsItOnce) {
  show(std::make_shared<FolderScreen>());
  activate();
  MSRAnalytics::setScreenName("Inbox", std::nullopt);
  MSRAnalytics::setScreenName("Inbox", std::nullopt);
  flush();
  auto views = stored("_vs");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1].stringParam("_sn"), "Inbox");
  EXPECT_EQ(views[1].stringParam("_sc"), "FolderScreen");
  EXPECT_EQ(views[1].stringParam("_pc"), "FolderScreen");
  EXPECT_EQ(countOf(31004), 1);
  // Another class is another screen.
  MSRAnalytics::setScreenName("Inbox", "Mailbox");
  flush();
  ASSERT_EQ(stored("_vs").size(), 3u);
  EXPECT_EQ(stored("_vs").back().stringParam("_sc"), "Mailbox");
}

// An event that names its screen keeps it: the screen in front is added
// only to events that name none, as the interceptor and the store see them.
TEST_F(MSRScreenViewReporterTest, AScreenTheEventNamesIsNotReplacedByTheCurrentOne) {
  show(std::make_shared<FolderScreen>());
  activate();
  ASSERT_EQ(currentClass(), "FolderScreen");
  std::mutex mutex;
  std::vector<ns::Dictionary> intercepted;
  MSRAnalytics::setLogEventInterceptor(
      [&](const std::string&, const std::string&, const ns::Dictionary& parameters, double) {
        std::lock_guard lock(mutex);
        intercepted.push_back(parameters);
      });
  MSRAnalytics::logEventWithOrigin("app", "level_up", ns::Dictionary{{"_sc", "GivenScreen"}});
  MSRAnalytics::logEventWithOrigin("app", "level_down", std::nullopt);
  MSRAnalytics::logInternalEventWithOrigin("auto", "_named",
                                           ns::Dictionary{{"_sn", "Given"}, {"_sc", "GivenScreen"}, {"_si", 7}});
  flush();
  MSRAnalytics::setLogEventInterceptor(nullptr);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(intercepted.size(), 2u);
    EXPECT_EQ(intercepted[0].find("_sc")->stringValue(), "GivenScreen");
    EXPECT_FALSE(intercepted[0].contains("_si")) << "nothing of the screen in front";
    EXPECT_EQ(intercepted[1].find("_sc")->stringValue(), "FolderScreen") << "an event naming none gets it";
  }
  auto named = stored("_named");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].stringParam("_sn"), "Given");
  EXPECT_EQ(named[0].stringParam("_sc"), "GivenScreen");
  EXPECT_EQ(named[0].intParam("_si"), 7);
}

TEST_F(MSRScreenViewReporterTest, DirectScreenViewsNeedTheAppInFront) {
  show(std::make_shared<FolderScreen>());
  activate();
  MSRAnalytics::logEventWithName("screen_view", ns::Dictionary{{"screen_name", "Welcome"}, {"step", 2}});
  flush();
  auto views = stored("_vs");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1].stringParam("_sn"), "Welcome");
  // No class given: the root controller's on the main thread.
  EXPECT_EQ(views[1].stringParam("_sc"), "FolderScreen");
  EXPECT_EQ(views[1].intParam("step"), 2);
  EXPECT_FALSE(views[1].has("screen_name"));
  EXPECT_FALSE(views[1].has("_mst"));

  background();
  MSRAnalytics::logEventWithName("screen_view", ns::Dictionary{{"screen_name", "Late"}});
  flush();
  EXPECT_EQ(stored("_vs").size(), 2u);
  EXPECT_EQ(countOf(31026), 1);
}

// A direct screen view's parameters are cleaned as given: its name and
// class count toward the limit before they leave, and an array is refused
// as on any event that is not a sale, its loss recorded in the event.
TEST_F(MSRScreenViewReporterTest, ADirectScreenViewIsCleanedWithItsNameAndClassAmongItsParameters) {
  show(std::make_shared<FolderScreen>());
  activate();
  // 24 of its own beside name and class: one over the limit of 25. Names
  // after "screen_name" in order, so one of them is the one that goes.
  ns::Dictionary crowded{{"screen_name", "Welcome"}, {"screen_class", "Intro"}};
  for (int i = 10; i < 34; ++i) crowded.set("t" + std::to_string(i), i);
  MSRAnalytics::logEventWithName("screen_view", crowded);
  MSRAnalytics::logEventWithName(
      "screen_view", ns::Dictionary{{"screen_name", "Cart"}, {"items", ns::Array{ns::Dictionary{{"item_id", "a"}}}}});
  flush();
  auto views = stored("_vs");
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[1].stringParam("_sn"), "Welcome");
  EXPECT_EQ(views[1].stringParam("_sc"), "Intro");
  EXPECT_EQ(views[1].intParam("_err"), 5);
  EXPECT_EQ(views[1].intParam("t32"), 32);
  EXPECT_FALSE(views[1].has("t33"));
  EXPECT_FALSE(views[1].has("screen_name"));
  EXPECT_FALSE(views[1].has("screen_class"));

  EXPECT_EQ(views[2].stringParam("_sn"), "Cart");
  EXPECT_EQ(views[2].intParam("_err"), 21);
  EXPECT_EQ(views[2].stringParam("_ev"), "screen_view");
  EXPECT_FALSE(views[2].has("items"));
  EXPECT_EQ(countOf(35001), 0) << "no conversion refused it first";
}

// The default class name is cut at 100 characters, never inside one.
TEST_F(MSRScreenViewReporterTest, ALongDefaultClassNameIsCutAtAHundredCharacters) {
  activate();
  const std::string accented = "\u00e9", smiley = "\U0001F600";
  auto times = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  struct Case {
    const char* what;
    std::string name, screenClass;
    bool cut;
  } cases[] = {
      {"a hundred letters stay", std::string(100, 'a'), std::string(100, 'a'), false},
      {"a hundred in two bytes each stay", times(accented, 100), times(accented, 100), false},
      {"one more goes", std::string(101, 'a'), std::string(100, 'a'), true},
      {"two bytes each", times(accented, 101), times(accented, 100), true},
      {"a pair across the cut goes whole", std::string(99, 'a') + smiley + "b", std::string(99, 'a'), true},
  };
  auto root = std::make_shared<FolderScreen>();
  show(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int cuts = countOf(31007);
    root->presentViewController(std::make_shared<NamedScreen>(c.name), false);
    settle();
    EXPECT_EQ(currentClass(), c.screenClass);
    EXPECT_EQ(countOf(31007) - cuts, c.cut ? 1 : 0) << "a cut is said in the log, once";
    root->dismissViewController(false);
    settle();
  }
}

TEST_F(MSRScreenViewReporterTest, AChangeWhileInactiveIsLoggedAtTheNextActivation) {
  auto root = std::make_shared<FolderScreen>();
  show(root);
  activate();
  background();
  root->presentViewController(std::make_shared<NoteScreen>(), false);
  settle();
  EXPECT_EQ(stored("_vs").size(), 1u);
  EXPECT_EQ(countOf(31013), 1);
  foreground();
  auto views = stored("_vs");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1].stringParam("_sc"), "NoteScreen");
  EXPECT_EQ(views[1].stringParam("_pc"), "FolderScreen");
}

TEST_F(MSRScreenViewReporterTest, InstanceIDsWrapAroundInsteadOfOverflowing) {
  // The counter starts just below the largest signed value.
  startInstanceIDsAfter(static_cast<uint64_t>(INT64_MAX) - 1);
  auto root = std::make_shared<FolderScreen>();
  show(root);
  activate();
  root->presentViewController(std::make_shared<NoteScreen>(), false);
  settle();
  auto views = stored("_vs");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].intParam("_si"), INT64_MAX);
  EXPECT_EQ(views[1].intParam("_si"), INT64_MIN);
}

TEST_F(MSRScreenViewReporterTest, AControllerThatWentAwayIsNeverTheScreen) {
  auto root = std::make_shared<FolderScreen>();
  show(root);
  activate();
  {
    // A child shown without a disappearance when it goes: its stack entry
    // is simply cleared.
    auto child = std::make_shared<NoteScreen>();
    root->addChildViewController(child);
    root->view()->addSubview(child->view());
    child->beginAppearanceTransition(true, false);
    child->endAppearanceTransition();
    settle();
    // A child is the screen only when named.
    EXPECT_EQ(currentClass(), "FolderScreen");
    MSRAnalytics::setScreenName("Child", std::nullopt);
    EXPECT_EQ(currentClass(), "NoteScreen");
    child->view()->removeFromSuperview();
    child->removeFromParentViewController();
  }
  MSRAnalytics::setScreenName("Named", std::nullopt);
  flush();
  auto views = stored("_vs");
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(views.back().stringParam("_sn"), "Named");
  EXPECT_EQ(views.back().stringParam("_sc"), "FolderScreen");
}

TEST_F(MSRScreenViewReporterTest, TheEventsAreStoredAsRawEvents) {
  startInstanceIDsAfter(40);
  auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<FolderScreen>());
  show(navigation);
  activate();
  MSRAnalytics::setScreenName("Inbox", std::nullopt);
  navigation->pushViewController(std::make_shared<NoteScreen>(), false);
  settle();
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"_vs", "_s", "_vs", "_vs"}));
  auto start = stored("_s");
  ASSERT_EQ(start.size(), 1u);
  // A parameter as protoc prints it.
  auto param = [](const std::string& name, const std::string& value) {
    return "params {\n  name: \"" + name + "\"\n  " + value + "\n}\n";
  };
  const std::string auto_ = param("_o", "string_value: \"auto\""), at = "timestamp_millis: 1700000000000\n";
  EXPECT_EQ(start[0].text, auto_ + param("_sc", "string_value: \"FolderScreen\"") + param("_si", "int_value: 41") +
                               param("_sid", "int_value: 1700000000") + param("_sno", "int_value: 1") + at);
  auto views = stored("_vs");
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[2].text, auto_ + param("_pc", "string_value: \"FolderScreen\"") + param("_pi", "int_value: 42") +
                               param("_pn", "string_value: \"Inbox\"") +
                               param("_sc", "string_value: \"NoteScreen\"") + param("_si", "int_value: 43") + at);
}

class RecordingDelegate : public MSRScreenViewReporterDelegate {
 public:
  void viewControllerDidAppear(ui::ViewController& controller, bool tracked) override {
    seen.push_back("+" + controller.className() + (tracked ? "" : "?"));
  }
  void viewControllerDidDisappear(ui::ViewController& controller) override {
    seen.push_back("-" + controller.className());
  }
  std::vector<std::string> seen;
};

TEST_F(MSRScreenViewReporterTest, ThePerfDelegateHearsOfEveryAppearance) {
  auto delegate = std::make_shared<RecordingDelegate>();
  reporter().setDozavevePerfDelegate(delegate);
  reporter().setDozavevePerfDelegate(std::make_shared<RecordingDelegate>());
  EXPECT_EQ(countOf(31016), 1);
  EXPECT_EQ(reporter().dozavevePerfDelegate(), delegate);
  auto root = std::make_shared<FolderScreen>();
  show(root);
  root->presentViewController(std::make_shared<NamedScreen>("_Hidden", false), false);
  settle();
  root->dismissViewController(false);
  settle();
  EXPECT_EQ(delegate->seen, (std::vector<std::string>{"+FolderScreen", "+_Hidden?", "-_Hidden"}));
  reporter().setDozavevePerfDelegate(nullptr);
  EXPECT_EQ(reporter().dozavevePerfDelegate(), nullptr);
}

// Screen reporting switched off in the Info.plist.
class MSRScreenViewReporterDisabledTest : public MSRScreenViewReporterTest {
 protected:
  ns::Dictionary info() override {
    auto info = MSRScreenViewReporterTest::info();
    info.set("DozaveveScreenReportingEnabled", false);
    return info;
  }
};

TEST_F(MSRScreenViewReporterDisabledTest, NothingIsReplacedAndDirectViewsAreMarked) {
  auto cls = rt::classFromString(ui::kViewControllerClassName);
  ASSERT_NE(cls, nullptr);
  auto before = ZULSwizzler::currentImplementationForClass(cls, "viewDidAppear:", false);
  ZULLoggerSetLevel(ZULLoggerLevelDebug);
  clearLog();
  EXPECT_FALSE(MSRScreenViewReporter::replaceAppearanceMethods());
  EXPECT_EQ(ZULSwizzler::currentImplementationForClass(cls, "viewDidAppear:", false), before);
  EXPECT_TRUE(logged(36001));

  show(std::make_shared<FolderScreen>());
  activate();
  MSRAnalytics::setScreenName("Ignored", std::nullopt);
  MSRAnalytics::logEventWithName("screen_view", ns::Dictionary{{"screen_name", "Intro"}, {"screen_class", "Tour"}});
  flush();
  EXPECT_EQ(countOf(31000), 1);
  auto views = stored("_vs");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].stringParam("_sn"), "Intro");
  EXPECT_EQ(views[0].stringParam("_sc"), "Tour");
  EXPECT_EQ(views[0].intParam("_mst"), 1);
}

TEST_F(MSRScreenViewReporterDisabledTest, OnlyNumbersSwitchReportingOff) {
  struct Case {
    ns::Dictionary keys;
    bool enabled;
  } cases[] = {
      {ns::Dictionary{}, true},
      {ns::Dictionary{{"DozaveveScreenReportingEnabled", false}}, false},
      {ns::Dictionary{{"DozaveveScreenReportingEnabled", 0}}, false},
      {ns::Dictionary{{"DozaveveScreenReportingEnabled", "NO"}}, true},
      {ns::Dictionary{{"DozaveveAutomaticScreenReportingEnabled", false}}, false},
      {ns::Dictionary{{"DozaveveScreenReportingEnabled", true}, {"DozaveveAutomaticScreenReportingEnabled", false}},
       true},
  };
  for (const auto& c : cases) {
    ns::Dictionary info = MSRScreenViewReporterTest::info();
    for (const auto& key : c.keys.keys()) info.set(key, *c.keys.find(key));
    installMainBundle(info);
    EXPECT_EQ(MSRScreenViewReporter::isScreenReportingEnabled(), c.enabled) << ns::Value(c.keys).description();
  }
}

}  // namespace
}  // namespace msr_testing
