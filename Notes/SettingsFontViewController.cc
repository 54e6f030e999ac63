/*
 * Lets the user try a font family and size on a sample sentence and applies them to the notes. The
 * pending choice lives in the controls themselves, the family in its label and the size in the
 * slider: viewDidLoad fills both from the settings, the slider's event and the unwind from the
 * family list redraw the sample, and viewWillDisappear compares both with the settings. What
 * differs is stored first and then applied to the notes by restyleNotes.
 */
#include "Notes/SettingsFontViewController.h"

#include "Notes/AppDelegate.h"
#include "Notes/FontTypeSelectViewController.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTData.h"
#include "Notes/NTLocalized.h"
#include "Notes/NTNote.h"
#include "Notes/NTSettings.h"
#include "Notes/NotesAttributedString.h"
#include "Notes/SettingsTableRows.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/TableView.h"

using SettingsTableRows::label;
using SettingsTableRows::row;

namespace {

constexpr const char* kSampleText = "The quick brown fox jumps over the lazy dog.";
constexpr double kSampleHeight = 96;  // two lines at the largest size

}  // namespace

SettingsFontViewController::SettingsFontViewController() : ui::TableViewController(ui::TableViewStyle::Grouped) {}

void SettingsFontViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  fontFamilyNameLabel_ = label();
  fontSizeLabel_ = label();
  fontTypeLabel_ = label();
  sampeFontLabel_ = label(NTLocalized(kSampleText));
  sampeFontLabel_->setNumberOfLines(0);
  fontSizeSlider_ = std::make_shared<ui::Slider>();
  fontSizeSlider_->setMinimumValue(kMinimumFontSize);
  fontSizeSlider_->setMaximumValue(kMaximumFontSize);
  std::weak_ptr<SettingsFontViewController> weak = std::static_pointer_cast<SettingsFontViewController>(shared());
  fontSizeSlider_->addTarget(
      this, [weak](ui::Control&) { if (auto me = weak.lock()) me->fontSizeSliderChanged(); },
      ui::kControlEventValueChanged);
  registerUnwindAction(kFontSelectedAction, [weak](ui::StoryboardSegue& segue) {
    if (auto me = weak.lock()) me->fontSelected(segue);
  });
  auto sample = row({sampeFontLabel_});
  sampeFontLabel_->setFrame(ui::Rect(16, 8, 343, kSampleHeight - 16));
  auto type = row({fontTypeLabel_, fontFamilyNameLabel_}, nullptr, nullptr, true);
  type->setSegueIdentifier(kFontTypeSegue);
  setStaticSections({{"", "", {sample}}, {"", "", {type, row({fontSizeLabel_}, nullptr, fontSizeSlider_)}}});

  setTitle(NTLocalized("Notes Font & Size"));
  fontTypeLabel_->setText(NTLocalized("Font Type"));
  auto defaults = NTSettings::userDefaults();
  fontSizeSlider_->setValue(float(defaults->floatForKey(NTSettings::kFontSizeKey)));
  fontFamilyNameLabel_->setText(defaults->stringForKey(NTSettings::kFontFamilyNameKey).value_or(""));
  // Reads both the slider and the family label, so it comes after both are filled.
  updateSampleFontLabel();
}

std::string SettingsFontViewController::titleForHeader(ui::TableView&, int section) {
  if (section == 0) return NTLocalized("Sample Note");
  if (section == 1) return NTLocalized("Notes Font Settings");
  return {};
}

void SettingsFontViewController::willDisplayCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath& path) {
  // The sample looks like the editor.
  if (path.section == 0 && path.row == 0) cell.setBackgroundColor(NTAppearance::detailBackgroundColor());
}

// A height of -1 leaves the rows outside the sample to the table's automatic height.
double SettingsFontViewController::heightForRow(ui::TableView&, const ui::IndexPath& path) {
  return path.section == 0 ? kSampleHeight : -1;
}

// The text drops the fraction, the sample keeps it: with the slider at 17.8 the label says 17
// while the font is made at 17.8.
void SettingsFontViewController::updateSampleFontLabel() {
  float size = fontSizeSlider_->value();
  fontSizeLabel_->setText(ns::format(NTLocalized("Font Size: %@"), static_cast<long long>(size)));
  sampeFontLabel_->setFont(ui::Font::withName(fontFamilyNameLabel_->text(), size));
}

void SettingsFontViewController::prepareForSegue(ui::StoryboardSegue& segue, void*) {
  auto list = std::dynamic_pointer_cast<FontTypeSelectViewController>(segue.destinationViewController());
  if (!list) return;
  // The pending values are passed on, not the stored ones, so the list opens with what the sample
  // shows.
  list->setFontSize(fontSizeSlider_->value());
  list->setFontFamilyName(fontFamilyNameLabel_->text());
}

void SettingsFontViewController::fontSelected(ui::StoryboardSegue& segue) {
  auto list = std::dynamic_pointer_cast<FontTypeSelectViewController>(segue.sourceViewController());
  if (!list) return;
  fontFamilyNameLabel_->setText(list->fontFamilyName());
  updateSampleFontLabel();
}

// UIKit also calls this when another screen is pushed over this one, so a size changed before such
// a push is stored at that point, and a family picked on the list when this screen next
// disappears.
void SettingsFontViewController::viewWillDisappear(bool animated) {
  ui::TableViewController::viewWillDisappear(animated);
  auto defaults = NTSettings::userDefaults();
  bool changed = false;
  float size = fontSizeSlider_->value();
  // Both sides are narrowed to float, as viewDidLoad did for the slider, so an untouched size
  // compares equal and does not set off a restyle.
  if (size != float(defaults->floatForKey(NTSettings::kFontSizeKey))) {
    defaults->setFloat(size, NTSettings::kFontSizeKey);
    changed = true;
  }
  const std::string& family = fontFamilyNameLabel_->text();
  if (family != defaults->stringForKey(NTSettings::kFontFamilyNameKey).value_or("")) {
    defaults->setObject(ns::Value(family), NTSettings::kFontFamilyNameKey);
    changed = true;
  }
  defaults->synchronize();
  if (!changed) return;
  // The settings are already stored here, which restyleNotes needs for the font it takes from
  // them; without a delegate or a context the notes are left as they are.
  auto delegate = AppDelegate::instance();
  if (auto context = delegate ? delegate->managedObjectContext() : nullptr) restyleNotes(*context);
}

void SettingsFontViewController::restyleNotes(cd::ManagedObjectContext& context) {
  ns::TextAttributes attributes = NTSettings::noteTextAttributes();
  // A reference into attributes, which must outlive the loop; at() throws if there is no font
  // entry.
  const ns::AttributeValue& font = attributes.at(ns::kFontAttributeName);
  for (const auto& note : NTData::fetchSortedNotesInFolder(context, nullptr)) {
    std::optional<ns::AttributedString> text = note->text();
    if (!text) continue;
    ns::AttributedString restyled = NotesAttributedString::attributedStringByChangingAttribute(*text, ns::kFontAttributeName, font);
    // Passing no date is what keeps the note's time stamp.
    note->setText(&restyled, std::nullopt);
  }
  NTData::saveContext(context);
}

// Each string has to repeat the member's own spelling, sampeFontLabel_ included; the compiler does
// not compare them.
const bool SettingsFontViewController::runtimeClass_ = rt::registerClassMembers<SettingsFontViewController>(
    {rt::objectMember("fontFamilyNameLabel_", &SettingsFontViewController::fontFamilyNameLabel_),
     rt::objectMember("fontSizeLabel_", &SettingsFontViewController::fontSizeLabel_),
     rt::objectMember("fontTypeLabel_", &SettingsFontViewController::fontTypeLabel_),
     rt::objectMember("sampeFontLabel_", &SettingsFontViewController::sampeFontLabel_),
     rt::objectMember("fontSizeSlider_", &SettingsFontViewController::fontSizeSlider_)});
