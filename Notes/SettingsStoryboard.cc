/*
 * Puts the settings screens on a storyboard and links them by segues. A source presents
 * "Settings", whose factory wraps the settings screen in a SettingsNavigationController; from
 * there the Show segues push on to the general and backup branches. The backup preview is
 * presented in a navigation controller of its own. Scenes that wrap another ask the board for it
 * by identifier, so they depend on the board still being alive.
 */
#include "Notes/SettingsStoryboard.h"

#include "Notes/FontTypeSelectViewController.h"
#include "Notes/SettingsBackupNotePreviewViewController.h"
#include "Notes/SettingsBackupPreviewViewController.h"
#include "Notes/SettingsBackupViewController.h"
#include "Notes/SettingsBackupsViewController.h"
#include "Notes/SettingsFontViewController.h"
#include "Notes/SettingsGeneralViewController.h"
#include "Notes/SettingsNavigationController.h"
#include "Notes/SettingsSortOrderViewController.h"
#include "Notes/SettingsViewController.h"
#include "Platform/UIKit/BarButtonItem.h"
#include "Platform/UIKit/NavigationController.h"

namespace SettingsStoryboard {

namespace {

// Covers scenes that need nothing beyond a default constructor. Each instantiation makes a new
// controller, so no state is carried from one showing to the next.
template <class Controller>
void registerScene(ui::Storyboard& board, const char* identifier) {
  board.registerScene(identifier, []() -> std::shared_ptr<ui::ViewController> { return std::make_shared<Controller>(); });
}

// The storyboard's "Done" of the settings screen.
std::shared_ptr<ui::ViewController> settingsScreen() {
  // This scene has its own factory because the "Done" button has to be attached to each new
  // instance.
  auto settings = std::make_shared<SettingsViewController>();
  // The controller owns the button through its navigation item, so a strong pointer in the handler
  // would keep both alive for good.
  std::weak_ptr<ui::ViewController> weak = settings;
  settings->navigationItem().setRightBarButtonItem(
      ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done, [weak](ui::BarButtonItem& item) {
        if (auto me = weak.lock()) me->performSegue(kDoneSettingsSegue, &item);
      }));
  return settings;
}

}  // namespace

void registerScenes(ui::Storyboard& board, const std::vector<std::string>& sources) {
  board.registerScene("SettingsViewController", settingsScreen);
  registerScene<SettingsGeneralViewController>(board, "SettingsGeneralViewController");
  registerScene<SettingsSortOrderViewController>(board, "SettingsSortOrderViewController");
  registerScene<SettingsFontViewController>(board, "SettingsFontViewController");
  registerScene<FontTypeSelectViewController>(board, "FontTypeSelectViewController");
  registerScene<SettingsBackupsViewController>(board, "SettingsBackupsViewController");
  registerScene<SettingsBackupViewController>(board, SettingsBackupViewController::kSceneIdentifier);
  registerScene<SettingsBackupPreviewViewController>(board, SettingsBackupPreviewViewController::kSceneIdentifier);
  registerScene<SettingsBackupNotePreviewViewController>(board, "SettingsBackupNotePreviewViewController");
  // Shared by the two wrapping factories below. The board stores those closures, so they hold it
  // weakly; shared_from_this() needs a board already owned by a shared_ptr.
  std::weak_ptr<ui::Storyboard> weakBoard = board.shared_from_this();
  // Wraps the preview scene registered above, so that the preview, though presented, has a
  // navigation stack onto which the note preview can be pushed. If the board is gone the factory
  // gives no controller.
  board.registerScene(SettingsBackupPreviewViewController::kNavigationSceneIdentifier,
                      [weakBoard]() -> std::shared_ptr<ui::ViewController> {
                        auto owner = weakBoard.lock();
                        if (!owner) return nullptr;
                        return std::make_shared<ui::NavigationController>(
                            owner->instantiateViewController(SettingsBackupPreviewViewController::kSceneIdentifier));
                      });
  // SettingsNavigationController is used here rather than the plain one because it runs the
  // presenter's close callback when the settings are dismissed.
  board.registerScene(kSettingsScene, [weakBoard]() -> std::shared_ptr<ui::ViewController> {
    auto owner = weakBoard.lock();
    if (!owner) return nullptr;
    return std::make_shared<SettingsNavigationController>(owner->instantiateViewController("SettingsViewController"));
  });

  for (const auto& source : sources)
    board.registerSegue(source, {kSettingsSegue, ui::SegueKind::PresentModally, kSettingsScene});
  // For an unwind the last field names an action, not a scene as in the other kinds.
  board.registerSegue("SettingsViewController", {kDoneSettingsSegue, ui::SegueKind::Unwind, "doneSettings:"});
  board.registerSegue("SettingsViewController",
                      {SettingsViewController::kGeneralSegue, ui::SegueKind::Show, "SettingsGeneralViewController"});
  board.registerSegue("SettingsViewController",
                      {SettingsViewController::kBackupsSegue, ui::SegueKind::Show, "SettingsBackupsViewController"});
  board.registerSegue("SettingsBackupsViewController", {SettingsBackupsViewController::kShowBackupSegue,
                                                        ui::SegueKind::Show,
                                                        SettingsBackupViewController::kSceneIdentifier});
  // Leads to the navigation scene, not to the preview itself; the preview alone would have no
  // stack for its own Show segue.
  board.registerSegue(SettingsBackupViewController::kSceneIdentifier,
                      {SettingsBackupViewController::kPreviewSegue, ui::SegueKind::PresentModally,
                       SettingsBackupPreviewViewController::kNavigationSceneIdentifier});
  // Registered on the inner preview screen, since that is the controller which performs it, not
  // the navigation controller around it.
  board.registerSegue(SettingsBackupPreviewViewController::kSceneIdentifier,
                      {SettingsBackupPreviewViewController::kNotePreviewSegue, ui::SegueKind::Show,
                       "SettingsBackupNotePreviewViewController"});
  board.registerSegue("SettingsGeneralViewController", {SettingsGeneralViewController::kFontSegue,
                                                        ui::SegueKind::Show, "SettingsFontViewController"});
  board.registerSegue("SettingsGeneralViewController", {SettingsGeneralViewController::kSortOrderSegue,
                                                        ui::SegueKind::Show, "SettingsSortOrderViewController"});
  board.registerSegue("SettingsFontViewController", {SettingsFontViewController::kFontTypeSegue, ui::SegueKind::Show,
                                                     "FontTypeSelectViewController"});
  // Goes back to the font screen by its action, so choosing a font type returns to the existing
  // screen instead of pushing another.
  board.registerSegue("FontTypeSelectViewController", {FontTypeSelectViewController::kSelectedSegue,
                                                       ui::SegueKind::Unwind,
                                                       SettingsFontViewController::kFontSelectedAction});
}

}  // namespace SettingsStoryboard
