// The cards of what the device keeps lie down the home screen until the
// screen's bottom: a card that ends exactly on its last point is shown and
// takes a click there; one that would reach past it is not, and nothing
// below the cards before it shows or takes the click.
//
// A card is as high as its lines, and a line as high as the font that draws
// it: emoji and Chinese characters come from fonts of their own, taller than
// the system font. A pad held sideways, 820 points high, is where a handful
// of such cards end exactly at the bottom.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Apps/quillbox/KeptNotifications.h"
#include "Apps/quillbox/NotificationCard.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/UIKit/AssetCatalog.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/testing/InterfaceTest.h"
#include "Platform/UserNotifications/UserNotificationCenter.h"

namespace quillbox {
namespace {

constexpr double kCardGap = 8;  // between two cards, as the screen lays them

// A card's lines, a letter each: L a plain letter, E an emoji, C a Chinese
// character.
std::string body(const std::string& kinds) {
  std::string text;
  for (char kind : kinds) {
    if (!text.empty()) text += "\n";
    text += kind == 'E' ? "\xF0\x9F\x98\x80" : kind == 'C' ? "\xE6\xBC\xA2" : "l";
  }
  return text;
}

class KeptNotificationsCardsTest : public ui::testing::InterfaceTest {
 protected:
  KeptNotificationsCardsTest() : InterfaceTest(ns::UserInterfaceIdiom::Pad) {
    ns::DeviceFacts facts = ns::Device::current().facts();
    facts.orientation = ns::DeviceOrientation::LandscapeLeft;
    ns::Device::current().setFacts(facts);
    // The app's name and icon on the cards come from its bundle.
    ns::Bundle::setMainBundlePath(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox.app");
    ui::AssetCatalog::shared().setDirectory(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox.app/Assets");
    ui::Application::shared().launch();
    ui::Application::shared().enterBackground();
    center_->setAuthorizationStatus(un::AuthorizationStatus::Authorized);
  }
  ~KeptNotificationsCardsTest() override {
    center_->removeAllDeliveredNotifications();
    ui::AssetCatalog::shared().setDirectory("");
    ns::Bundle::setMainBundlePath("");
  }

  // Delivers a notification for each card, and says where the last one
  // would end, laid below the others from the top of the home screen.
  double deliver(const std::vector<std::string>& cards) {
    double bottom = ui::Screen::main().statusBarHeight() - kCardGap;
    for (size_t i = 0; i < cards.size(); ++i) {
      un::NotificationRequest request;
      request.identifier = "card-" + std::to_string(i);
      request.content.body = body(cards[i]);
      center_->addNotificationRequest(request);
      bottom += kCardGap + NotificationCard(un::Notification{{}, request}, "now", 0).frame().height();
    }
    center_->deliverDueNotifications(false);
    return bottom;
  }

  std::shared_ptr<un::UserNotificationCenter> center_ = un::UserNotificationCenter::currentNotificationCenter();
};

TEST_F(KeptNotificationsCardsTest, TheLastCardShowsWhenItEndsOnTheScreensBottomAndNotPastIt) {
  const struct {
    const char* name;
    std::vector<std::string> cards;
    bool fits;
  } cases[] = {
      {"ending on the bottom", {"ELLL", "EEEE", "EEEE", "CCCC", "CCCC", "CCCC"}, true},
      // The first card a line of Chinese taller: the last reaches past.
      {"a few points past it", {"ELLC", "EEEE", "EEEE", "CCCC", "CCCC", "CCCC"}, false},
  };
  const ui::Rect screen = ui::Screen::main().bounds();
  ASSERT_EQ(screen.height(), 820) << "a pad held sideways";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    center_->removeAllDeliveredNotifications();
    const double bottom = deliver(c.cards);
    if (c.fits) {
      ASSERT_EQ(bottom, screen.maxY()) << "the fonts' heights changed: these cards no longer end on the bottom";
    } else {
      ASSERT_GT(bottom, screen.maxY());
      ASSERT_LT(bottom, screen.maxY() + 10);
    }
    ASSERT_EQ(KeptNotifications::shown().size(), c.cards.size());
    // A click on the screen's last row of points, in the middle.
    const ui::Point lastRow(screen.midX(), screen.maxY() - 0.5);
    EXPECT_EQ(KeptNotifications::at(lastRow).has_value(), c.fits);
    // The cards above it are there either way.
    EXPECT_TRUE(KeptNotifications::at({screen.midX(), screen.maxY() - 200}).has_value());
    // Drawn over black, the card's light reaches the last row of pixels.
    cg::ImageContext context(screen.size, true, ui::Screen::main().scale());
    context.setFillColor(cg::Rgba::black());
    context.fillRect(screen);
    KeptNotifications::drawOver(context);
    auto picture = context.makeImage();
    cg::Pixel p = picture->pixel(picture->pixelWidth() / 2, picture->pixelHeight() - 1);
    EXPECT_EQ(p.r > 200, c.fits) << int(p.r) << " " << int(p.g) << " " << int(p.b);
  }
}

}  // namespace
}  // namespace quillbox
