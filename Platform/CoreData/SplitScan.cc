/*
 * Splits one filtered, ordered SELECT of row keys over several threads, each with its own
 * read-only connection and its own range of keys. Each thread writes just its own slot of the
 * shared results, so no lock is needed, and the slots are looked at after all threads are joined.
 * The rows carry the values of the ordering columns, and the merged rows are sorted and cut to the
 * limit in memory. A failed part makes the whole result empty rather than short.
 */
#include "Platform/CoreData/SplitScan.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "Platform/CoreData/SqliteDatabase.h"
#include "Platform/CoreData/TextMatching.h"

namespace cd {

namespace {

// A value of an ordered column as SQLite orders it: NULL first, then
// numbers (integers and reals by their values), then text, then blobs.
struct Cell {
  enum Rank { kNull, kNumber, kText, kBlob };
  Rank rank = kNull;
  bool integral = true;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

struct FoundRow {
  int64_t key = 0;
  std::vector<Cell> cells;
};

Cell readCell(sqlite3_stmt* s, int column) {
  Cell cell;
  switch (sqlite3_column_type(s, column)) {
    case SQLITE_INTEGER:
      cell.rank = Cell::kNumber;
      cell.integer = sqlite3_column_int64(s, column);
      break;
    case SQLITE_FLOAT:
      cell.rank = Cell::kNumber;
      cell.integral = false;
      cell.real = sqlite3_column_double(s, column);
      break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const bool text = sqlite3_column_type(s, column) == SQLITE_TEXT;
      cell.rank = text ? Cell::kText : Cell::kBlob;
      const void* bytes = text ? static_cast<const void*>(sqlite3_column_text(s, column)) : sqlite3_column_blob(s, column);
      // SQLite gives a null pointer for a zero-length blob; the cell then keeps its empty bytes
      // and its rank.
      if (bytes) cell.bytes.assign(static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(s, column)));
      break;
    }
    default: break;
  }
  return cell;
}

template <typename T>
int threeWay(T a, T b) {
  // Comparing instead of subtracting cannot overflow: 2 against 5 gives 0 - 1 = -1.
  return (a > b) - (a < b);
}

int compareCells(const Cell& a, const Cell& b, bool localized) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  switch (a.rank) {
    case Cell::kNull: return 0;
    case Cell::kNumber:
      if (a.integral && b.integral) return threeWay(a.integer, b.integer);
      return threeWay(a.integral ? static_cast<double>(a.integer) : a.real,
                      b.integral ? static_cast<double>(b.integer) : b.real);
    case Cell::kText:
      if (localized) return localizedCaseInsensitiveCompare(a.bytes, b.bytes);
      return a.bytes.compare(b.bytes);
    case Cell::kBlob: return a.bytes.compare(b.bytes);
  }
  return 0;
}

// The rows of keys `from` to `to` that match, in key order, read on a
// connection of their own.
bool readPart(const SplitScan& scan, const std::string& sql, const StoreFilter& filter, size_t columns, int64_t from,
              int64_t to, std::vector<FoundRow>* rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(scan.file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // A failed open may still hand back a connection that has to be closed; closing null does
    // nothing.
    sqlite3_close(db);
    return false;
  }
  // Functions and collations belong to one connection, so a filter that calls the text-matching
  // function could not be prepared without this.
  prepareStoreConnection(db);
  sqlite3_stmt* prepared = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &prepared, nullptr);
  if (rc == SQLITE_OK) {
    // Owns the statement and finalizes it at the end of this block, before sqlite3_close, which
    // refuses while a statement is still open.
    SqliteStatement s(prepared, true);
    int index = 1;
    for (const ns::Value& value : filter.bindings) s.bind(index++, value);
    // The range's two placeholders stand last in the SQL, so they take the indexes after the
    // filter's own.
    s.bindInt64(index++, from);
    s.bindInt64(index, to);
    while ((rc = s.step()) == SQLITE_ROW) {
      FoundRow row{s.columnInt64(0), {}};
      row.cells.reserve(columns);
      for (size_t c = 0; c < columns; ++c) row.cells.push_back(readCell(prepared, static_cast<int>(c + 1)));
      rows->push_back(std::move(row));
    }
  }
  sqlite3_close(db);
  // A failed prepare or a step that stops early leaves another code here, so rows read so far
  // never pass as a full range.
  return rc == SQLITE_DONE;
}

}  // namespace

std::optional<std::vector<int64_t>> scanKeysInParts(const SplitScan& scan, const StoreFilter& filter,
                                                    const StoreOrder& order) {
  if (scan.parts < 1 || scan.highest < scan.lowest) return std::nullopt;
  std::string sql = "SELECT _pk";
  for (const StoreOrderTerm& term : order.terms) sql += ", " + term.column;
  sql += " FROM " + scan.table + " WHERE ";
  // The parentheses keep an OR inside the filter from escaping the key range.
  if (!filter.where.empty()) sql += "(" + filter.where + ") AND ";
  sql += "_pk BETWEEN ? AND ?";

  // Equal ranges of keys, the last one up to the highest (unsigned: the
  // span of any two keys fits).
  const uint64_t span = static_cast<uint64_t>(scan.highest) - static_cast<uint64_t>(scan.lowest);
  // Keys 1 to 10 in 3 parts: span 9, width 4, so the ranges are 1-4, 5-8 and 9-10.
  const uint64_t width = span / static_cast<uint64_t>(scan.parts) + 1;
  std::vector<std::vector<FoundRow>> found(static_cast<size_t>(scan.parts));
  // Not vector<bool>, whose packed bits would make threads write to the same byte.
  std::vector<char> read(found.size(), 0);
  auto readOne = [&](size_t part) {
    const uint64_t offset = width * part;
    // With more parts than keys some have nothing to read: keys 1 to 2 in 4 parts give width 1,
    // and parts 2 and 3 start past the span. They count as read, not as failed.
    if (offset > span) {
      read[part] = 1;
      return;
    }
    const int64_t from = static_cast<int64_t>(static_cast<uint64_t>(scan.lowest) + offset);
    // The part where less than a width is left (the last) reaches the highest.
    const int64_t to =
        span - offset < width ? scan.highest : static_cast<int64_t>(static_cast<uint64_t>(from) + width - 1);
    read[part] = readPart(scan, sql, filter, order.terms.size(), from, to, &found[part]);
  };
  std::vector<std::thread> others;
  for (size_t part = 1; part < found.size(); ++part) {
    // A process out of threads reads the part itself rather than failing.
    try {
      others.emplace_back(readOne, part);
    } catch (const std::system_error&) {
      readOne(part);
    }
  }
  readOne(0);
  for (std::thread& t : others) t.join();
  if (std::find(read.begin(), read.end(), 0) != read.end()) return std::nullopt;

  std::vector<FoundRow> rows;
  // Parts are joined by rising range, so keys that rise within each part rise throughout.
  for (auto& part : found) std::move(part.begin(), part.end(), std::back_inserter(rows));
  // As ORDER BY the terms, then the key.
  auto before = [&order](const FoundRow& a, const FoundRow& b) {
    for (size_t i = 0; i < order.terms.size(); ++i) {
      int c = compareCells(a.cells[i], b.cells[i], order.terms[i].localized);
      if (c != 0) return order.terms[i].ascending ? c < 0 : c > 0;
    }
    // Ties go to the lower key even under descending terms. No two rows then compare equal, so the
    // unstable sorts below give one definite order.
    return a.key < b.key;
  };
  // A limit of 0 means no limit.
  const size_t wanted = order.limit > 0 ? std::min(order.limit, rows.size()) : rows.size();
  if (order.terms.empty()) {
    // Already in key order.
  } else if (wanted < rows.size()) {
    std::partial_sort(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(wanted), rows.end(), before);
  } else {
    std::sort(rows.begin(), rows.end(), before);
  }
  std::vector<int64_t> keys;
  keys.reserve(wanted);
  for (size_t i = 0; i < wanted; ++i) keys.push_back(rows[i].key);
  return keys;
}

}  // namespace cd
