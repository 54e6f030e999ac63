// The app's classes list their object members to the runtime, as telemetry
// reads them from the launched app's own objects.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Libraries/TelemetryFoundation/ZULSwizzler.h"
#include "Notes/AppDelegate.h"
#include "Notes/FoldersViewController.h"
#include "Notes/SplitViewController.h"
#include "Notes/tests/launch_fixture.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/UIKit/Window.h"

namespace {

using notes::testing::LaunchTest;
using Objects = std::vector<std::shared_ptr<const void>>;

// The delegate's window, store container and observers, in the order it
// declares them; the root split view's own views, and not those of a plain
// split view, which shares its class name.
TEST_F(LaunchTest, AppObjectsAnswerTheirObjectMembersInDeclarationOrder) {
  launch();
  Objects delegateMembers = ZULSwizzler::ivarObjectsForObject(*delegate_);
  ASSERT_EQ(delegateMembers.size(), 4u) << "window, container and the two save observers";
  EXPECT_EQ(delegateMembers[0], delegate_->window());
  EXPECT_EQ(delegateMembers[1], delegate_->persistentContainer());

  auto split = std::dynamic_pointer_cast<SplitViewController>(delegate_->window()->rootViewController());
  ASSERT_TRUE(split);
  const ui::ViewController& asController = *split;
  Objects splitMembers = ZULSwizzler::ivarObjectsForObject(asController);
  Objects expected;
  for (const auto& view : {split->floatingAddButtonView(), split->maskingView()})
    if (view) expected.push_back(view);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(splitMembers, expected);

  ui::SplitViewController plain;
  EXPECT_TRUE(ZULSwizzler::ivarObjectsForObject(plain).empty());
}

// The folder list's fetch, which the list owns alone, is answered first, as
// the list declares it.
TEST_F(LaunchTest, TheFolderListAnswersTheFetchItOwns) {
  launch();
  FoldersViewController* folders = FoldersViewController::instance();
  ASSERT_TRUE(folders);
  const cd::FetchedResultsController* fetch = folders->fetchedResultsController();
  ASSERT_TRUE(fetch);
  Objects members = ZULSwizzler::ivarObjectsForObject(*folders);
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members.front().get(), fetch);
}

// The classes of every library the app ships are found by name in the
// launched app with all their members, first and last as declared: each
// registers from its own source file, which reaches every program that
// uses the class.
TEST_F(LaunchTest, ClassesOfEveryLibraryAreFoundByNameWithTheirMembers) {
  launch();
  struct Case {
    const char* name;
    size_t count;
    const char* first;
    const char* last;
  };
  for (const Case& c : {Case{"QBAlertView", 46, "coverColor", "keepAlive_"},
                        Case{"QBProgressHUD", 21, "containerView_", "backgroundRingView_"},
                        Case{"MSRMeasurement", 18, "sessionReporter_", "PSMRetryAlarm_"},
                        Case{"QBPopTipView", 12, "delegate_", "dismissGestureRecognizer_"},
                        Case{"NTKeyboardAccessoryView", 11, "titleFont_", "collapse_"},
                        Case{"NoteTableViewCell", 3, "titleLabel_", "imageView_"}}) {
    SCOPED_TRACE(c.name);
    auto cls = rt::classFromString(c.name);
    ASSERT_TRUE(cls);
    const auto members = cls->objectMembers();
    ASSERT_EQ(members.size(), c.count);
    EXPECT_EQ(members.front().name, c.first);
    EXPECT_EQ(members.back().name, c.last);
  }
}

}  // namespace
