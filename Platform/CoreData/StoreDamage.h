// Telling a store file that is damaged (other bytes written over it, cut
// short) from one that cannot be opened for another reason: a full disk, a
// file busy in another program, a folder without permission. Only a
// damaged file may be set aside for a new store; any other reason passes.
#pragma once

#include <string>

namespace cd {

// Whether the file at `path` is a regular, readable, non-empty file that
// SQLite finds damaged: not a database, or failing its quick check. Reads
// the whole file at most; never writes it.
bool isDamagedStoreFile(const std::string& path);

}  // namespace cd
