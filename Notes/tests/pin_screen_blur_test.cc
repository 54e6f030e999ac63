// The passcode screen's translucent background in the screen picture: the
// key window's view tagged for it, frosted behind a clear entry, and no
// picture without such a view.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Notes/QBPinViewController.h"
#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using cg::testing::pixelAt;

struct QuietDelegate : QBPinViewControllerDelegate {
  size_t pinLengthForPinViewController(QBPinViewController&) override { return 4; }
  bool pinViewControllerIsPinValid(QBPinViewController&, const std::string&) override { return false; }
  bool userCanRetryInPinViewController(QBPinViewController&) override { return true; }
};

class PinScreenBlurTest : public ui::testing::InterfaceTest {
 protected:
  // The presenter: red on the left half, blue on the right, a sharp edge
  // between them; `tagged` gives it the tag the screen blurs.
  void presentOver(bool tagged) {
    root_ = std::make_shared<ui::ViewController>();
    ui::Rect bounds = root_->view()->bounds();
    auto content = ui::View::make(bounds);
    content->setBackgroundColor(ui::Color::blue());
    content->addSubview([&] {
      auto left = ui::View::make(ui::Rect(0, 0, bounds.width() / 2, bounds.height()));
      left->setBackgroundColor(ui::Color::red());
      return left;
    }());
    if (tagged) content->setTag(QBPinViewController::kBlurSourceViewTag);
    root_->view()->addSubview(content);
    show(root_);
    pin_ = std::make_shared<QBPinViewController>(delegate_);
    pin_->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    pin_->setTranslucentBackground(true);
    root_->presentViewController(pin_, false);
    ui::Input::settle();
  }

  std::shared_ptr<QuietDelegate> delegate_ = std::make_shared<QuietDelegate>();
  std::shared_ptr<ui::ViewController> root_;
  std::shared_ptr<QBPinViewController> pin_;
};

TEST_F(PinScreenBlurTest, TheTaggedViewShowsFrostedBehindTheEntry) {
  presentOver(true);
  ASSERT_NE(pin_->blurView(), nullptr);
  ASSERT_NE(pin_->blurView()->image(), nullptr);
  ui::Rect bounds = pin_->view()->bounds();
  EXPECT_EQ(pin_->blurView()->image()->size(), bounds.size);

  auto picture = ui::ScreenPicture::capture();
  // Beside the top of the edge, clear of the entry: a sharp picture would
  // be pure red and pure blue two points either side.
  double y = 12, middle = bounds.width() / 2;
  cg::Pixel left = pixelAt(*picture, middle - 2, y), right = pixelAt(*picture, middle + 2, y);
  EXPECT_LT(std::abs(left.r - right.r), 40) << "the edge is blurred";
  EXPECT_LT(std::abs(left.b - right.b), 40) << "the edge is blurred";
  // Far from the edge the colour stays, lightened by the white tint and
  // livelier for the saturation.
  cg::Pixel red = pixelAt(*picture, 4, y);
  EXPECT_GT(red.r, 220);
  EXPECT_GT(red.g, 30) << "the white tint";
  EXPECT_LT(red.g, 110);
  EXPECT_LT(red.b, 110);
}

TEST_F(PinScreenBlurTest, WithoutATaggedViewThereIsNoPicture) {
  presentOver(false);
  ASSERT_NE(pin_->blurView(), nullptr);
  EXPECT_EQ(pin_->blurView()->image(), nullptr);
  // The clear screen shows the presenter behind it as it is.
  auto picture = ui::ScreenPicture::capture();
  double middle = pin_->view()->bounds().width() / 2;
  EXPECT_EQ(pixelAt(*picture, middle - 2, 12).r, 255);
  EXPECT_EQ(pixelAt(*picture, middle + 2, 12).b, 255);
}

}  // namespace
