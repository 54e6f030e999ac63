/*
 * Reads a backup behind a progress HUD, shows its summary in a modal screen and offers three ways
 * on: an email, an Open In menu and the preview of its notes. The way in is presentBackup:
 * foldersFromBackup reads the file, the result waits until the app is unlocked, and only then is
 * the controller made from the storyboard, filled and presented. Backup and folders have to be set
 * before the view loads, because viewDidLoad writes the summary from them once. The same folders
 * are later handed to the preview in prepareForSegue.
 */
#include "Notes/SettingsBackupViewController.h"
#include "Notes/SplitViewController.h"

#include <cmath>

#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Libraries/UIComponents/QBProgressHUD.h"
#include "Notes/BackupTexts.h"
#include "Notes/MainStoryboard.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTLocalized.h"
#include "Notes/SettingsBackupPreviewViewController.h"
#include "Notes/SettingsTableRows.h"
#include "Platform/Dispatch/MainThread.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/Storyboard.h"
#include "Platform/UIKit/StoryboardSegue.h"
#include "Platform/UIKit/TableView.h"

namespace {

using SettingsTableRows::label;
using SettingsTableRows::row;

}  // namespace

// The block gets the folders, or null when the read ended in an error. The error is presented from
// here after the block has run, so a caller need not show it. The folders are passed on by pointer
// for the length of the call; a block that needs them later takes a copy, as presentBackup does.
void SettingsBackupViewController::foldersFromBackup(
    const NTBackup& backup, std::function<void(const NTBackupsManager::Folders*)> completionBlock) {
  const std::string status = NTLocalized("Reading backup...");
  QBProgressHUD::showProgress(0, status);
  // Held by shared pointer, so copies of the progress callback share one block instead of each
  // copying it with all it captured.
  auto completion = std::make_shared<std::function<void(const NTBackupsManager::Folders*)>>(std::move(completionBlock));
  NTBackupsManager::openBackup(backup, [status, completion](float progress, const NTBackupsManager::Folders* folders,
                                                            const ns::Error* error) {
    // Capturing by reference works only because both branches below finish this block before the
    // callback returns; queued without waiting, it would read arguments that are gone.
    auto onMain = [&] {
      QBProgressHUD::showProgress(progress, status);
      // With neither folders nor an error the call is mere progress: the ring moves and the HUD
      // stays.
      if (!folders && !error) return;
      QBProgressHUD::dismiss();
      if (*completion) (*completion)(folders);
      TXKit::presentError(error);
    };
    // Waiting on the main queue from the main thread would deadlock, so there the block is called
    // directly.
    if (dispatch::isMainThread())
      onMain();
    else
      dispatch::Queue::main()->sync(onMain);
  });
}

void SettingsBackupViewController::presentBackup(const NTBackup& backup) {
  auto show = [](const NTBackup& backup, const NTBackupsManager::Folders& folders) {
    auto board = ui::Storyboard::named(kMainStoryboardName);
    auto details = std::dynamic_pointer_cast<SettingsBackupViewController>(board->instantiateViewController(kSceneIdentifier));
    // Looked up at the moment of showing, since another screen may have come to the top while the
    // file was read or the app was locked.
    auto top = TXUIManager::topmostViewController();
    if (!details || !top) return;
    details->setBackup(backup);
    details->setFolders(folders);
    auto navigation = std::make_shared<ui::NavigationController>(details);
    // The button sits in this controller's own navigation item, so its handler may hold the
    // controller only weakly.
    std::weak_ptr<SettingsBackupViewController> weak = details;
    details->navigationItem().setRightBarButtonItem(
        ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done, [weak](ui::BarButtonItem&) {
          if (auto me = weak.lock()) me->done();
        }));
    navigation->view()->setTintColor(NTAppearance::tintColor());
    top->presentViewController(navigation, true);
  };
  foldersFromBackup(backup, [backup, show](const NTBackupsManager::Folders* folders) {
    // Null means the read failed, and foldersFromBackup deals with the error itself.
    if (!folders) return;
    // The app may have locked while the file was read: it shows once unlocked.
    auto shown = [backup, show, read = std::make_shared<const NTBackupsManager::Folders>(*folders)] {
      // Works on a copy of the folders, as the pointer need not outlive the block around it. The
      // copy is shared, so passing this function along does not copy the whole map again.
      show(backup, *read);
    };
    // Without a split view controller there is nothing to wait on, and the screen is shown at
    // once.
    if (auto* root = SplitViewController::instance()) {
      root->whenUnlocked(std::move(shown));
    } else {
      shown();
    }
  });
}

// The three SaveProgress methods drive the HUD through one copy: shown at zero, moved by share,
// dismissed at the end. They use nothing of the backup screen.
void SettingsBackupViewController::SaveProgress::willBeginSavingCopy(ui::DocumentInteractionController&) {
  QBProgressHUD::showProgress(0, NTLocalized("Saving backup..."));
}

void SettingsBackupViewController::SaveProgress::savingCopyProgressed(ui::DocumentInteractionController&, float share) {
  QBProgressHUD::showProgress(share, NTLocalized("Saving backup..."));
}

void SettingsBackupViewController::SaveProgress::didEndSavingCopy(ui::DocumentInteractionController&) {
  QBProgressHUD::dismiss();
}

SettingsBackupViewController::SettingsBackupViewController() : ui::TableViewController(ui::TableViewStyle::Grouped) {}

void SettingsBackupViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  setTitle(NTLocalized("Full Backup"));
  backupIconImageView_ = std::make_shared<ui::ImageView>();
  backupIconImageView_->setImage(TXKit::applicationIcon());
  sizeLabel_ = label();
  dateLabel_ = label();
  infoLabel_ = label();
  subtitleLabel_ = label();
  subtitleLabel_->setNumberOfLines(0);
  emailLabel_ = label(NTLocalized("Email"));
  saveLabel_ = label(NTLocalized("Save in"));
  restoreLabel_ = label(NTLocalized("Preview"));
  subtitleLabel_->setText(NTLocalized("You can simply export your backup to:\nEmail / Dropbox / Zorori Drive"));

  // The summary above the actions: icon, size, date, contents, and under
  // them the subtitle, as high as its lines (the places it can be sent
  // to stand on a line of their own).
  subtitleLabel_->setFont(ui::Font::systemFont(13));
  // 290 is the 320 of the header's width less 15 on each side. Rounding up keeps a fraction of a
  // point from cutting the last line: 31.2 becomes 32.
  double subtitleHeight = std::ceil(subtitleLabel_->sizeThatFits(ui::Size(290, 1000)).height);
  // 84 is where the subtitle begins and 10 the space under it, so a subtitle of 32 points gives a
  // header of 126.
  auto header = ui::View::make(ui::Rect(0, 0, 320, 84 + subtitleHeight + 10));
  backupIconImageView_->setFrame(ui::Rect(15, 15, 60, 60));
  sizeLabel_->setFrame(ui::Rect(90, 10, 220, 22));
  dateLabel_->setFrame(ui::Rect(90, 34, 220, 22));
  infoLabel_->setFrame(ui::Rect(90, 58, 220, 22));
  subtitleLabel_->setFrame(ui::Rect(15, 84, 290, subtitleHeight));
  for (const auto& view : std::vector<std::shared_ptr<ui::View>>{backupIconImageView_, sizeLabel_, dateLabel_, infoLabel_,
                                                                  subtitleLabel_})
    header->addSubview(view);
  // The header has its final height by now; the table view makes room for it by the frame it has
  // when it is set.
  tableView().setTableHeaderView(header);
  // The order of these rows has to match kEmailRow, kSaveRow and kPreviewRow, by which
  // didSelectRow chooses the action.
  setStaticSections({{"", "", {row({emailLabel_}), row({saveLabel_}), row({restoreLabel_}, nullptr, nullptr, true)}}});

  // Size and date may each be missing on their own; the label of a missing one is left as it was
  // made.
  if (backup_) {
    if (backup_->size()) sizeLabel_->setText(BackupTexts::sizeText(*backup_->size()));
    if (backup_->date()) dateLabel_->setText(BackupTexts::mediumDateText(*backup_->date()));
  }
  unsigned long long notes = 0;
  // Adds up the list sizes without reading a note: folders of 3 and 2 notes give 5 notes in 2
  // folders. The numbered places in the text let a translation name the folders first.
  for (const auto& [title, entries] : folders_) notes += entries.size();
  infoLabel_->setText(ns::format(NTLocalized("%1$@ notes in %2$@ folders"), notes,
                                 static_cast<unsigned long long>(folders_.size())));
}

void SettingsBackupViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  table.deselectRow(path, true);
  switch (path.row) {
    case kEmailRow: emailClicked(); break;
    case kSaveRow:
      // The menu is anchored to the row's cell, so without a cell for the row nothing opens.
      if (auto cell = table.cellForRow(path)) saveClicked(*cell);
      break;
    case kPreviewRow: performSegue(kPreviewSegue, nullptr); break;
    default: break;
  }
}

void SettingsBackupViewController::done() { dismissViewController(true); }

void SettingsBackupViewController::emailClicked() {
  if (!backup_) return;
  // A backup without a date can still be sent; the date line of the mail then ends after its
  // heading.
  std::string date = backup_->date() ? BackupTexts::mediumDateText(*backup_->date()) : "";
  std::string subject = ns::format(NTLocalized("%@ - %@"), TXKit::applicationName(), NTLocalized("Backup"));
  std::string body = ns::format(NTLocalized("%@<br>%@<br><br>%@<br><br>%@"),
                                NTLocalized("This email contains a backup of your notes."),
                                NTLocalized("Send yourself this email to keep your backup in a safe place."),
                                NTLocalized("To restore notes open this email through your Mail app, tap on the "
                                            "attachment and import your notes."),
                                ns::format(NTLocalized("Backup Date: %@"), date));
  // Read as the device's own files are: a link put in the backup's place,
  // or in its folder's, would attach whatever it points at.
  ns::Error error;
  // The whole file is read before the mail is opened, so a failed read ends in an alert and no
  // mail is begun.
  auto data = ns::FileManager::defaultManager().contentsAtPathNotFollowingLinks(backup_->URL().path(), &error);
  if (!data) {
    // A file that went away since the list was read is no backup to send:
    // a mail that says it holds one and holds nothing would be trusted.
    if (error.code() == ns::kFileReadNoSuchFileError)
      TXKit::presentTitle(NTLocalized("Backup file not found."),
                          NTLocalized("The backup was deleted or moved since the list was shown. Nothing was sent."));
    else
      TXKit::presentError(&error);
    return;
  }
  // The attachment goes out under the backup's own file name.
  TXKit::sharedInstance().openEmailWithSubject(subject, body, true, std::nullopt, true, data, kMimeType,
                                               backup_->URL().lastPathComponent());
}

void SettingsBackupViewController::saveClicked(ui::View& sender) {
  if (!backup_) return;
  // Kept in a member because the menu is still open after this method returns, and a local
  // controller would be freed under it.
  docInteractionController_ = ui::DocumentInteractionController::withURL(backup_->URL().absoluteString());
  // Made at the first save and used again for later ones, as it carries no state from one copy to
  // the next.
  if (!saveProgress_) saveProgress_ = std::make_shared<SaveProgress>();
  docInteractionController_->setDelegate(saveProgress_);
  // A view's frame is measured in its superview, so the superview is the view to pass along with
  // it.
  docInteractionController_->presentOpenInMenu(sender.frame(), sender.superview(), true);
}

// The segue leads to a navigation controller, and the preview is the first controller in it. The
// folders must arrive before the preview's view loads, since its sections are built then. This
// screen keeps its own folders, so the preview can be opened again.
void SettingsBackupViewController::prepareForSegue(ui::StoryboardSegue& segue, void*) {
  if (segue.identifier() != kPreviewSegue) return;
  auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(segue.destinationViewController());
  if (!navigation || navigation->viewControllers().empty()) return;
  if (auto preview = std::dynamic_pointer_cast<SettingsBackupPreviewViewController>(navigation->viewControllers().front()))
    preview->setFolders(folders_);
}

// The compiler checks the member pointers but not the names beside them, so renaming a member
// means changing both.
const bool SettingsBackupViewController::runtimeClass_ = rt::registerClassMembers<SettingsBackupViewController>(
    {rt::objectMember("backupIconImageView_", &SettingsBackupViewController::backupIconImageView_),
     rt::objectMember("sizeLabel_", &SettingsBackupViewController::sizeLabel_),
     rt::objectMember("dateLabel_", &SettingsBackupViewController::dateLabel_),
     rt::objectMember("infoLabel_", &SettingsBackupViewController::infoLabel_),
     rt::objectMember("emailLabel_", &SettingsBackupViewController::emailLabel_),
     rt::objectMember("saveLabel_", &SettingsBackupViewController::saveLabel_),
     rt::objectMember("restoreLabel_", &SettingsBackupViewController::restoreLabel_),
     rt::objectMember("subtitleLabel_", &SettingsBackupViewController::subtitleLabel_),
     rt::objectMember("docInteractionController_", &SettingsBackupViewController::docInteractionController_),
     rt::objectMember("saveProgress_", &SettingsBackupViewController::saveProgress_)});
