/*
 * Shows three settings rows: two lead to the font and sort order screens and one is a switch. The
 * fixed texts are set once in viewDidLoad, while the current values are read from the settings in
 * updateView each time the screen appears, so changes made on the other screens show up on the way
 * back. The switch is the one setting written from here.
 */
#include "Notes/SettingsGeneralViewController.h"

#include <cmath>

#include "Notes/NTLocalized.h"
#include "Notes/NTSettings.h"
#include "Notes/SettingsTableRows.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/TableView.h"

using SettingsTableRows::label;
using SettingsTableRows::row;

SettingsGeneralViewController::SettingsGeneralViewController() : ui::TableViewController(ui::TableViewStyle::Grouped) {}

void SettingsGeneralViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  fontAndSizeLabel_ = label();
  fontNameLabel_ = label();
  sortOrderTitleLabel_ = label();
  sortOrderLabel_ = label();
  showNoteDateLabel_ = label();
  showNoteDateSwitch_ = std::make_shared<ui::Switch>();
  // The switch belongs to the screen, so its handler holds the screen weakly to avoid a cycle.
  std::weak_ptr<SettingsGeneralViewController> weak = std::static_pointer_cast<SettingsGeneralViewController>(shared());
  showNoteDateSwitch_->addTarget(
      this, [weak](ui::Control&) { if (auto me = weak.lock()) me->showNoteDateSwitchChanged(); },
      ui::kControlEventValueChanged);
  auto font = row({fontAndSizeLabel_, fontNameLabel_}, nullptr, nullptr, true);
  font->setSegueIdentifier(kFontSegue);
  auto sort = row({sortOrderTitleLabel_, sortOrderLabel_}, nullptr, nullptr, true);
  sort->setSegueIdentifier(kSortOrderSegue);
  setStaticSections({{"", "", {font, sort, row({showNoteDateLabel_}, nullptr, showNoteDateSwitch_)}}});

  setTitle(NTLocalized("Settings"));
  fontAndSizeLabel_->setText(NTLocalized("Font & Size"));
  sortOrderTitleLabel_->setText(NTLocalized("Sort Order"));
  showNoteDateLabel_->setText(NTLocalized("Show Note Date"));
}

void SettingsGeneralViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  updateView(false);
  if (auto selected = tableView().indexPathForSelectedRow()) tableView().deselectRow(*selected, true);
}

// Values other than 1 and 2 fall back to the date order, among them the 0 that user defaults give
// for a key without a value.
std::string SettingsGeneralViewController::sortOrderTitle(int64_t order) {
  if (order == 1) return NTLocalized("Alphabet");
  if (order == 2) return NTLocalized("Manual");
  return NTLocalized("By Date");
}

void SettingsGeneralViewController::updateView(bool animated) {
  // The controls are created in viewDidLoad; before that their pointers are null.
  if (!isViewLoaded()) return;
  auto defaults = NTSettings::userDefaults();
  showNoteDateSwitch_->setOn(defaults->boolForKey(NTSettings::kShowNoteDateKey), animated);
  std::string family = defaults->stringForKey(NTSettings::kFontFamilyNameKey).value_or("");
  // Cuts the fraction off, as the font screen does: a stored 17.8 is shown as 17.
  double size = std::trunc(defaults->floatForKey(NTSettings::kFontSizeKey));
  fontNameLabel_->setText(ns::format("%@ %ld", family, static_cast<long>(size)));
  sortOrderLabel_->setText(sortOrderTitle(defaults->integerForKey(NTSettings::kNotesSortOrderKey)));
}

// The switch already has its new state when the event comes, so it is stored as it stands and at
// once, unlike the font, which waits until its screen is left.
void SettingsGeneralViewController::showNoteDateSwitchChanged() {
  auto defaults = NTSettings::userDefaults();
  defaults->setBool(showNoteDateSwitch_->isOn(), NTSettings::kShowNoteDateKey);
  defaults->synchronize();
}

// Names and members are paired by hand, so a renamed control needs its line here changed as well.
const bool SettingsGeneralViewController::runtimeClass_ = rt::registerClassMembers<SettingsGeneralViewController>(
    {rt::objectMember("fontAndSizeLabel_", &SettingsGeneralViewController::fontAndSizeLabel_),
     rt::objectMember("fontNameLabel_", &SettingsGeneralViewController::fontNameLabel_),
     rt::objectMember("sortOrderTitleLabel_", &SettingsGeneralViewController::sortOrderTitleLabel_),
     rt::objectMember("sortOrderLabel_", &SettingsGeneralViewController::sortOrderLabel_),
     rt::objectMember("showNoteDateLabel_", &SettingsGeneralViewController::showNoteDateLabel_),
     rt::objectMember("showNoteDateSwitch_", &SettingsGeneralViewController::showNoteDateSwitch_)});
