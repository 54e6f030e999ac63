/*
 * Turns a folder map into a checklist, and the checks into a restore. viewDidLoad copies the map's
 * keys into foldersName_, so a section number stands for a folder and a row number for a place in
 * that folder's notes; the checks are kept by index path and translated back through the same
 * list. Changes to the checks end in updateView, which sets the Restore button. A restore passes
 * through restore, restoreNow and restoreEnded, with restoring_ turning away a second start
 * meanwhile. setFolders has to come before the view loads, as the sections are built only then.
 */
#include "Notes/SettingsBackupPreviewViewController.h"

#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/UIComponents/QBProgressHUD.h"
#include "Notes/AppDelegate.h"
#include "Notes/BackupNoteTableViewCell.h"
#include "Notes/BackupRestoreRun.h"
#include "Notes/BackupTexts.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTLocalized.h"
#include "Notes/NTNote.h"
#include "Notes/SettingsBackupNotePreviewViewController.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/StoryboardSegue.h"
#include "Platform/UIKit/TableView.h"

namespace {

constexpr const char* kCellIdentifier = "Cell";

}  // namespace

// Compares the starts of the two days, not the times themselves, so that calendar days are
// counted: a note of 23:50 looked at 20 minutes later, at 00:10, is 1 day old and shows a date,
// while one of 00:05 shows its time all day long.
std::string SettingsBackupPreviewViewController::stringFromDate(ns::Date date) {
  ns::DateFormatter formatter;
  formatter.setDoesRelativeDateFormatting(true);
  const auto& calendar = ns::Calendar::current();
  auto days = calendar.components(ns::kCalendarUnitDay, calendar.startOfDay(date), calendar.startOfDay(ns::Date::now()));
  if (days.day.value_or(0) != 0) {
    formatter.setDateStyle(ns::DateFormatterStyle::Short);
    formatter.setTimeStyle(ns::DateFormatterStyle::None);
  } else {
    formatter.setDateStyle(ns::DateFormatterStyle::None);
    formatter.setTimeStyle(ns::DateFormatterStyle::Short);
  }
  return formatter.stringFromDate(date);
}

void SettingsBackupPreviewViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  selectedIndexPaths_.clear();
  if (auto* navigation = navigationController()) navigation->view()->setTintColor(NTAppearance::tintColor());
  // The buttons belong to this controller and keep their handlers, so a strong capture would be a
  // cycle that keeps the screen alive for good.
  std::weak_ptr<SettingsBackupPreviewViewController> weak =
      std::static_pointer_cast<SettingsBackupPreviewViewController>(shared());
  restoreButton_ = ui::BarButtonItem::withTitle(NTLocalized("Restore"), ui::BarButtonItemStyle::Done,
                                                [weak](ui::BarButtonItem&) {
                                                  if (auto me = weak.lock()) me->restore();
                                                });
  selectAllButton_ = ui::BarButtonItem::withTitle(NTLocalized("Select All"), ui::BarButtonItemStyle::Plain,
                                                  [weak](ui::BarButtonItem&) {
                                                    if (auto me = weak.lock()) me->selectAll();
                                                  });
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withSystemItem(
      ui::BarButtonSystemItem::Done, [weak](ui::BarButtonItem&) {
        if (auto me = weak.lock()) me->done();
      }));
  navigationItem().setRightBarButtonItems({restoreButton_, selectAllButton_});
  tableView().registerCell(kCellIdentifier,
                           [] { return std::make_shared<BackupNoteTableViewCell>(kCellIdentifier); });

  // The order in which the map is walked here becomes the order of the sections.
  foldersName_.clear();
  totalNotes_ = 0;
  for (const auto& [title, notes] : folders_) {
    foldersName_.push_back(title);
    totalNotes_ += notes.size();
  }
  // selectAll is a toggle: it checks everything here only because the map was cleared above. It
  // also needs foldersName_ and totalNotes_ filled and restoreButton_ made, since it walks the
  // sections and ends in updateView.
  selectAll();
}

void SettingsBackupPreviewViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  // A row stays selected while its preview is open; its highlight goes as the list comes back.
  if (auto selected = tableView().indexPathForSelectedRow()) tableView().deselectRow(*selected, animated);
}

// An entry in the map means a checked note, and unchecking removes the entry, so the map's size is
// the count. Folders of 3 and 2 notes give 5 entries here, from section 0 row 0 to section 1 row
// 1.
void SettingsBackupPreviewViewController::selectAll() {
  if (!selectedIndexPaths_.empty()) {
    selectedIndexPaths_.clear();
  } else {
    for (int section = 0; section < int(foldersName_.size()); ++section)
      for (int row = 0; row < numberOfRows(tableView(), section); ++row)
        selectedIndexPaths_[ui::IndexPath::forRow(row, section)] = true;
  }
  // Cells take their checkmark from the map in cellForRow, so the rows on screen need a reload to
  // show the change.
  tableView().reloadData();
  updateView();
}

void SettingsBackupPreviewViewController::updateView() {
  restoreButton_->setEnabled(!selectedIndexPaths_.empty());
  // A count of checked notes does not say what the button does: its label
  // does.
  restoreButton_->setAccessibilityLabel(selectedIndexPaths_.empty() ? "" : NTLocalized("Restore"));
  // With 3 of 5 notes checked the two places are filled as 3/5.
  restoreButton_->setTitle(selectedIndexPaths_.empty()
                               ? NTLocalized("Select Notes")
                               : ns::format(NTLocalized("%@/%@"),
                                            static_cast<unsigned long long>(selectedIndexPaths_.size()),
                                            static_cast<unsigned long long>(totalNotes_)));
}

// The section is tested first because it indexes foldersName_. A caller that gets a list back may
// use path.row on it without another test. The pointer leads into folders_ and holds only as long
// as that map is left alone.
const NTBackupNotes* SettingsBackupPreviewViewController::notesOf(const ui::IndexPath& path) const {
  if (path.section < 0 || size_t(path.section) >= foldersName_.size()) return nullptr;
  auto folder = folders_.find(foldersName_[size_t(path.section)]);
  if (folder == folders_.end() || path.row < 0 || size_t(path.row) >= folder->second.size()) return nullptr;
  return &folder->second;
}

// Empty for a row that does not exist and also when the list's read gives nothing. The result is
// not kept, so each call reads again.
std::optional<NTBackupsManager::NoteEntry> SettingsBackupPreviewViewController::note(const ui::IndexPath& path) const {
  const NTBackupNotes* notes = notesOf(path);
  return notes ? notes->read(size_t(path.row)) : std::nullopt;
}

// selectAll counts with this too, so the checks cover the same rows as the table shows.
int SettingsBackupPreviewViewController::numberOfRows(ui::TableView&, int section) {
  if (section < 0 || size_t(section) >= foldersName_.size()) return 0;
  auto folder = folders_.find(foldersName_[size_t(section)]);
  return folder == folders_.end() ? 0 : int(folder->second.size());
}

std::string SettingsBackupPreviewViewController::titleForHeader(ui::TableView&, int section) {
  return section >= 0 && size_t(section) < foldersName_.size() ? foldersName_[size_t(section)] : std::string();
}

// Cells are reused, so each text, the checkmark and its block are set on every call; a block left
// from an earlier row would change that row's check. The date comes from the list's stamp and not
// from the note read, so a row whose note cannot be read still has its date, over an empty title.
std::shared_ptr<ui::TableViewCell> SettingsBackupPreviewViewController::cellForRow(ui::TableView& table,
                                                                                 const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<BackupNoteTableViewCell>(table.dequeueReusableCell(kCellIdentifier, path));
  cell->setSelectedBackgroundView(nullptr);
  const NTBackupNotes* notes = notesOf(path);
  const auto entry = note(path);
  std::string title = entry ? NTNote::titleFromNoteText(&entry->second) : "";
  cell->noteDateLabel().setText(notes ? stringFromDate(notes->stamp(size_t(path.row))) : "");
  cell->noteTitleLabel().setText(title);
  cell->checkmarkButton().setAccessibilityLabel(ns::format(NTLocalized("Checkmark %@"), ns::trimmingWhitespaceAndNewlines(title)));
  cell->setCheckmarkSelected(selectedIndexPaths_.count(path) > 0);
  std::weak_ptr<SettingsBackupPreviewViewController> weak =
      std::static_pointer_cast<SettingsBackupPreviewViewController>(shared());
  cell->setCheckmarkChangedBlock([weak, path](bool selected) {
    auto me = weak.lock();
    if (!me) return;
    if (selected)
      me->selectedIndexPaths_[path] = true;
    else
      me->selectedIndexPaths_.erase(path);
    me->updateView();
  });
  return cell;
}

void SettingsBackupPreviewViewController::didSelectRow(ui::TableView&, const ui::IndexPath& path) {
  // The segue is sent without a sender, so prepareForSegue learns the row from here; it has to be
  // stored before the segue is performed.
  previewedPath_ = path;
  performSegue(kNotePreviewSegue, nullptr);
}

void SettingsBackupPreviewViewController::prepareForSegue(ui::StoryboardSegue& segue, void*) {
  auto preview = std::dynamic_pointer_cast<SettingsBackupNotePreviewViewController>(segue.destinationViewController());
  const auto entry = previewedPath_ ? note(*previewedPath_) : std::nullopt;
  if (!preview || !entry) return;
  // Both values go in here because the preview copies them into its views when it loads.
  preview->setDate(entry->first);
  preview->setText(entry->second);
}

void SettingsBackupPreviewViewController::done() { dismissViewController(true); }

void SettingsBackupPreviewViewController::restore() {
  if (restoring_) return;
  // Set before the delay and not when the work starts, so a second tap during the wait is dropped
  // as well.
  restoring_ = true;
  QBProgressHUD::showWithStatus(NTLocalized("Restoring backup..."));
  std::weak_ptr<SettingsBackupPreviewViewController> weak =
      std::static_pointer_cast<SettingsBackupPreviewViewController>(shared());
  dispatch::Queue::main()->afterSeconds(kRestoreDelay, [weak] {
    if (auto me = weak.lock()) me->restoreNow();
  });
}

void SettingsBackupPreviewViewController::restoreNow() {
  auto delegate = AppDelegate::instance();
  auto context = delegate ? delegate->managedObjectContext() : nullptr;
  // The checked rows come section by section: one choice per folder.
  std::vector<BackupRestore::Choice> choices;
  // No accepted path has section -1, so the first one always opens a choice.
  int section = -1;
  for (const auto& [path, checked] : selectedIndexPaths_) {
    // A negative section must not get past this test: -1 would equal the starting value, no choice
    // would be opened, and back() would be called on an empty list.
    if (!checked || path.section < 0 || size_t(path.section) >= foldersName_.size() || path.row < 0) continue;
    // Checks at (0,1), (0,4) and (2,0) become two choices: the first folder with rows 1 and 4, and
    // the third with row 0.
    if (path.section != section) {
      section = path.section;
      choices.push_back({foldersName_[size_t(section)], {}});
    }
    choices.back().notes.push_back(uint32_t(path.row));
  }
  // The restore runs off the main thread; the HUD's ring says how far it is.
  std::weak_ptr<SettingsBackupPreviewViewController> weak =
      std::static_pointer_cast<SettingsBackupPreviewViewController>(shared());
  BackupRestore::start(
      context, folders_, std::move(choices),
      [](float share) { QBProgressHUD::showProgress(share, NTLocalized("Restoring backup...")); },
      [weak](const BackupRestore::Ending& ending) {
        // Comes before the lock, so the HUD goes away even if the screen no longer exists.
        QBProgressHUD::dismiss();
        if (auto me = weak.lock()) me->restoreEnded(ending);
      });
}

void SettingsBackupPreviewViewController::restoreEnded(const BackupRestore::Ending& ending) {
  // Cleared ahead of the early returns, so that Restore can be tapped again after a refused
  // restore.
  restoring_ = false;
  // Stopped as the program ends: there is no one to tell.
  if (ending.stopped) return;
  const auto& restored = ending.restored;
  if (!restored) {
    // The store holds nothing of it (the restore is all or nothing); the
    // person may try again.
    TXKit::presentTitle(NTLocalized("Error"), NTLocalized("The notes could not be restored. Nothing was changed."));
    return;
  }
  // The whole flow goes: the preview and the backup screen under it.
  ui::ViewController* dismisser = presentingViewController();
  // Dismissing at a controller takes down everything presented above it, so one call at the outer
  // presenter closes both levels. If the first presenter was not itself presented, it is used as
  // it is.
  if (dismisser && dismisser->presentingViewController()) dismisser = dismisser->presentingViewController();
  std::string title =
      ns::format(NTLocalized("Successfully restored %@ notes"), static_cast<unsigned long long>(restored->notes));
  // Checked notes the backup could not give are named, not passed over.
  std::string message = BackupTexts::restoreMessage(restored->leftOut, restored->unread);
  // Runs once the dismissal has finished, because an alert put on a screen that is leaving would
  // go with it. The texts are copied in, as this method has returned by then.
  auto alert = [title, message] { TXKit::presentTitle(title, message); };
  if (dismisser)
    dismisser->dismissViewController(true, alert);
  else
    alert();
}

const bool SettingsBackupPreviewViewController::runtimeClass_ = rt::registerClassMembers<SettingsBackupPreviewViewController>(
    {rt::objectMember("restoreButton_", &SettingsBackupPreviewViewController::restoreButton_),
     rt::objectMember("selectAllButton_", &SettingsBackupPreviewViewController::selectAllButton_)});
