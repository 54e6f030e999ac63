// A notification's card drawn on its own over a plain page, where what the
// reference picture of the lock screen lets pass within its tolerance
// shows: the shadow's spread and balance, how far the body's lines run
// and how a body too long for the card ends.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Apps/quillbox/NotificationCard.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/UIKit/AssetCatalog.h"
#include "Platform/UIKit/Screen.h"

namespace quillbox {
namespace {

// The card's inner padding, in points: its texts keep this far from its
// right edge.
constexpr double kPadding = 14;

un::Notification reminder(const std::string& title, const std::string& body) {
  return {ns::Date::fromUnixTime(1797500000),
          {"reminder", {title, body, false, un::InterruptionLevel::Active, {}}, std::nullopt}};
}

class NotificationCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app's name and icon on the card come from its bundle.
    ns::Bundle::setMainBundlePath(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox.app");
    ui::AssetCatalog::shared().setDirectory(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox.app/Assets");
  }
  void TearDown() override {
    ui::AssetCatalog::shared().setDirectory("");
    ns::Bundle::setMainBundlePath("");
  }

  // The card of a reminder, 100 points down a white screen.
  struct Drawn {
    ui::Rect frame;
    std::shared_ptr<const cg::Image> picture;
  };
  static Drawn draw(const std::string& title, const std::string& body) {
    const ui::Rect screen = ui::Screen::main().bounds();
    cg::ImageContext context(screen.size, true, ui::Screen::main().scale());
    context.setFillColor(cg::Rgba::white());
    context.fillRect(screen);
    NotificationCard card(reminder(title, body), "now", 100);
    card.draw(context);
    return {card.frame(), context.makeImage()};
  }

  ns::testing::TemporaryDevice device_;
};

// Over a white page the shadow shows as shades of grey: soft, reaching a
// little way out and then gone, even on both sides, and cast a little
// downwards (more of it under the card than over it).
TEST_F(NotificationCardTest, TheShadowIsSoftShortEvenAndCastDownwards) {
  const Drawn card = draw("", "Call Ann");
  const cg::Image& picture = *card.picture;
  const double scale = picture.scale();
  const ui::Rect& f = card.frame;
  // How much darker than the page a pixel is.
  auto shade = [&](int x, int y) { return 255 - picture.pixel(x, y).r; };
  // Pixel columns and rows just outside the card's edges, mirrored: the
  // card lies in the screen's middle.
  const int left = int(f.minX() * scale) - 1, right = int(f.maxX() * scale), middle = int(f.midY() * scale);
  const int top = int(f.minY() * scale) - 1, bottom = int(std::ceil(f.maxY() * scale)), across = int(f.midX() * scale);
  for (double out : {1.0, 3.0, 6.0}) {
    SCOPED_TRACE(::testing::Message() << out << " points out");
    const int d = int(out * scale);
    EXPECT_GT(shade(left - d, middle), 0);
    EXPECT_NEAR(shade(left - d, middle), shade(right + d, middle), 1) << "left against right";
    EXPECT_GT(shade(across, bottom + d), shade(across, top - d)) << "under against over";
  }
  EXPECT_EQ(shade(across, bottom + int(18 * scale)), 0) << "18 points under the card";
}

// A body longer than the card holds fills its lines up to the card's
// padding on the right, never into it, and the card shows that there is
// more with an ellipsis at the end of the last line, whether the body
// stands alone (four lines of it) or under a reminder's title. Its words
// are narrow, so that each line ends within a few points of where it may.
TEST_F(NotificationCardTest, ALongBodyRunsUpToThePaddingAndEndsWithAnEllipsis) {
  std::string words;
  for (int i = 0; i < 200; ++i) words += "l ";
  auto height = [](const std::string& body) {
    return NotificationCard(reminder("", body), "now", 100).frame().height();
  };
  const double line = height("l\nl\nl\nl") - height("l\nl\nl");
  EXPECT_DOUBLE_EQ(draw("", words).frame.height(), height("l\nl\nl\nl")) << "four lines high";
  for (const char* title : {"", "It's time to read this note:"}) {
    SCOPED_TRACE(std::string("title \"") + title + "\"");
    const Drawn card = draw(title, words);
    const cg::Image& picture = *card.picture;
    const ui::Rect& f = card.frame;
    // The time in the corner above the lines is grey, lighter than what
    // counts as dark: only the lines' ink does.
    const double bodyBottom = f.maxY() - kPadding;
    EXPECT_EQ(cg::testing::darkPixels(picture, ui::Rect(f.maxX() - kPadding, f.minY(), kPadding, f.height())), 0)
        << "in the padding";
    // Less than a word and its space short of it: the next word did not fit.
    const ui::Rect lineEnds(f.maxX() - kPadding - 10, f.minY(), 10, bodyBottom - line - f.minY());
    EXPECT_GT(cg::testing::darkPixels(picture, lineEnds), 0) << "within 10 points of the padding";
    // The last line's rightmost ink: an ellipsis's dots sit low, where an
    // "l" would stand the line's height.
    const double scale = picture.scale();
    int end = -1;
    for (int x = int((f.maxX() - kPadding) * scale); x > int(f.minX() * scale) && end < 0; --x)
      if (cg::testing::darkPixels(picture, ui::Rect(x / scale, bodyBottom - line, 1 / scale, line)) > 0) end = x;
    ASSERT_GE(end, 0) << "no last line";
    const ui::Rect upperHalf(end / scale - 2, bodyBottom - line, 2 + 1 / scale, line / 2);
    EXPECT_EQ(cg::testing::darkPixels(picture, upperHalf), 0) << "an ellipsis at the end";
  }
}

// A card spans the screen less a margin of 8 points each side, up to 500
// points on a wide screen, in its middle; a card of one short line is as
// high as its icon, 38 points, with its padding of 14 above and below.
TEST_F(NotificationCardTest, ACardSpansTheScreenUpToItsWidthAndHoldsItsIconWithinItsPadding) {
  const struct {
    ns::UserInterfaceIdiom idiom;
    ns::DeviceOrientation orientation;
    double width;
  } screens[] = {{ns::UserInterfaceIdiom::Phone, ns::DeviceOrientation::Portrait, 390 - 16},
                 {ns::UserInterfaceIdiom::Pad, ns::DeviceOrientation::Portrait, 500},
                 {ns::UserInterfaceIdiom::Pad, ns::DeviceOrientation::LandscapeLeft, 500}};
  const ns::DeviceFacts phone = ns::Device::current().facts();
  for (const auto& screen : screens) {
    ns::DeviceFacts facts = phone;
    facts.idiom = screen.idiom;
    facts.orientation = screen.orientation;
    ns::Device::current().setFacts(facts);
    const ui::Rect bounds = ui::Screen::main().bounds();
    SCOPED_TRACE(::testing::Message() << "a screen " << bounds.width() << " points wide");
    const ui::Rect f = NotificationCard(reminder("", "Call Ann"), "now", 100).frame();
    EXPECT_DOUBLE_EQ(f.width(), screen.width);
    EXPECT_DOUBLE_EQ(f.midX(), bounds.midX());
    EXPECT_DOUBLE_EQ(f.minY(), 100);
    EXPECT_DOUBLE_EQ(f.height(), 14 + 38 + 14);
  }
  ns::Device::current().setFacts(phone);
}

}  // namespace
}  // namespace quillbox
