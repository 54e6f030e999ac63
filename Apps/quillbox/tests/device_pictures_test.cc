// The device's own screens as the window, `shot` and `--shots` draw them,
// held against reference pictures in pictures/ (within a small tolerance
// per pixel; QUILLBOX_UPDATE_PICTURES=1 writes them anew): the lock screen
// at a fixed time with a kept notification's card, and the device's
// settings page for Quillbox as a person opens it.
#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <string>

#include "Apps/quillbox/DeviceLockScreen.h"
#include "Apps/quillbox/NotificationCard.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/TimeZone.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/UIKit/AssetCatalog.h"
#include "Platform/UIKit/Screen.h"

namespace quillbox {
namespace {

const std::string kPictures = QUILLBOX_SOURCE_DIR "/Apps/quillbox/tests/pictures";
// Per colour channel, out of 255: text drawn anew may differ by a shade.
constexpr int kTolerance = 16;

// The lock screen at a fixed time, in UTC, with the card of a reminder the
// device keeps, drawn into `context`: the card's frame.
class LockScreenWithACard {
 public:
  LockScreenWithACard() {
    // The app's name and icon on the card come from its bundle.
    ns::Bundle::setMainBundlePath(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox.app");
    ui::AssetCatalog::shared().setDirectory(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox.app/Assets");
    ns::TimeZone::setDefault(ns::TimeZone::utc());
    ns::Clock::useVirtual(at_);
  }
  ~LockScreenWithACard() {
    ns::Clock::useReal();
    ns::TimeZone::resetDefault();
    ui::AssetCatalog::shared().setDirectory("");
    ns::Bundle::setMainBundlePath("");
  }
  ui::Rect draw(cg::ImageContext& context) const {
    DeviceLockScreen::draw(context);
    un::Notification kept{at_, {"reminder", {"It's time to read this note:", "Call Ann"}, std::nullopt}};
    NotificationCard card(kept, "5m ago", DeviceLockScreen::cardsTop());
    card.draw(context);
    return card.frame();
  }

 private:
  ns::testing::TemporaryDevice device_;
  const ns::Date at_ = ns::Date::fromUnixTime(1797500000);  // Thursday, December 17, 2026, 9:33 UTC
};

TEST(DevicePicturesTest, TheLockScreenWithAKeptNotificationsCard) {
  LockScreenWithACard lockScreen;
  const ui::Rect screen = ui::Screen::main().bounds();
  cg::ImageContext context(screen.size, true, ui::Screen::main().scale());
  lockScreen.draw(context);
  EXPECT_TRUE(cg::testing::matchesReference(*context.makeImage(), kPictures, "phone-lock-screen", kTolerance));
}

// The card's material (the wallpaper beneath it blurred and whitened), its
// shadow and its rounded icon hold no text, so they are drawn the same to
// the last shade wherever the tests run: held against their reference
// picture with no tolerance, where a point more of shadow or blur differs
// by a shade or two. The texts beside the icon, and what lies beyond the
// shadow's reach, are painted over.
TEST(DevicePicturesTest, TheCardsMaterialShadowAndIconToTheLastShade) {
  LockScreenWithACard lockScreen;
  const ui::Rect screen = ui::Screen::main().bounds();
  cg::ImageContext context(screen.size, true, ui::Screen::main().scale());
  const ui::Rect card = lockScreen.draw(context);
  const double reach = 20, padding = 14, textLeft = padding + 38 + 10;
  const double left = std::max(0.0, card.minX() - reach), right = std::min(screen.maxX(), card.maxX() + reach);
  context.setFillColor(cg::Rgba{1, 0, 1, 1});
  context.fillRect(ui::Rect(0, 0, screen.width(), card.minY() - reach));
  context.fillRect(ui::Rect(0, card.maxY() + reach, screen.width(), screen.maxY() - card.maxY() - reach));
  context.fillRect(ui::Rect(0, 0, left, screen.height()));
  context.fillRect(ui::Rect(right, 0, screen.maxX() - right, screen.height()));
  context.fillRect(ui::Rect(card.minX() + textLeft - 1, card.minY() + padding - 1, card.width() - textLeft - padding + 2,
                            card.height() - 2 * padding + 2));
  EXPECT_TRUE(cg::testing::matchesReference(*context.makeImage(), kPictures, "phone-card-material", 0));
}

TEST(DevicePicturesTest, TheDevicesSettingsForQuillbox) {
  testing::DeviceDirectory device;
  const std::string shot = device.path() + "-settings.png";
  auto run = testing::runProgram(device.path(), "device-settings\nshot " + shot + "\nquit\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  auto picture = cg::Image::fromFile(shot, 3);
  ASSERT_TRUE(picture) << run.output;
  EXPECT_TRUE(cg::testing::matchesReference(*picture, kPictures, "phone-device-settings", kTolerance));
  // The switches' white group on the page's light grey differs by less
  // than the tolerance: its rounded corners are looked at one by one. A
  // point 4.5 points in from a corner on the diagonal lies within a
  // 10-point rounding, one 1.5 points in lies beyond it.
  const double left = 16, right = 390 - 16, top = 47 + 44 + 56, bottom = top + 2 * 44;
  const struct {
    double x, y;
    int inX, inY;  // the way into the group
  } corners[] = {{left, top, 1, 1}, {right, top, -1, 1}, {left, bottom, 1, -1}, {right, bottom, -1, -1}};
  for (const auto& c : corners) {
    SCOPED_TRACE(::testing::Message() << "the corner at " << c.x << ", " << c.y);
    auto red = [&](double in) { return picture->pixel(int((c.x + c.inX * in) * 3), int((c.y + c.inY * in) * 3)).r; };
    EXPECT_GT(red(4.5), 250) << "inside the group";
    EXPECT_LT(red(1.5), 246) << "outside the rounding";
    // What the rounding leaves of the square at the corner, as wide and as
    // high as the rounding, is r^2 (1 - pi/4): 21.5 square points for a
    // rounding of 10 (a rounding of 9 leaves 17.4, one of 11 26.0). A
    // pixel counts as left when nearer the grey than the white.
    int left = 0;
    for (int dy = 0; dy < 10 * 3; ++dy)
      for (int dx = 0; dx < 10 * 3; ++dx) {
        const int x = int(c.x * 3) + (c.inX > 0 ? dx : -1 - dx), y = int(c.y * 3) + (c.inY > 0 ? dy : -1 - dy);
        if (picture->pixel(x, y).r < 249) ++left;
      }
    EXPECT_NEAR(left / 9.0, 100 * (1 - std::numbers::pi / 4), 2) << "square points outside the rounding";
  }
  std::remove(shot.c_str());
}

}  // namespace
}  // namespace quillbox
