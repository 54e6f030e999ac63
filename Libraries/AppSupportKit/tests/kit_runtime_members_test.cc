// The kit's screens answer their object members to the runtime, as
// telemetry reads them from the launched app's objects: every one, in the
// order the class declares them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Libraries/AppSupportKit/MessageViewController.h"
#include "Libraries/AppSupportKit/TXMoreAppsViewController.h"
#include "Libraries/AppSupportKit/TXRateViewController.h"
#include "Libraries/AppSupportKit/tests/kit_popup_fixture.h"
#include "Libraries/TelemetryFoundation/ZULSwizzler.h"

namespace {

using kit_popup_testing::KitPopupTest;
using Objects = std::vector<std::shared_ptr<const void>>;

// Shows two of the kit's popups and loads a third screen without presenting it, then compares what
// ZULSwizzler::ivarObjectsForObject returns for each with a list built from the screen's own
// accessors. Elements are compared as shared pointers, so a match means the same objects in the
// same order. Adding, removing or reordering an object member of one of these screens means
// changing its list here.
class KitRuntimeMembersTest : public KitPopupTest {};

TEST_F(KitRuntimeMembersTest, TheKitsScreensAnswerTheirObjectMembersInDeclarationOrder) {
  // Held in a local because the message screen is expected to answer this very object as its first
  // member.
  auto image = ui::Image::withBitmap(cg::Image::filled(20, 10, {0, 0, 1, 1}, 2));
  present(std::make_shared<MessageViewController>("News", "Folders are here.", image, ns::Array{}));
  auto message = popup<MessageViewController>();
  ASSERT_TRUE(message);
  EXPECT_EQ(ZULSwizzler::ivarObjectsForObject(*message),
            (Objects{image, message->titleLabel(), message->messageLabel(), message->imageView(),
                     message->extraButtonView(), message->buttonOk(), message->buttonExtra()}));
  message->clickedOk();
  ui::Input::settle();

  auto rate = std::make_shared<TXRateViewController>();
  present(rate);
  ASSERT_EQ(popup<TXRateViewController>(), rate);
  EXPECT_EQ(ZULSwizzler::ivarObjectsForObject(*rate),
            (Objects{rate->viewFaces(), rate->viewRate(), rate->viewEmail(), rate->facesTitle(), rate->emailTitle(),
                     rate->emailSubtitle(), rate->rateTitle(), rate->rateSubtitle(), rate->dontShowAgainButton(),
                     rate->rateButton(), rate->noButton(), rate->yesButton(), rate->sadButton(),
                     rate->normalButton(), rate->happyButton(), rate->closeButton(), rate->close2Button(),
                     rate->close3Button()}));
  ui::Input::settle();

  // This screen is never presented; loadViewIfNeeded runs its view loading directly, before the
  // members are read.
  auto more = std::make_shared<TXMoreAppsViewController>(std::vector<TXKit::MoreApp>{});
  more->loadViewIfNeeded();
  EXPECT_EQ(ZULSwizzler::ivarObjectsForObject(*more),
            (Objects{more->cell(), more->tableView(), more->label(), more->label2(), more->closeButton()}));
}

}  // namespace
