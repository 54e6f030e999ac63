// The order and the number of rows a fetch wants from the store, kept as
// terms so that rows read outside one query (a search read in parts) are
// put in the order SQL would give them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cd {

// One column of a fetch's order.
struct StoreOrderTerm {
  std::string column;      // quoted
  bool localized = false;  // text in the device's order ignoring case, else by its bytes (SQL's default)
  bool ascending = true;
};

// Terms (none: key order) and a limit (0: none).
struct StoreOrder {
  std::vector<StoreOrderTerm> terms;
  size_t limit = 0;
};

// The ORDER BY list for the order, ties in key order: "_pk" alone when it
// has no terms.
std::string orderByList(const StoreOrder& order);

}  // namespace cd
