// Telling a database file that is damaged (other bytes written over it, cut
// short) from one that cannot be opened for another reason: a full disk, a
// file busy in another program, a folder without permission. Only a damaged
// file may be set aside for a new one; any other reason is left alone.
#pragma once

#include <string>

namespace ns {

// Whether `code` (an SQLite result) says a file is damaged rather than
// busy, missing or not writable.
bool isSqliteDamageCode(int code);

// Whether the file at `path` is a regular, readable, non-empty file that
// SQLite finds damaged: not a database, or failing its quick check. Reads
// the whole file at most; never writes it, nor folds a log beside it in.
bool isDamagedSqliteFile(const std::string& path);

}  // namespace ns
