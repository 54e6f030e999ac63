// The second copy the keychain keeps of its file, and what happens to a
// keychain file found damaged (other bytes written over it, cut short).
//
// After each change the keychain copies its file to "<file>.copy" beside
// it (built aside, moved in whole), so that the items (a passcode, the
// answer that resets it) outlive damage to the one file. A damaged file is
// never deleted: it is set aside under "<file>.damaged-YYYYMMDD-HHMMSS"
// (UTC, by the device's clock), and the sound copy takes its place.
#pragma once

#include <string>

struct sqlite3;

namespace sec {

// Where the copy of the keychain file at `path` lies.
std::string keychainCopyPath(const std::string& path);

// Whether `code` (an SQLite result) says a file is damaged rather than
// busy, missing or not writable.
bool isDamageCode(int code);

// Whether the file at `path` opens read-only as a sound keychain: SQLite's
// quick check passes and both tables are there.
bool isSoundKeychain(const std::string& path);

// Whether the file at `path` is a regular file that SQLite finds damaged
// (not a database, or failing its quick check). A missing, empty,
// unreadable or non-regular file is not damaged: it cannot be used for
// another reason, and is left alone.
bool isDamagedKeychain(const std::string& path);

// Writes the copy of the keychain open in `db` (its file at `path`),
// holding a read lock meanwhile so that no writer commits between the copy
// and its move into place; false when it could not be written, the old
// copy then staying as it was.
bool writeKeychainCopy(sqlite3* db, const std::string& path);

// Sets the damaged file at `path` aside (its rollback journal with it,
// which belongs to it and must never be replayed into another file) and,
// when `restore` and the copy is sound, puts the copy in its place; with no
// copy put there the next open starts an empty keychain. The name the file
// was kept under goes to `keptAs`. False when nothing was moved.
bool setAsideDamagedKeychain(const std::string& path, bool restore, std::string* keptAs);

// Remembers, for takeRestoredDamage() of Keychain.h, the name a damaged file
// was kept under when its copy took its place.
void noteRestoredDamage(const std::string& keptAs);

}  // namespace sec
