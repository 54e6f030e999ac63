// Turns the texts Jotshare handed over (ActionHelper's packages) into new
// notes at the top of the default folder, each exactly once however the
// process ends.
//
// Each note keeps the name of the package it was made from
// (NTNote::importedPackage), stored in the same save as the note itself.
// Packages are deleted only after that save, and a package whose note is
// already stored (a run that ended between the save and the deletion) is
// deleted without making a second note. A save that fails takes the notes
// out of the context again: the packages wait for the next activation.
//
// A package that cannot become a note (too large, damaged, nested too deep:
// ActionHelper) is moved aside, whole, before anything else, so it is
// never read again and the person is told of it once (tellSetAside). One
// that cannot be moved (a device that cannot be written) stays, and the
// person is told so each time it is tried.
//
// Reading the packages is the long part of an import (a text of several
// megabytes takes seconds): importNotes does it all at once, on the
// context's queue, while read() may run on another thread and importRead()
// then makes the notes on the context's queue, as importNotes does.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Notes/ActionHelper.h"
#include "Platform/CoreData/ManagedObjectContext.h"

class HandOverImport {
 public:
  // Why one package was not imported, and what became of it.
  struct SetAside {
    std::string reason;
    // The folder of the app's documents it is kept in; none when it could
    // not be moved there: it stays, and is tried (and told) again.
    std::optional<std::string> folder;
    // Why it could not be moved.
    std::string notMoved;
  };

  // Imports what is waiting, on the context's queue (the main context on
  // the main thread); the number of notes made and saved. The packages set
  // aside are added to `setAside` when given.
  static size_t importNotes(cd::ManagedObjectContext& context, std::vector<SetAside>* setAside = nullptr);

  // What is waiting, read: the texts, and the packages that cannot become
  // notes. Any thread; nothing is moved or deleted.
  struct Read {
    std::vector<ActionHelper::NoteForImport> notes;
    std::vector<ActionHelper::RefusedPackage> refused;
  };
  static Read read();
  // The rest of importNotes for what read() found.
  static size_t importRead(cd::ManagedObjectContext& context, Read read, std::vector<SetAside>* setAside = nullptr);
  // One alert that says which shared texts were not imported and where
  // they are kept (or why they could not be moved); nothing when there
  // are none.
  static void tellSetAside(const std::vector<SetAside>& setAside);
  static std::string setAsideTitle(size_t count);
  static std::string setAsideMessage(const std::vector<SetAside>& setAside);

  // For tests that end the process between the steps of an import: called
  // after each one: "read" (the packages, on the reading thread; only when
  // there were any),
  // "inserted" (the notes, not yet saved), "saved", and "removed" after
  // each package deleted. Empty: nothing is called.
  static void setStepObserver(std::function<void(std::string_view step)> observer);
};
