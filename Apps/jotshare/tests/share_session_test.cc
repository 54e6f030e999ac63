// The share's commands in the program's own process, with a screen in
// front that no cancel action answers: `cancel` says the share was
// cancelled only when it has ended.
#include "Apps/jotshare/ShareSession.h"

#include <gtest/gtest.h>

#include <string>

#include "Extension/tests/jotshare_fixture.h"
#include "Platform/ExtensionHost/TypeIdentifier.h"
#include "Platform/UIKit/Application.h"

namespace jotshare {
namespace {

class ShareSessionTest : public testing::JotshareTest {};

// A controller shown in front of the screen that is no alert (none of its
// actions cancels) keeps the bar's Cancel out of reach: `cancel` says it
// could not, and the share stays open; once that controller is put away,
// the bar's Cancel ends the share.
TEST_F(ShareSessionTest, ACancelThatCannotReachTheBarLeavesTheShareOpenAndSaysWhy) {
  ShareSession session({inputItem({attachment(std::string("Water the plants"), {ext::kTypePlainText})})});
  auto root = ui::Application::shared().keyWindow()->rootViewController();
  ASSERT_TRUE(root);
  root->presentViewController(std::make_shared<ui::ViewController>(), false);
  dispatch::RunLoop::main().drain();

  const auto refused = session.run("cancel");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.output.find("no bar button \"Cancel\""), std::string::npos) << refused.output;
  EXPECT_FALSE(session.ended());
  EXPECT_FALSE(session.cancelled());

  root->dismissViewController(false);
  dispatch::RunLoop::main().drain();
  const auto cancelled = session.run("cancel");
  EXPECT_TRUE(cancelled.ok) << cancelled.output;
  EXPECT_EQ(cancelled.output, "Cancelled: nothing was handed over.");
  EXPECT_TRUE(session.ended());
  EXPECT_TRUE(session.cancelled());
  EXPECT_FALSE(session.handedOver());
}

}  // namespace
}  // namespace jotshare
