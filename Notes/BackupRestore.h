// Brings chosen notes of a backup into the live store. A restore only adds:
// each note goes to position 0 of the folder of its title, which is made
// (at the next new-folder position, counting from 0) when the store has
// none; nothing in the store is changed or deleted beyond the display
// orders the insertions shift. The notes keep the dates of the backup.
//
// Each folder's notes go in as one block (NTData::insertNewNotesAtIndex),
// read from the backup and saved a batch at a time (a large note on its
// own), so a restore's time grows with its notes and what it holds does
// not: it holds about its largest note at most. A note whose text the
// backup cannot give, or whose text is larger than a note holds, is
// reported, named and not restored; a folder made for such notes alone is
// not made.
//
// All or nothing: the batches are saved in one transaction of the store
// (cd::ManagedObjectContext::saveAtomically), so the store holds the whole
// restore or none of it, whatever ends the restore or the process: a save
// the store refuses (a full disk) takes every batch back without writing,
// and a process that ends half-way (killed, crashed, out of power) leaves
// the store as before it, as the next launch finds it. What the context
// held unsaved before the restore is saved first, on its own; a restore
// that is taken back leaves the context as it was after that save. Runs on
// the context's queue, which holds the store until the restore ends: the
// app restores on a context of its own (BackupRestoreRun.h), so that its
// screens neither wait for it nor see half of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Notes/NTBackupsManager.h"
#include "Platform/CoreData/ManagedObjectContext.h"

namespace BackupRestore {

// Chosen notes of one folder of a backup: the folder's title and the
// notes' indices in it, in the order chosen (four bytes a note, so that
// choosing every note of a large backup costs little).
struct Choice {
  std::string folderTitle;
  std::vector<uint32_t> notes;
};

// What a restore brought back: the notes restored, and the chosen notes it
// left out (their text could not be read, or is larger than a note holds,
// which no note the writer made is), each named with why: "“Title”:
// why", or "a note in “Folder” of DATE" when its text is not to be had.
// `unread`: what of the restored notes the backup could not give and was
// stood in for (a note's date, a folder's title), named likewise.
struct Restored {
  size_t notes = 0;
  size_t unreadable = 0;
  std::vector<std::string> leftOut;
  std::vector<std::string> unread;
  bool operator==(const Restored&) const = default;
};

// What the one running a restore hears of it, on the restore's thread;
// each may be empty.
struct Watch {
  // Asked before each chosen note is read and before each batch is saved:
  // true stops the restore there, and it is taken back whole.
  std::function<bool()> stopped;
  // After each chosen note (restored or left out): how many are done, of
  // how many.
  std::function<void(size_t done, size_t total)> progress;
  // What each batch saved into the transaction wrote, in the order saved:
  // what another context merges once the restore is in.
  std::function<void(const cd::SavedObjectIDs& saved)> saved;
};

// Restores the choices in their order (a folder title named twice takes
// the notes of both); nullopt when the store refused the restore
// (reported), or it was stopped, and nothing was restored. Choices naming
// no note of `folders` are skipped.
std::optional<Restored> restoreNotes(cd::ManagedObjectContext& context, const NTBackupsManager::Folders& folders,
                                     const std::vector<Choice>& choices, const Watch& watch = {});

// Told each step of a restore, on its thread: "saved" after each batch
// saved into the transaction, "committed" once the restore is in the
// store (for tests; null: none).
void setStepObserver(std::function<void(std::string_view step)> observer);

}  // namespace BackupRestore
