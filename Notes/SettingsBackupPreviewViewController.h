// The notes of a backup, grouped by folder, each with a checkmark; every
// note starts checked. "Restore" (titled with the checked count, or
// "Select Notes" when none is) brings the checked notes into the live
// store off the main thread (BackupRestoreRun.h), the HUD's ring showing
// how far it is, then closes the whole backup flow and reports how many
// came back, and how many checked notes could not be read from the backup
// and were not restored. A tapped row shows the note read-only
// ("showNote").
//
// The notes stay in the backup until a row shows one, a tap previews it or
// the restore takes it: only those are read.
//
// A restore the store refuses changes nothing (it is all or nothing): the
// screen stays and the error alert says so. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Notes/BackupRestoreRun.h"
#include "Notes/NTBackupsManager.h"
#include "Platform/UIKit/BarButtonItem.h"
#include "Platform/UIKit/TableViewController.h"

class SettingsBackupPreviewViewController : public ui::TableViewController {
 public:
  static constexpr const char* kSceneIdentifier = "SettingsBackupPreviewViewController";
  static constexpr const char* kNavigationSceneIdentifier = "SettingsBackupPreviewNavigationController";
  static constexpr const char* kNotePreviewSegue = "showNote";
  // The time the HUD gets to appear before the restore starts.
  static constexpr double kRestoreDelay = 0.5;

  std::string typeName() const override { return "SettingsBackupPreviewViewController"; }

  void setFolders(NTBackupsManager::Folders folders) { folders_ = std::move(folders); }
  const std::vector<std::string>& foldersName() const { return foldersName_; }
  size_t totalNotes() const { return totalNotes_; }
  const std::map<ui::IndexPath, bool>& selectedIndexPaths() const { return selectedIndexPaths_; }
  ui::BarButtonItem& restoreButton() { return *restoreButton_; }

  // Today: the time alone; another day: the date alone (relative words for
  // yesterday and today).
  static std::string stringFromDate(ns::Date date);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void prepareForSegue(ui::StoryboardSegue& segue, void* sender) override;

  void done();
  void restore();
  // Unchecks every note when any is checked, else checks them all.
  void selectAll();
  void updateView();

  // Table.
  int numberOfSections(ui::TableView&) override { return int(foldersName_.size()); }
  int numberOfRows(ui::TableView&, int section) override;
  std::string titleForHeader(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& table, const ui::IndexPath& path) override;
  bool canEditRow(ui::TableView&, const ui::IndexPath&) override { return false; }
  void didSelectRow(ui::TableView& table, const ui::IndexPath& path) override;

 private:
  // The row's notes list and index in it; null when there is no such row.
  const NTBackupNotes* notesOf(const ui::IndexPath& path) const;
  // The row's note, read from the backup now.
  std::optional<NTBackupsManager::NoteEntry> note(const ui::IndexPath& path) const;
  void restoreNow();
  void restoreEnded(const BackupRestore::Ending& ending);

  NTBackupsManager::Folders folders_;
  std::vector<std::string> foldersName_;
  size_t totalNotes_ = 0;
  std::map<ui::IndexPath, bool> selectedIndexPaths_;
  static const bool runtimeClass_;  // its object members, registered with the runtime
  std::shared_ptr<ui::BarButtonItem> restoreButton_, selectAllButton_;
  std::optional<ui::IndexPath> previewedPath_;
  bool restoring_ = false;  // from Restore until the restore has ended
};
