// The keys of the rows a costly filter matches (one that calls a function
// on every row's text, as a search does), read on several connections at
// once: each reads its own range of keys, and the rows found are put in the
// fetch's order here. The same keys in the same order as one SELECT with
// the filter, ORDER BY and LIMIT on one connection; a table of many rows
// is read in about its time over the number of parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CoreData/StoreOrder.h"
#include "Platform/CoreData/StoreRow.h"

namespace cd {

struct SplitScan {
  std::string file;   // the database file; each part opens it read-only
  std::string table;  // quoted
  // Keys from `lowest` to `highest` (both included) are shared out.
  int64_t lowest = 0;
  int64_t highest = 0;
  int parts = 2;
};

// Nothing when a part could not open the file or read its range: the
// caller reads on its own connection, which says why.
std::optional<std::vector<int64_t>> scanKeysInParts(const SplitScan& scan, const StoreFilter& filter,
                                                    const StoreOrder& order);

}  // namespace cd
