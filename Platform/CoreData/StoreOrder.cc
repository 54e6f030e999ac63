/*
 * Builds ORDER BY text from a fetch's terms.
 */
#include "Platform/CoreData/StoreOrder.h"

#include "Platform/CoreData/TextMatching.h"

namespace cd {

std::string orderByList(const StoreOrder& order) {
  std::string sql;
  for (const StoreOrderTerm& term : order.terms) {
    sql += term.column;
    if (term.localized) sql += std::string(" COLLATE ") + kLocalizedCollation;
    sql += term.ascending ? " ASC, " : " DESC, ";
  }
  // Every term leaves a trailing comma for the key to follow: "name" ASC, _pk.
  return sql + "_pk";
}

}  // namespace cd
