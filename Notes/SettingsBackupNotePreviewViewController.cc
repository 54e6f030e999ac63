#include "Notes/SettingsBackupNotePreviewViewController.h"

#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Font.h"

namespace {

// The text view with the date in its top inset: a text view's screen text
// is its text alone, so the date it carries above the text is told first,
// as it is seen.
class DatedTextView : public ui::TextView {
 public:
  std::string screenText() const override {
    std::string text = ui::TextView::screenText();
    for (const auto& subview : subviews()) {
      auto* date = dynamic_cast<const ui::Label*>(subview.get());
      if (!date || date->isHidden()) continue;
      if (std::string shown = date->screenText(); !shown.empty()) text = shown + "\n" + text;
    }
    return text;
  }
};

}  // namespace

void SettingsBackupNotePreviewViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  textView_ = std::make_shared<DatedTextView>();
  textView_->setFrame(view()->bounds());
  textView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
  textView_->setEditable(false);
  textView_->setTextContainerInset(ui::EdgeInsets{50, 10, 10, 10});
  view()->addSubview(textView_);

  // The date sits inside the text view, in the inset above the text.
  dateLabel_ = std::make_shared<ui::Label>();
  dateLabel_->setFrame(ui::Rect(0, 5, textView_->frame().width(), 40));
  dateLabel_->setTextAlignment(ui::TextAlignment::Center);
  dateLabel_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth);
  dateLabel_->setFont(ui::Font::systemFont(15));
  dateLabel_->setText(
      ns::DateFormatter::localizedStringFromDate(date_, ns::DateFormatterStyle::Long, ns::DateFormatterStyle::Short));
  textView_->addSubview(dateLabel_);
  textView_->setAttributedText(text_);
}

const bool SettingsBackupNotePreviewViewController::runtimeClass_ = rt::registerClassMembers<SettingsBackupNotePreviewViewController>(
    {rt::objectMember("textView_", &SettingsBackupNotePreviewViewController::textView_),
     rt::objectMember("dateLabel_", &SettingsBackupNotePreviewViewController::dateLabel_)});
