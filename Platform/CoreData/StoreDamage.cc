/*
 * Passes the store's damage check on to the Foundation layer's SQLite check.
 */
#include "Platform/CoreData/StoreDamage.h"

#include "Platform/Foundation/SqliteFileDamage.h"

namespace cd {

bool isDamagedStoreFile(const std::string& path) { return ns::isDamagedSqliteFile(path); }

}  // namespace cd
