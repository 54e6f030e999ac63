// A notes store that SQLite finds damaged is set aside whole (with its log
// and shared memory) under a dated name in its own folder, never deleted:
// a new, empty store can then take its place, the app takes input again,
// and a backup can be restored into it, while the damaged file waits, as it
// was, for whatever may still read it.
#pragma once

#include <optional>
#include <string>

#include "Platform/Foundation/Date.h"

namespace DamagedStore {

// "Notes (damaged 2026-12-17 17-55-00).sqlite" for a store named
// "Notes.sqlite" set aside at that time (the device's time zone).
std::string keptName(const std::string& storeName, ns::Date when);

// Moves the store at `path` aside when it is damaged (cd::isDamagedStoreFile):
// its log, shared memory and journal first, each under the kept name and
// its own suffix, so that none of them is ever read into the new store,
// then the file itself. The name it is kept under, or nothing when it is
// not damaged or could not be moved (then everything stays where it was).
std::optional<std::string> setAside(const std::string& path);

}  // namespace DamagedStore
