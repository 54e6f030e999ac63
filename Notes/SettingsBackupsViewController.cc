/*
 * Shows the backup files as table rows, opens one for its details, deletes them and makes new
 * ones. backups_ is a copy of the manager's list, taken again after a deletion or a finished
 * backup, and the rows index into it. A tap stores the backup and its folders, then performs the
 * segue, whose preparation hands both on. A new backup goes through startRotate, then turns that
 * renew themselves between rotate and animationDidStop until the engine's last call clears
 * rotating_, and then backupEnded.
 */
#include "Notes/SettingsBackupsViewController.h"

#include <algorithm>
#include <numbers>

#include "Libraries/AppSupportKit/TXKit.h"
#include "Notes/BackupTexts.h"
#include "Notes/NTLocalized.h"
#include "Notes/SettingsBackupViewController.h"
#include "Platform/Dispatch/MainThread.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/LayerAnimation.h"
#include "Platform/UIKit/StoryboardSegue.h"
#include "Platform/UIKit/TableView.h"

namespace {

constexpr const char* kCellIdentifier = "Cell";
constexpr double kFadeDuration = 0.3;

// The engine's calls come from its own work: each is carried out on the
// main queue before the engine goes on.
void onMainQueue(const std::function<void()>& block) {
  // A synchronous call to the main queue from the main thread would wait for itself and never
  // return, so there the block is run directly.
  if (dispatch::isMainThread())
    block();
  else
    dispatch::Queue::main()->sync(block);
}

}  // namespace

// The button belongs to the screen and afterRotation_ is one of its fields: a strong pointer in
// either block would form a cycle and keep the screen alive for good.
std::weak_ptr<SettingsBackupsViewController> SettingsBackupsViewController::weakSelf() {
  return std::static_pointer_cast<SettingsBackupsViewController>(shared());
}

void SettingsBackupsViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  setTitle(NTLocalized("Backups"));
  tableView().registerCell(kCellIdentifier, [] {
    return std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, kCellIdentifier);
  });

  auto header = ui::View::make(ui::Rect(0, 0, 320, 60));
  backupNowButton_ = ui::Button::withType(ui::ButtonType::Custom);
  backupNowButton_->setFrame(ui::Rect(15, 10, 40, 40));
  backupNowButton_->setImage(ui::Image::named("Features-Backup"));
  backupNowButton_->setAccessibilityLabel(NTLocalized("Backup now"));
  auto weak = weakSelf();
  backupNowButton_->addTarget(this, [weak](ui::Control&) {
    if (auto me = weak.lock()) me->addBackupClicked();
  }, ui::kControlEventTouchUpInside);
  // The label and the progress pair share one space: the label takes y 10 to 50, the progress text
  // 10 to 30 and the bar 40 to 42. Alpha decides which is seen, so the pair starts at 0.
  backupNowLabel_ = std::make_shared<ui::Label>();
  backupNowLabel_->setFrame(ui::Rect(65, 10, 240, 40));
  progressLabel_ = std::make_shared<ui::Label>();
  progressLabel_->setFrame(ui::Rect(65, 10, 240, 20));
  progressView_ = std::make_shared<ui::ProgressView>(ui::ProgressViewStyle::Bar);
  progressView_->setFrame(ui::Rect(65, 40, 240, 2));
  for (const auto& view : std::vector<std::shared_ptr<ui::View>>{backupNowButton_, backupNowLabel_, progressLabel_,
                                                                  progressView_})
    header->addSubview(view);
  tableView().setTableHeaderView(header);

  backupNowLabel_->setText(NTLocalized("Backup now"));
  progressLabel_->setText(NTLocalized("Creating backup..."));
  progressView_->setAlpha(0);
  progressLabel_->setAlpha(0);
  loadBackups();
  navigationItem().setRightBarButtonItem(editButtonItem());
  editButtonItem()->setEnabled(!backups_.empty());
}

void SettingsBackupsViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  if (auto selected = tableView().indexPathForSelectedRow()) tableView().deselectRow(*selected, animated);
}

void SettingsBackupsViewController::setEditing(bool editing, bool animated) {
  ui::TableViewController::setEditing(editing, animated);
  tableView().setEditing(editing, animated);
}

// Replaces the whole list without telling the table. Row numbers and references taken before may
// no longer fit, so a caller must bring the rows in line, since cellForRow indexes backups_
// unchecked.
void SettingsBackupsViewController::loadBackups() { backups_ = NTBackupsManager::localBackups(); }

int SettingsBackupsViewController::numberOfRows(ui::TableView&, int section) {
  return section == 0 ? int(backups_.size()) : 0;
}

std::shared_ptr<ui::TableViewCell> SettingsBackupsViewController::cellForRow(ui::TableView& table,
                                                                           const ui::IndexPath& path) {
  auto cell = table.dequeueReusableCell(kCellIdentifier, path);
  const NTBackup& backup = backups_[size_t(path.row)];
  std::string kind = NTLocalized("Full Backup");
  if (backup.isAutoBackup()) {
    cell->textLabel().setText(ns::format(NTLocalized("%@ (%@)"), kind, NTLocalized("Auto Backup")));
    cell->imageView().setImage(ui::Image::named("Features-AutoBackup"));
  } else {
    cell->textLabel().setText(kind);
    cell->imageView().setImage(ui::Image::named("Features-Backup"));
  }
  // A file whose size or date cannot be read shows what is known.
  std::string size = backup.size() ? BackupTexts::sizeText(*backup.size()) : "";
  std::string age = backup.date() ? BackupTexts::ageText(*backup.date()) : "";
  // With one of the two texts empty, size + age is simply the other one, without a stray comma;
  // with both empty the line is blank.
  if (auto* detail = cell->detailTextLabel())
    detail->setText(size.empty() || age.empty() ? size + age : ns::format(NTLocalized("%@, %@"), size, age));
  return cell;
}

std::string SettingsBackupsViewController::titleForHeader(ui::TableView&, int section) {
  if (section != 0 || backups_.empty()) return {};
  return NTBackupsManager::backupsUseICloud() ? NTLocalized("iCloud Backups") : NTLocalized("Local Backups");
}

// The table still counts its old rows when the two are compared. With 5 rows and 4 backups left, 4
// + 1 is 5 and the row fades out; if the file stayed, 5 + 1 is not 5 and the table is reloaded.
void SettingsBackupsViewController::commitEditingStyle(ui::TableView& table, ui::TableViewCellEditingStyle style,
                                                       const ui::IndexPath& path) {
  if (style != ui::TableViewCellEditingStyle::Delete || size_t(path.row) >= backups_.size()) return;
  NTBackupsManager::removeBackup(backups_[size_t(path.row)]);
  loadBackups();
  editButtonItem()->setEnabled(!backups_.empty());
  // The engine's list is the truth: a file it could not remove stays listed.
  if (backups_.size() + 1 == size_t(table.numberOfRows(0)))
    table.deleteRows({path}, ui::TableViewRowAnimation::Fade);
  else
    table.reloadData();
  // The Edit button has just been disabled, so with no rows left it could not be used to leave
  // edit mode.
  if (backups_.empty() && isEditing()) setEditing(false, true);
}

void SettingsBackupsViewController::didSelectRow(ui::TableView&, const ui::IndexPath& path) {
  if (size_t(path.row) >= backups_.size()) return;
  selectedBackup_ = backups_[size_t(path.row)];
  auto weak = weakSelf();
  SettingsBackupViewController::foldersFromBackup(*selectedBackup_, [weak, path](const NTBackupsManager::Folders* folders) {
    auto me = weak.lock();
    if (!me) return;
    if (!folders) {
      me->tableView().deselectRow(path, true);
      return;
    }
    me->selectedFolders_ = *folders;
    me->performSegue(kShowBackupSegue, nullptr);
  });
}

void SettingsBackupsViewController::prepareForSegue(ui::StoryboardSegue& segue, void*) {
  if (segue.identifier() != kShowBackupSegue) return;
  auto details = std::dynamic_pointer_cast<SettingsBackupViewController>(segue.destinationViewController());
  if (!details || !selectedBackup_) return;
  details->setBackup(*selectedBackup_);
  details->setFolders(selectedFolders_.value_or(NTBackupsManager::Folders{}));
}

// ---- Making a backup.

void SettingsBackupsViewController::addBackupClicked() {
  // The bar is reset and the inputs are locked before the engine starts, so that its first
  // progress call is not overwritten and a second tap cannot start another backup.
  startRotate();
  auto weak = weakSelf();
  NTBackupsManager::startBackup(false, [weak](float progress, const NTBackup* backup, const ns::Error* error) {
    // Copied out of the engine's pointers, because the block that uses them waits for the end of
    // the turn and may run well after this call has returned.
    std::optional<NTBackup> made = backup ? std::optional<NTBackup>(*backup) : std::nullopt;
    std::optional<ns::Error> failure = error ? std::optional<ns::Error>(*error) : std::nullopt;
    // Capturing by reference holds because onMainQueue returns only once the block has run.
    onMainQueue([&] {
      auto me = weak.lock();
      if (!me) return;
      me->progressView_->setProgress(progress);
      if (made || failure)
        me->stopRotateWithCompletionBlock([weak, made, failure] {
          if (auto me = weak.lock()) me->backupEnded(made, failure);
        });
    });
  });
}

// The Edit button also needs a row to edit. After a first backup animationDidStop calls this while
// backups_ is still empty, so the button stays off until backupEnded has reloaded the list.
void SettingsBackupsViewController::setInputsEnabled(bool enabled) {
  backupNowButton_->setEnabled(enabled);
  editButtonItem()->setEnabled(enabled && !backups_.empty());
  navigationItem().setHidesBackButton(!enabled, true);
  view()->setUserInteractionEnabled(enabled);
}

void SettingsBackupsViewController::startRotate() {
  progressView_->setProgress(0);
  setInputsEnabled(false);
  auto weak = weakSelf();
  ui::View::animate(kFadeDuration, [weak] {
    auto me = weak.lock();
    if (!me) return;
    me->progressView_->setAlpha(1);
    me->progressLabel_->setAlpha(1);
    me->backupNowLabel_->setAlpha(0);
  });
  rotating_ = true;
  rotate();
}

// One full turn of the button, anticlockwise. Layer animations are drawn
// but not run, so the turn's end is told by a view animation as long.
void SettingsBackupsViewController::rotate() {
  ui::Animation turn = ui::Animation::basic("transform.rotation.z", 0.0, -2 * std::numbers::pi);
  turn.duration = kTurnDuration;
  backupNowButton_->layer().animations().add(std::move(turn), kTurnKey);
  auto weak = weakSelf();
  // The finished flag is ignored: a turn cut short still leads on to animationDidStop, which is
  // the one place that unlocks the inputs.
  ui::View::animate(kTurnDuration, nullptr, [weak](bool) {
    if (auto me = weak.lock()) me->animationDidStop();
  });
}

// Does not stop the turn, only keeps another from following. If the backup ends 2.0 s after the
// start, the second turn runs on to 3.0 s and the block is called then; one that ends after 0.2 s
// still waits until 1.5 s.
void SettingsBackupsViewController::stopRotateWithCompletionBlock(std::function<void()> block) {
  afterRotation_ = std::move(block);
  rotating_ = false;
}

void SettingsBackupsViewController::animationDidStop() {
  if (rotating_) {
    rotate();
    return;
  }
  progressView_->setProgress(1.0f);
  setInputsEnabled(true);
  auto weak = weakSelf();
  ui::View::animate(kFadeDuration, [weak] {
    auto me = weak.lock();
    if (!me) return;
    me->progressView_->setAlpha(0);
    me->progressLabel_->setAlpha(0);
    me->backupNowLabel_->setAlpha(1);
  });
  // Moved to a local first, and the field cleared since a moved-from std::function has no
  // specified state: the block can then store a new one without destroying itself while it runs.
  if (auto block = std::move(afterRotation_)) {
    afterRotation_ = nullptr;
    block();
  }
}

void SettingsBackupsViewController::backupEnded(std::optional<NTBackup> backup, std::optional<ns::Error> error) {
  if (backup) {
    loadBackups();
    editButtonItem()->setEnabled(!backups_.empty());
    auto found = std::find(backups_.begin(), backups_.end(), *backup);
    // A row is inserted only when the new backup is found and the list is exactly one longer than
    // the table, as with 3 rows and 4 backups. With 4 and 4 an insertion would not match the list,
    // so the table is reloaded.
    if (found == backups_.end() || size_t(tableView().numberOfRows(0)) + 1 != backups_.size()) {
      tableView().reloadData();
    } else {
      ui::IndexPath path = ui::IndexPath::forRow(int(found - backups_.begin()), 0);
      tableView().insertRows({path}, ui::TableViewRowAnimation::Top);
      tableView().selectRow(path, true, ui::TableViewScrollPosition::Top);
      auto weak = weakSelf();
      dispatch::Queue::main()->afterSeconds(1, [weak, path] {
        auto me = weak.lock();
        if (me && path.row < me->tableView().numberOfRows(0)) me->tableView().deselectRow(path, true);
      });
    }
  }
  if (backup && !backup->notesWithoutFormatting().empty())
    TXKit::presentTitle(NTLocalized(BackupTexts::kWithoutFormattingTitle),
                        BackupTexts::withoutFormattingMessage(backup->notesWithoutFormatting()));
  if (error) TXKit::presentError(&*error);
}

// The compiler checks the member pointers but not the strings, so renaming a member means changing
// its string too.
const bool SettingsBackupsViewController::runtimeClass_ = rt::registerClassMembers<SettingsBackupsViewController>(
    {rt::objectMember("backupNowButton_", &SettingsBackupsViewController::backupNowButton_),
     rt::objectMember("backupNowLabel_", &SettingsBackupsViewController::backupNowLabel_),
     rt::objectMember("progressLabel_", &SettingsBackupsViewController::progressLabel_),
     rt::objectMember("progressView_", &SettingsBackupsViewController::progressView_)});
