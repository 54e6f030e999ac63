// The alert's answers to its table, text fields and cover tap (internal).
#pragma once

#include <algorithm>
#include <limits>

#include "Libraries/UIComponents/QBAlertView.h"
#include "Libraries/UIComponents/QBAlertViewCell.h"
#include "Platform/UIKit/GestureRecognizer.h"
#include "Platform/UIKit/TableView.h"
#include "Platform/UIKit/TableViewDataSource.h"
#include "Platform/UIKit/TableViewDelegate.h"
#include "Platform/UIKit/TextField.h"

// Answers the table, the text fields and the cover's tap recogniser for
// the alert, which is not a view itself.
class QBAlertView::Adapter : public ui::TableViewDataSource,
                             public ui::TableViewDelegate,
                             public ui::TextFieldDelegate,
                             public ui::GestureRecognizerDelegate {
 public:
  explicit Adapter(QBAlertView* alert) : alert_(alert) {}

  int numberOfRows(ui::TableView&, int) override { return alert_->rowCount(); }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& table, const ui::IndexPath& path) override {
    auto cell = table.dequeueReusableCell("cell", path);
    // A cell of another type under "cell" fails the cast and goes back to the table without the
    // alert's settings.
    if (auto* c = dynamic_cast<QBAlertViewCell*>(cell.get())) alert_->configCell(*c, path.row);
    return cell;
  }
  double heightForRow(ui::TableView& table, const ui::IndexPath& path) override {
    // One measuring cell serves every row, so it must be configured again before each measurement,
    // or it would report the height of the row asked for before.
    auto& cell = *alert_->heightCell_;
    alert_->configCell(cell, path.row);
    double w = table.bounds().width();
    // The width is the table's and the height is left open, so wrapped text can report its full
    // height.
    double fit = cell.sizeThatFits(ui::Size{w, std::numeric_limits<double>::max()}).height;
    // The alert's button height is the minimum: with 44, a fit of 36 gives 44 and a fit of 56
    // stays 56.
    return std::max(fit, alert_->buttonsHeight());
  }
  void didSelectRow(ui::TableView&, const ui::IndexPath& path) override { alert_->selectRow(path.row); }

  bool textFieldShouldReturn(ui::TextField& field) override {
    if (field.returnKeyType() == ui::ReturnKeyType::Next) {
      // A field's tag is its index in textFields_. On the last field, next equals the size, so
      // focus stays where it is.
      size_t next = static_cast<size_t>(field.tag()) + 1;
      if (next < alert_->textFields_.size()) alert_->textFields_[next]->becomeFirstResponder();
    } else if (field.returnKeyType() == ui::ReturnKeyType::Done) {
      field.resignFirstResponder();
    }
    return true;
  }

  bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, ui::Point) override {
    return alert_->cancelOnTouch();
  }

 private:
  // Not owned and not checked for null, so the alert must outlive every callback made here.
  QBAlertView* alert_;
};

