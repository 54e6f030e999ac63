/*
 * Sorts objects by reading their keys into a flat array, sorting positions in it, and then
 * rebuilding the object vector in that order. Columns of plain numbers take a faster path that
 * gives up, leaving the order untouched, when a column holds something else; the descriptors' own
 * comparison then does the work. Separately, descriptors are translated into terms a store query
 * can order by, or refused when one of them has no such term.
 */
#include "Platform/CoreData/ObjectSorting.h"

#include <algorithm>
#include <cmath>

#include "Platform/CoreData/KeyPath.h"

namespace cd {

namespace {

// A key of a column that holds only integers, or only dates, or only
// (non-NaN) reals: such columns compare as plain numbers, which spares the
// general comparison its dispatch on every step of the sort.
union NumericKey {
  // The column's ColumnKind tells which member is live, not the key itself, so code that reads a
  // key must check the kind first.
  int64_t integer;
  double real;
};

enum class ColumnKind { Integer, Real, General };

// Walks one column of the flat array by stepping a row's width at a time: with 3 descriptors,
// column 1 is read at 1, 4, 7 and so on. A single null, object or value of another type makes the
// whole column General.
ColumnKind kindOfColumn(const std::vector<KeyPathValue>& keys, size_t column, size_t columns) {
  ColumnKind kind = ColumnKind::General;
  ns::Value::Type type = ns::Value::Type::Null;
  for (size_t i = column; i < keys.size(); i += columns) {
    const KeyPathValue& key = keys[i];
    if (key.isObject) return ColumnKind::General;
    const ns::Value& v = key.value;
    if (i == column) {
      type = v.type();
      if (type == ns::Value::Type::Integer) kind = ColumnKind::Integer;
      else if (type == ns::Value::Type::Real || type == ns::Value::Type::Date) kind = ColumnKind::Real;
      else return ColumnKind::General;
    } else if (v.type() != type) {
      return ColumnKind::General;
    }
    if (kind == ColumnKind::Real) {
      double d = v.isDate() ? v.asDate()->timeIntervalSinceReferenceDate() : v.doubleValue();
      // NaN is neither below nor above a number, so it would count as equal to all of them and
      // break the strict weak ordering std::sort requires.
      if (std::isnan(d)) return ColumnKind::General;
    }
  }
  return kind;
}

// Sorts `order` by numeric keys; ties keep their first order, as the
// stable sort of the general path does.
bool sortNumerically(std::vector<size_t>& order, const std::vector<KeyPathValue>& keys,
                     const std::vector<SortDescriptor>& descriptors) {
  const size_t n = descriptors.size();
  std::vector<ColumnKind> kinds(n);
  for (size_t k = 0; k < n; ++k) {
    kinds[k] = kindOfColumn(keys, k, n);
    // Returns before `order` is touched, so the caller's stable sort starts from the original
    // positions.
    if (kinds[k] == ColumnKind::General) return false;
  }
  std::vector<NumericKey> numbers(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const ns::Value& v = keys[i].value;
    if (kinds[i % n] == ColumnKind::Integer) {
      numbers[i].integer = v.integerValue();
    } else {
      numbers[i].real = v.isDate() ? v.asDate()->timeIntervalSinceReferenceDate() : v.doubleValue();
    }
  }
  if (n == 1) {
    // One key: sorting (key, position) pairs keeps each comparison within
    // the pair instead of reaching into the key array.
    const bool ascending = descriptors[0].ascending();
    const bool integers = kinds[0] == ColumnKind::Integer;
    std::vector<std::pair<NumericKey, size_t>> pairs(order.size());
    // With one column the key array is indexed by position itself; this relies on `order` arriving
    // as 0, 1, 2 and so on.
    for (size_t i = 0; i < order.size(); ++i) pairs[i] = {numbers[i], i};
    std::sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
      int c = integers ? (a.first.integer < b.first.integer ? -1 : a.first.integer > b.first.integer ? 1 : 0)
                       : (a.first.real < b.first.real ? -1 : a.first.real > b.first.real ? 1 : 0);
      if (c != 0) return ascending ? c < 0 : c > 0;
      // std::sort is not stable by itself. The position settles ties, lower first, even when the
      // key sorts descending.
      return a.second < b.second;
    });
    for (size_t i = 0; i < pairs.size(); ++i) order[i] = pairs[i].second;
    return true;
  }
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < n; ++k) {
      const NumericKey& x = numbers[a * n + k];
      const NumericKey& y = numbers[b * n + k];
      int c = kinds[k] == ColumnKind::Integer ? (x.integer < y.integer ? -1 : x.integer > y.integer ? 1 : 0)
                                              : (x.real < y.real ? -1 : x.real > y.real ? 1 : 0);
      // The first column that differs decides: (3, 8) against (3, 5) is settled by the second key.
      if (c != 0) return descriptors[k].ascending() ? c < 0 : c > 0;
    }
    return a < b;
  });
  return true;
}

}  // namespace

void sortObjects(std::vector<ManagedObject*>& objects, const EntityDescription& entity,
                 const std::vector<SortDescriptor>& descriptors) {
  if (descriptors.empty() || objects.size() < 2) return;
  std::vector<KeyPath> paths;
  paths.reserve(descriptors.size());
  for (const auto& d : descriptors) paths.emplace_back(entity, d.key());
  const size_t n = descriptors.size();
  // Keys in one flat array: row i holds the keys of object i.
  std::vector<KeyPathValue> keys;
  keys.reserve(objects.size() * n);
  for (ManagedObject* o : objects) {
    for (const auto& p : paths) keys.push_back(p.evaluate(*o));
  }
  std::vector<size_t> order(objects.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!sortNumerically(order, keys, descriptors)) {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      for (size_t k = 0; k < n; ++k) {
        // Here the direction is left to compare, whereas the numeric path applies ascending()
        // itself.
        int c = descriptors[k].compare(keys[a * n + k], keys[b * n + k]);
        if (c != 0) return c < 0;
      }
      return false;
    });
  }
  std::vector<ManagedObject*> sorted;
  sorted.reserve(objects.size());
  for (size_t i : order) sorted.push_back(objects[i]);
  objects.swap(sorted);
}

// Terms follow the order of the descriptors. An empty list gives an order without terms, not an
// absent one.
std::optional<StoreOrder> storeOrderFor(const EntityDescription& entity,
                                        const std::vector<SortDescriptor>& descriptors) {
  StoreOrder order;
  for (const SortDescriptor& d : descriptors) {
    auto index = entity.attributeIndex(d.key());
    if (!index) return std::nullopt;
    const AttributeDescription& attribute = entity.attributes()[*index];
    std::string column = "\"";
    for (char c : attribute.name) {
      // A quote inside a quoted SQL name is doubled: a"b becomes "a""b".
      if (c == '"') column += '"';
      column += c;
    }
    column += "\"";
    StoreOrderTerm term{std::move(column), false, d.ascending()};
    switch (attribute.type) {
      case AttributeType::Integer32:
      case AttributeType::Date: break;
      case AttributeType::String:
        // Memory compares UTF-8 bytes, or the device's collation ignoring case.
        term.localized = d.comparison() == SortDescriptor::Comparison::LocalizedCaseInsensitive;
        break;
      case AttributeType::Binary:
      case AttributeType::Transformable: return std::nullopt;
    }
    order.terms.push_back(std::move(term));
  }
  return order;
}

}  // namespace cd
