/*
 * Builds the kinds of bar item and answers what an item is called, where it is shown and what a
 * press does. displayTitle picks the name, and both screenName and matchesText build on it, so
 * what is printed can also be matched. To find its view, an item has the navigation bars of the
 * application's windows place their items first, then checks whether its own place view ended up
 * in a window.
 */
#include "Platform/UIKit/BarButtonItem.h"

#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Control.h"
#include "Platform/UIKit/NavigationBar.h"
#include "Platform/UIKit/Window.h"

namespace ui {

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, BarButtonItemStyle style,
                                                        Action action) {
  auto item = std::make_shared<BarButtonItem>();
  item->title_ = std::move(title);
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(std::shared_ptr<const Image> image,
                                                        BarButtonItemStyle style, Action action) {
  auto item = std::make_shared<BarButtonItem>();
  item->image_ = std::move(image);
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(BarButtonSystemItem system, Action action) {
  auto item = std::make_shared<BarButtonItem>();
  item->systemItem_ = system;
  item->action_ = std::move(action);
  if (system == BarButtonSystemItem::Done || system == BarButtonSystemItem::Save)
    item->style_ = BarButtonItemStyle::Done;
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
  auto item = std::make_shared<BarButtonItem>();
  item->customView_ = std::move(view);
  return item;
}

namespace {

// Has every navigation bar in `view` place its items' views.
void placeBarItemViews(View& view) {
  if (auto* bar = dynamic_cast<NavigationBar*>(&view)) bar->placeItemViews();
  // Walks a copy of the list, since placing item views further down may add or move subviews
  // during the walk.
  for (const auto& v : std::vector<std::shared_ptr<View>>(view.subviews())) placeBarItemViews(*v);
}

}  // namespace

std::shared_ptr<View> BarButtonItem::placeView() const {
  // Made once and kept in a mutable member, so the bar and the callers of this const method share
  // one view.
  if (!placeView_) {
    placeView_ = View::make();
    placeView_->setUserInteractionEnabled(false);
  }
  return placeView_;
}

std::shared_ptr<View> BarButtonItem::view() const {
  // Bars draw their items themselves: the bars on screen now put each
  // item's view where they draw it.
  for (const auto& window : Application::shared().windows()) placeBarItemViews(*window);
  // Valid only after the placing above. A place view in a window wins even over a custom view.
  if (placeView_ && placeView_->window()) return placeView_;
  return customView_ ? customView_ : placeView();
}

std::string systemItemName(BarButtonSystemItem item) {
  // Indexed by the enum's value, so the order must match BarButtonSystemItem: Compose is 7 and
  // names[7] is "Compose". The empty names at 5 and 6 are the two spaces.
  static const char* const names[] = {
      "Done", "Cancel", "Edit", "Save", "Add", "", "", "Compose", "Reply", "Share", "Organize",
      "Bookmarks", "Search", "Refresh", "Stop", "Camera", "Trash", "Play", "Pause", "Rewind",
      "Fast Forward", "Undo", "Redo"};
  return names[static_cast<int>(item)];
}

std::string BarButtonItem::displayTitle() const {
  if (!title_.empty()) return title_;
  // A system item ends the search even when its name is empty, so a space never shows its
  // identifier.
  if (systemItem_) return systemItemName(*systemItem_);
  if (!accessibilityIdentifier_.empty()) return accessibilityIdentifier_;
  if (image_) return "image";
  return {};
}

std::string BarButtonItem::screenName() const {
  return controlName(accessibilityLabel_, displayTitle(), {}, accessibilityIdentifier_);
}

bool BarButtonItem::matchesText(const std::string& text) const {
  // Unset labels and identifiers are empty strings, so empty text would otherwise match nearly
  // every item.
  if (text.empty()) return false;
  return text == displayTitle() || text == accessibilityIdentifier_ || text == accessibilityLabel_ ||
         text == screenName();
}

bool BarButtonItem::press() {
  if (!enabled_ || !action_) return false;
  // The action may drop the last outside reference to the item, for instance by replacing a bar's
  // items. This one keeps it alive until the action returns, and requires that the item is owned
  // by a shared_ptr.
  auto keep = shared_from_this();
  action_(*this);
  return true;
}

}  // namespace ui
