/*
 * Checks declared entry counts and sizes against a budget before extraction or reading, and builds
 * the error for exceeding it.
 */
#include "Libraries/Archive/VLZipLimits.h"

#include "Libraries/Archive/VLZipArchiveErrors.h"
#include "Libraries/Archive/VLZipEntryInfo.h"

bool VLZipBudget::admitsDeclaredContents(unzFile zip, VLZipEntryWalk& walk) const {
  uint64_t entries = 0, bytes = 0;
  bool fits = true;
  for (int ret = walk.first(); ret == UNZ_OK; ret = walk.next()) {
    VLZipEntryInfo entry;
    if (VLZipEntryInfo::readCurrent(zip, &entry) != UNZ_OK) break;
    const uint64_t size = entry.isDirectory() ? 0 : entry.info.uncompressed_size;
    // Subtracting avoids overflow, as bytes never passes bytesLeft: with 100 left and 60 counted,
    // 50 more is refused because 50 > 40.
    if (++entries > entriesLeft || size > maxEntryBytes || size > bytesLeft - bytes) {
      fits = false;
      break;
    }
    bytes += size;
  }
  walk.first();
  return fits;
}

ns::Error VLZipLimitError() {
  return VLZipArchiveError(VLZipArchiveErrorCodeLimitExceeded, "archive exceeds the extraction limits");
}
