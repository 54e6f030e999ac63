/*
 * Lays out a small card with two lines of text, a close button and a table whose single row is the
 * more-apps strip. The strip cell is created with the controller, while the other views exist only
 * after loadView; viewDidLoad then fills in texts and image. The controller is the table's data
 * source and hands out that one cell.
 */
#include "Libraries/AppSupportKit/TXMoreAppsViewController.h"

#include "Libraries/AppSupportKit/TXPopupViews.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

const ui::Size kCardSize{300, 200};
constexpr double kStripHeight = TXMoreAppsTableViewCell::kRowHeight;

}  // namespace

// The cell's own constructor fetches the kit's list, so the strip is filled before any view loads.
TXMoreAppsViewController::TXMoreAppsViewController(const std::vector<TXKit::MoreApp>&)
    : cell_(std::make_shared<TXMoreAppsTableViewCell>()) {
  cell_->setBackgroundColor(ui::Color::clear());
  cell_->setContext("Popup");
}

void TXMoreAppsViewController::loadView() {
  using namespace TXPopupViews;
  setView(panel(kCardSize));
  const double w = kCardSize.width;
  // With a width of 300 the title spans 40 to 260, ending where the close button begins.
  label_ = TXPopupViews::label({40, 16, w - 80, 24}, 17, true);
  label2_ = TXPopupViews::label({20, 44, w - 40, 22}, 14);
  tableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 80, w, kStripHeight), ui::TableViewStyle::Plain);
  // The row is as tall as the table, so there is nothing to scroll vertically; the strip does its
  // own sideways scrolling.
  tableView_->setRowHeight(kStripHeight);
  tableView_->setScrollEnabled(false);
  // One row, the strip: nothing to separate it from.
  tableView_->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
  closeButton_ = imageButton({w - 40, 8, 32, 32}, "CloseX", action(*this, &TXMoreAppsViewController::clickedOk));
  for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{label_, label2_, tableView_, closeButton_})
    view()->addSubview(v);
  tableView_->setDataSource(std::dynamic_pointer_cast<TXMoreAppsViewController>(shared()));
}

void TXMoreAppsViewController::viewDidLoad() {
  TXViewController::viewDidLoad();
  label_->setText(TXKit::localizedString("Did you like this app?"));
  label2_->setText(TXKit::localizedString("Try our beautiful more apps!"));
  closeButton_->setImage(TXKit::imageNamed("CloseX"));
  // Clipping makes the rounded corners cut the subviews too, not just the card's background.
  view()->setClipsToBounds(true);
  view()->layer().setCornerRadius(10);
}

int TXMoreAppsViewController::numberOfRows(ui::TableView&, int) { return 1; }

// Returns the same cell on each request, so a reload keeps the strip's scroll position and removed
// badges.
std::shared_ptr<ui::TableViewCell> TXMoreAppsViewController::cellForRow(ui::TableView&, const ui::IndexPath&) {
  return cell_;
}

void TXMoreAppsViewController::clickedOk() {
  TXUIManager::dismissPopupViewController(shared(), TXPopupViews::kAnimationType);
}

const bool TXMoreAppsViewController::runtimeClass_ = rt::registerClassMembers<TXMoreAppsViewController>(
    {rt::objectMember("cell_", &TXMoreAppsViewController::cell_),
     rt::objectMember("tableView_", &TXMoreAppsViewController::tableView_),
     rt::objectMember("label_", &TXMoreAppsViewController::label_),
     rt::objectMember("label2_", &TXMoreAppsViewController::label2_),
     rt::objectMember("closeButton_", &TXMoreAppsViewController::closeButton_)});
