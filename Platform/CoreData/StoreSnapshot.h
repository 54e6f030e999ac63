// A private, settled copy of a store whose own folder cannot be written (a
// read-only volume, a missing permission) and whose last writer ended
// without closing it (killed, crashed): its write-ahead log holds committed
// changes, but without the log's shared memory beside the file, which
// cannot be made there, SQLite cannot read them in place. The copy can:
// the file and its log are copied into a new folder of the machine's
// temporary directory, where the log is folded into the file.
#pragma once

#include <optional>
#include <string>

namespace cd {

// The copy of the database at `path` with its log "<path>-wal" folded in:
// one file, needing no log, private to its owner. Nothing when it cannot be
// made (no temporary directory, no room there, a log SQLite cannot read).
std::optional<std::string> makeStoreSnapshot(const std::string& path);

// Removes the copies that programs ended while making them (killed, or
// lost with the machine) left in the temporary directory: only this user's,
// and only those whose maker is gone. A maker names its folder
// "quillbox-store-<process id>-XXXXXX" and holds a lock on it until the
// copy is removed.
void removeAbandonedStoreSnapshots();

// Removes the copy and its folder. A connection that opened the copy
// before keeps reading it (a connection that needs no log or lock holds
// its file open), so nothing of the store is left in the temporary
// directory while it is read, nor after, however the program ends.
void removeStoreSnapshot(const std::string& snapshot);

}  // namespace cd
