/*
 * Stores key-value pairs in two files: new pairs are appended to an incremental file, and a
 * compaction folds them into a compacted one. The recording functions turn values into strings,
 * hop to the logging queue and append; a counter of appended pairs, or a removal, then queues the
 * compaction. Keys and values are hex in both files, so merging works on the stored text without
 * decoding. Where both files name a key, the incremental one wins, because it is newer.
 */
#include "Libraries/CrashReporter/Records/DVCRUserLoggingKeys.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"
#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"
#include "Libraries/CrashReporter/Records/DVCRUserLogging.h"

namespace {

// The "kv" objects of a record file, in order.
std::vector<ns::Value> readKeyValueObjects(const char* path) {
  auto sections = DVCRFileReadSections(path, true, [](const ns::Value& section) -> std::optional<ns::Value> {
    const ns::Value* kv = section.find("kv");
    if (kv == nullptr || !kv->isDictionary()) return std::nullopt;
    return *kv;
  });
  // A read without a result counts as an empty list, so a store whose second file does not exist
  // yet can still be merged.
  return sections.value_or(std::vector<ns::Value>{});
}

// Text that cannot be decoded becomes an empty string instead of dropping the entry.
std::string decoded(const std::string& hex) { return DVCRFileHexDecodeString(hex.c_str()).value_or(""); }

// Fresh pairs need `hexEncode`; pairs from a merge are hex already and are written as they are.
// Encoding twice would corrupt them: "a" is 61, and 61 encoded again is 3631. A null value records
// the removal of its key.
void writeKeyValueLine(DVCRFile* file, const char* key, const char* value, bool hexEncode) {
  DVCRFileWriteSectionStart(file, "kv");
  DVCRFileWriteHashStart(file);
  if (hexEncode) {
    DVCRFileWriteHashEntryHexEncodedString(file, "key", key);
    if (value != nullptr) {
      DVCRFileWriteHashEntryHexEncodedString(file, "value", value);
    } else {
      DVCRFileWriteHashEntryString(file, "value", nullptr);
    }
  } else {
    DVCRFileWriteHashEntryString(file, "key", key);
    DVCRFileWriteHashEntryString(file, "value", value);
  }
  DVCRFileWriteHashEnd(file);
  DVCRFileWriteSectionEnd(file);
}

// Writes the merged set to a file beside the compacted one and renames it
// over it; false (the compacted file untouched) on any failure.
bool replaceCompactedFile(const DVCRKeyValueStorage* storage, const ns::Dictionary& entries) {
  // Kept in the same directory because rename() replaces a file in one step only within a single
  // file system.
  const std::string temporary = std::string(storage->compactedPath) + ".tmp";
  DVCRFile file;
  if (!DVCRFileInitWithPathMode(&file, temporary.c_str(), false, true)) {
    DVCRSDKLogWarn("Error: Unable to open compacted k-v file\n");
    return false;
  }
  size_t kept = 0;
  for (const auto& [key, value] : entries) {
    // Tests the old value, then counts: with maxCount 2 the entries at 0 and 1 are written and the
    // third stops the loop. Which keys are left out follows from the dictionary's iteration order.
    if (kept++ == storage->maxCount) break;
    writeKeyValueLine(&file, key.c_str(), value.stringValue().c_str(), false);
  }
  // The close is checked first and a failure skips the rename, so a file that may be incomplete
  // does not replace the good one.
  if (!DVCRFileClose(&file) || ::rename(temporary.c_str(), storage->compactedPath) != 0) {
    DVCRSDKLogWarn("Error: Unable to replace compacted KV store %s\n", strerror(errno));
    DVCRUnlinkIfExists(temporary.c_str());
    return false;
  }
  return true;
}

// Sets the flag for a null but does not clear it for other values, so one removal among many pairs
// is enough to force a compaction.
ns::Value converted(const ns::Value& value, bool* removal) {
  if (value.isNull()) {
    *removal = true;
    return ns::Value();
  }
  return ns::Value(value.description());
}

}  // namespace

void DVCRUserLoggingRecordKeysAndValues(const ns::Dictionary& keysAndValues, DVCRKeyValueStorage* storage,
                                        std::atomic<uint32_t>* counter) {
  if (!DVCRContextIsReady()) return;
  if (keysAndValues.empty()) {
    DVCRSDKLogWarn("User provided empty key/value dictionary\n");
    return;
  }
  bool removal = false;
  ns::Dictionary strings;
  // Descriptions are taken on the caller's thread, before the hop, so the queue handles only
  // strings and nulls.
  for (const auto& [key, value] : keysAndValues) strings.set(key, converted(value, &removal));
  DVCRUserLoggingSync([&] { DVCRUserLoggingWriteKeysAndValues(strings, storage, counter, removal); });
}

void DVCRUserLoggingRecordKeyValue(const std::string& key, const ns::Value& value, DVCRKeyValueStorage* storage,
                                   std::atomic<uint32_t>* counter) {
  ns::Dictionary one;
  one.set(key, value);
  DVCRUserLoggingRecordKeysAndValues(one, storage, counter);
}

void DVCRUserLoggingSetUserKeys(const ns::Dictionary& keysAndValues) {
  // Tested here although the recording function tests it again: the arguments below reach into the
  // context before that call begins.
  if (!DVCRContextIsReady()) return;
  DVCRUserLoggingRecordKeysAndValues(keysAndValues, &DVCRContextReadOnly()->logging.userKVStorage,
                                     &DVCRContextWritable()->logging.userKVCount);
}

void DVCRUserLoggingSetUserKey(const std::string& key, const ns::Value& value) {
  if (!DVCRContextIsReady()) return;
  DVCRUserLoggingRecordKeyValue(key, value, &DVCRContextReadOnly()->logging.userKVStorage,
                                &DVCRContextWritable()->logging.userKVCount);
}

void DVCRUserLoggingSetInternalKey(const std::string& key, const ns::Value& value) {
  if (!DVCRContextIsReady()) return;
  DVCRUserLoggingRecordKeyValue(key, value, &DVCRContextReadOnly()->logging.internalKVStorage,
                                &DVCRContextWritable()->logging.internalKVCount);
}

// Appends on the calling thread, without the hop to the logging queue that the setters make, so
// keeping it in order with other writes is up to the caller. A missing value is appended as a
// removal but does not force a compaction.
void DVCRUserLoggingWriteInternalKeyValue(const std::string& key, const std::optional<std::string>& value) {
  if (!DVCRContextIsReady()) return;
  ns::Dictionary one;
  one.set(key, value ? ns::Value(*value) : ns::Value());
  DVCRUserLoggingWriteKeysAndValues(one, &DVCRContextReadOnly()->logging.internalKVStorage,
                                    &DVCRContextWritable()->logging.internalKVCount, false);
}

void DVCRUserLoggingWriteKeysAndValues(const ns::Dictionary& keysAndValues, DVCRKeyValueStorage* storage,
                                       std::atomic<uint32_t>* counter, bool forceCompaction) {
  if (storage == nullptr || counter == nullptr) {
    DVCRSDKLogError("Bad parameters\n");
    return;
  }
  DVCRFile file;
  if (!DVCRFileInitWithPathMode(&file, storage->incrementalPath, true, true)) {
    DVCRSDKLogError("Unable to open k-v file\n");
    return;
  }
  for (const auto& [key, value] : keysAndValues) {
    writeKeyValueLine(&file, key.c_str(), value.isNull() ? nullptr : value.stringValue().c_str(), true);
  }
  // Closed before a compaction can start: without a logging queue the call below runs inline and
  // reads this file at once.
  DVCRFileClose(&file);
  // "At least": a write of several keys can jump past the limit.
  const uint32_t count = counter->fetch_add(static_cast<uint32_t>(keysAndValues.size())) +
                         static_cast<uint32_t>(keysAndValues.size());
  // fetch_add() returns the old value, hence the size is added once more above. With a limit of 64
  // and 62 pairs counted, a write of 5 gives 67, which an equality test would miss.
  if (count >= storage->maxIncrementalCount || forceCompaction) {
    // The counter restarts even when the compaction fails. The pairs then remain in the
    // incremental file, and a later compaction picks them up.
    DVCRUserLoggingAsync([storage, counter] {
      DVCRUserLoggingCompactKVEntries(storage);
      *counter = 0;
    });
  }
}

namespace {

// Both files merged, as stored (hex).
ns::Dictionary mergedEntries(const DVCRKeyValueStorage* storage) {
  // Order decides the result: the compacted file is the base, and the incremental lines are
  // replayed over it from first to last. With a=1 and b=2 compacted, then a=3 and b=null appended,
  // only a=3 remains.
  ns::Dictionary entries;
  for (const ns::Value& kv : readKeyValueObjects(storage->compactedPath)) {
    const ns::Value* key = kv.find("key");
    const ns::Value* value = kv.find("value");
    // Here a null value is malformed, since removals are resolved before this file is written. In
    // the incremental loop below it is valid and deletes the key.
    if (key == nullptr || value == nullptr || key->isNull() || value->isNull()) {
      DVCRSDKLogError("compacted key/value contains a nil and must be dropped\n");
      continue;
    }
    entries.set(key->stringValue(), *value);
  }
  for (const ns::Value& kv : readKeyValueObjects(storage->incrementalPath)) {
    const ns::Value* key = kv.find("key");
    const ns::Value* value = kv.find("value");
    if (key == nullptr || value == nullptr || key->isNull()) {
      DVCRSDKLogError("incremental key/value contains a nil and must be dropped\n");
      continue;
    }
    if (value->isNull()) {
      entries.remove(key->stringValue());
    } else {
      entries.set(key->stringValue(), *value);
    }
  }
  return entries;
}

}  // namespace

// Merges in memory and leaves both files as they are, so pairs not yet compacted are included.
ns::Dictionary DVCRUserLoggingGetCompactedKVEntries(DVCRKeyValueStorage* storage, bool decodeHex) {
  if (storage == nullptr || !DVCRContextIsReady()) return {};
  ns::Dictionary entries = mergedEntries(storage);
  if (!decodeHex) return entries;
  ns::Dictionary decodedEntries;
  for (const auto& [key, value] : entries) decodedEntries.set(decoded(key), ns::Value(decoded(value.stringValue())));
  return decodedEntries;
}

void DVCRUserLoggingCompactKVEntries(DVCRKeyValueStorage* storage) {
  if (storage == nullptr || storage->compactedPath == nullptr || storage->incrementalPath == nullptr) {
    DVCRSDKLogError("Error: storage invalid\n");
    return;
  }
  // Merged directly, not through the reader, which reads nothing before the
  // context is ready: an empty merge here would replace every key.
  ns::Dictionary merged = mergedEntries(storage);
  // Only reports the excess; the cut itself happens while replaceCompactedFile() writes.
  if (merged.size() > storage->maxCount) {
    DVCRSDKLogInfo("Truncating %d keys from KV set, which is above max %d\n",
                   static_cast<int>(merged.size() - storage->maxCount), static_cast<int>(storage->maxCount));
  }
  if (!replaceCompactedFile(storage, merged)) return;  // the incremental file keeps its entries
  // Removed only after the new file is in place. If the process stops in between, the pairs exist
  // in both files, and replaying them sets the same values again.
  if (!DVCRUnlinkIfExists(storage->incrementalPath)) {
    DVCRSDKLogWarn("Error: Unable to remove incremental KV store after compaction %s\n", strerror(errno));
  }
}
