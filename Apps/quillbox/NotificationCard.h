// A notification as the device draws one: a rounded card with the app's
// icon and name, when it came, and the notification's title and text, over
// a blur of what lies beneath. The arrival's banner (NotificationBanner)
// and the notifications the device keeps (KeptNotifications) are such
// cards; `line` is the card's words as the terminal prints them.
#pragma once

#include <memory>
#include <string>

#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/TextLayout.h"
#include "Platform/UIKit/Geometry.h"
#include "Platform/UserNotifications/NotificationRequest.h"

namespace quillbox {

class NotificationCard {
 public:
  // The card for `notification`, its top edge at `top` (in points),
  // centred across the screen; `when` as its corner shows it ("now").
  NotificationCard(const un::Notification& notification, const std::string& when, double top);

  const ui::Rect& frame() const { return frame_; }
  void draw(cg::ImageContext& context) const;

  // The title and text on one line, between quotes:
  // "It's time to read this note: Call Ann".
  static std::string words(const un::Notification& notification);

 private:
  ui::Rect frame_;
  std::unique_ptr<cg::TextLayout> app_, when_, body_;
};

}  // namespace quillbox
