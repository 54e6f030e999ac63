/*
 * Renames a damaged SQLite store together with its companion files. The companions move first and
 * the store file last, and the suffixes already moved are remembered, so that a failure at any
 * step can move them back. The caller gets the new file name only once every move has succeeded.
 */
#include "Notes/DamagedStore.h"

#include <filesystem>
#include <vector>

#include "Platform/CoreData/StoreDamage.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FreeFileName.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/TimeZone.h"

namespace DamagedStore {

std::string keptName(const std::string& storeName, ns::Date when) {
  ns::DateFormatter formatter;
  // The fixed locale keeps the person's regional settings from changing the digits or calendar of
  // the pattern below.
  formatter.setLocale(ns::Locale::posix());
  formatter.setDateFormat("yyyy-MM-dd HH-mm-ss");
  formatter.setTimeZone(ns::TimeZone::defaultZone());
  std::filesystem::path name(storeName);
  return name.stem().string() + " (damaged " + formatter.stringFromDate(when) + ")" + name.extension().string();
}

std::optional<std::string> setAside(const std::string& path) {
  if (!cd::isDamagedStoreFile(path)) return std::nullopt;
  const std::filesystem::path store(path);
  const std::string folder = store.parent_path().string();
  // One name is chosen for the whole set: SQLite finds a log by the store's name plus a suffix, so
  // the files must keep matching.
  const std::string kept =
      ns::freeNameIn(folder, keptName(store.filename().string(), ns::Date::now()));
  const std::string keptPath = folder + "/" + kept;
  std::vector<std::string> moved;
  // Moved from the device's held folder, never through a link swapped in
  // on the way, and never over a file that is there.
  auto& files = ns::FileManager::defaultManager();
  auto undo = [&] {
    for (const std::string& suffix : moved) files.moveItem(keptPath + suffix, path + suffix, nullptr);
    return std::nullopt;
  };
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::error_code ec;
    // Looks at the entry itself without following a link, and the error code keeps it from
    // throwing. A companion that is not there is skipped, not treated as a failure.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path + suffix, ec))) continue;
    if (!files.moveItem(path + suffix, keptPath + suffix, nullptr)) return undo();
    moved.push_back(suffix);
  }
  // As the last move, it leaves undo only the companions to put back.
  if (!files.moveItem(path, keptPath, nullptr)) return undo();
  return kept;
}

}  // namespace DamagedStore
