// A restore as the app runs it: off the main thread, so that the screen
// answers and the program can end while it runs.
//
// The restore (BackupRestore.h) writes through connections of its own to
// the stores of the app's context (cd::PersistentStoreCoordinator::
// withConnectionsOfItsOwn), in one transaction: until it commits, the
// app's context and its screens read the stores as they were, and nothing
// of the restore can be seen. Once it is in, the context merges what each
// of its batches wrote, one batch at a time, so that the screens hold no
// more of the restored texts at once than the restore did.
//
// Stopping it (stopAll, as the program ends) takes it back whole, within
// about a note's work: nothing of it is in the store afterwards, unless it
// was committed already, and then all of it is. A restore held up longer
// (a slow disk) is not waited for: its transaction, never committed, is
// taken back by the store when the process has gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Notes/BackupRestore.h"
#include "Platform/CoreData/ManagedObjectContext.h"

namespace BackupRestore {

// How a restore ended, on the main thread: what it restored (merged into
// the context already), or nothing: refused by the store (reported), or
// stopped.
struct Ending {
  std::optional<Restored> restored;
  bool stopped = false;
};

// Starts restoring `choices` of `folders` into the stores of `context`,
// the app's context on the main queue: called on the main thread, which
// saves first what the context holds unsaved (the person's own).
// `progress` gets the share of the chosen notes done, from 0 to 1, each
// time it grows by a percent; both it and `ended` are called on the main
// queue. The restore is a background task of the app ("Restore Backup").
void start(std::shared_ptr<cd::ManagedObjectContext> context, NTBackupsManager::Folders folders,
           std::vector<Choice> choices, std::function<void(float share)> progress,
           std::function<void(const Ending& ending)> ended);

// Stops every restore under way and waits until each has let the stores
// go, its transaction taken back (or committed, had it got that far); one
// started later, until resume(), ends at once, stopped (the Restore that a
// quit came between and its start). What they would tell the main queue is
// still told. With `atMost`, as the program ends, it waits no longer than
// that: a restore held up past it (a slow disk) is left to end with the
// process, and its background task ends now. Any thread.
void stopAll(std::optional<std::chrono::milliseconds> atMost = std::nullopt);
// Restores start again: the program did not end after all.
void resume();

}  // namespace BackupRestore
