/*
 * Keeps a model's objects in an SQLite file, one table per entity with the integer key _pk first,
 * then attributes, then to-one keys. Opening compares the recorded schema with the model and adds
 * what is missing in one transaction. Fetches build SQL from a filter and hand rows over through a
 * StoreRowReader, whose column positions depend on the select lists. Writes go between beginSave
 * and commit or rollback; inside beginTransaction a save becomes a savepoint, so several saves
 * stand or fall together. Damage noticed by a failing call blocks later saves.
 */
#include "Platform/CoreData/PersistentStore.h"

#include <sched.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <random>
#include <thread>

#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/CoreData/ManagedObjectID.h"
#include "Platform/CoreData/SplitScan.h"
#include "Platform/CoreData/StoreOptions.h"
#include "Platform/CoreData/TextMatching.h"
#include "Platform/Foundation/FileManager.h"

namespace cd {

namespace {

// Names cannot be bound as parameters, so they go into the SQL text through here. Inner quotes are
// doubled to keep the name one identifier: a"b becomes "a""b".
std::string quoted(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// The same for text in single quotes: it's becomes 'it''s'. Needed because a column's DEFAULT
// clause takes no bound parameter.
std::string literal(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += '\'';
    q += c;
  }
  return q + "'";
}

const char* columnType(AttributeType type) {
  switch (type) {
    case AttributeType::String: return "TEXT";
    case AttributeType::Integer32: return "INTEGER";
    case AttributeType::Date: return "REAL";
    case AttributeType::Binary:
    case AttributeType::Transformable: return "BLOB";
  }
  return "BLOB";
}

// Gives rows that already exist a value when a column is added; new tables are created without it.
// Yields nothing for a null default, for a text or date default of another type, and for binary
// data.
std::string defaultClause(const AttributeDescription& a) {
  const ns::Value& v = a.defaultValue;
  if (v.isNull()) return {};
  switch (a.type) {
    case AttributeType::Integer32: return " DEFAULT " + std::to_string(v.integerValue());
    case AttributeType::String: return v.isString() ? " DEFAULT " + literal(*v.asString()) : std::string();
    case AttributeType::Date:
      if (v.isDate()) {
        char buf[64];
        // 17 significant digits are enough for a double to be read back exactly.
        std::snprintf(buf, sizeof buf, " DEFAULT %.17g", v.asDate()->timeIntervalSinceReferenceDate());
        return buf;
      }
      return {};
    default: return {};
  }
}

// Recorded in _schema as the relationship's kind, so pointing it at another entity shows up as an
// incompatible change.
std::string toOneKind(const RelationshipDescription& r) { return "to-one " + r.destinationEntityName; }

std::string newIdentifier() {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    uint64_t r = gen();
    for (int j = 0; j < 8; ++j) b[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
  // The top half of byte 6 becomes 4 and the top two bits of byte 8 become 10, the marks of a
  // random (version 4) UUID: a byte 6 of 0xB7 turns into 0x47.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// Keys of the store's own in "_metadata", which users' marks may not take.
constexpr const char* kIdentifierKey = "identifier";
// commit and prepareSchema spell "saves" and "identifier" out in their SQL, so a change of these
// keys must be made there too.
constexpr const char* kSaveCountKey = "saves";
constexpr const char* kUbiquitousContentNameKey = "ubiquitousContentName";

bool optionIsTrue(const ns::Dictionary& options, const char* key) {
  const ns::Value* v = options.find(key);
  return v && v->boolValue();
}

ns::Error storeError(int64_t code, const std::string& text, const std::string& path) {
  return ns::Error(ns::kCocoaErrorDomain, code,
                   ns::Dictionary{{ns::kLocalizedDescriptionKey, ns::Value(text)},
                                  {ns::kFilePathErrorKey, ns::Value(path)}});
}

}  // namespace

// The order matters: prepareSchema supplies the identifier that is interned afterwards. The
// vectors per entity are filled in the model's entity order, because later calls index them with
// entity.index().
std::shared_ptr<PersistentStore> PersistentStore::open(std::shared_ptr<const ManagedObjectModel> model,
                                                       const std::string& path, const ns::Dictionary& options,
                                                       ns::Error* error) {
  std::shared_ptr<PersistentStore> store(new PersistentStore());
  store->model_ = std::move(model);
  store->path_ = path;
  store->options_ = options;
  if (path.empty()) {
    ns::setError(error, storeError(kPersistentStoreOpenError, "The store has no file URL.", path));
    return nullptr;
  }
  if (!store->db_.open(path, error)) return nullptr;
  if (!store->prepareSchema(error)) {
    store->db_.close();
    return nullptr;
  }
  // After the schema's first write: the log and index beside the file
  // exist by then, and are marked with it.
  const ns::Value* protection = options.find(kPersistentStoreFileProtectionKey);
  if (protection && protection->isString() && !store->db_.readOnlyReason())
    store->db_.protectFiles(*protection->asString());
  store->internedIdentifier_ = ManagedObjectID::internStoreIdentifier(store->identifier_);
  for (const auto& e : store->model_->entities()) {
    store->selectLists_.push_back(store->selectList(*e, false));
    store->deferringSelectLists_.push_back(store->selectList(*e, true));
  }
  // 0 means that no key has been looked up yet, null that the insert is not prepared yet.
  // reserveKeys and insertRow fill them on first use.
  store->nextKey_.assign(store->model_->entities().size(), 0);
  store->insertStatements_.assign(store->model_->entities().size(), nullptr);
  return store;
}

PersistentStore::~PersistentStore() { close(); }

// Makes a second store object on the same path, model and options, with a connection of its own.
// Refused when this one is read-only, or when canWrite finds the file damaged or gone.
std::shared_ptr<PersistentStore> PersistentStore::openAgain(ns::Error* error) {
  if (const auto& reason = db_.readOnlyReason()) {
    ns::setError(error, storeError(kPersistentStoreSaveError, *reason, path_));
    return nullptr;
  }
  if (!canWrite(error)) return nullptr;
  return open(model_, path_, options_, error);
}

// A store added under a ubiquitous content name keeps the name with it, as
// the older iCloud mechanism marks its stores; opening with the option that
// removes ubiquitous metadata (a copy leaving that mechanism) drops it.
// Called inside prepareSchema's transaction.
bool PersistentStore::recordUbiquitousContentName(ns::Error* error) {
  std::optional<std::string> name;
  bool remove = optionIsTrue(options_, kPersistentStoreRemoveUbiquitousMetadataOption);
  if (!remove) {
    const ns::Value* given = options_.find(kPersistentStoreUbiquitousContentNameKey);
    // Without a name, whatever the file already records stays as it is.
    if (!given || !given->isString()) return true;
    name = *given->asString();
  }
  SqliteStatement s = db_.prepare(remove ? "DELETE FROM _metadata WHERE key = ?"
                                         : "INSERT OR REPLACE INTO _metadata (key, value) VALUES (?, ?)",
                                  error);
  if (!s.valid()) return false;
  s.bind(1, ns::Value(kUbiquitousContentNameKey));
  // The DELETE has a single parameter, the key; a value is bound for the INSERT alone.
  if (name) s.bind(2, ns::Value(*name));
  if (s.step() != SQLITE_DONE) {
    ns::setError(error, db_.lastError(kPersistentStoreOpenError, "write metadata"));
    return false;
  }
  return true;
}

const std::string& PersistentStore::type() const {
  static const std::string t = kSQLiteStoreType;
  return t;
}

// Works inside one transaction: read the identifier and the recorded kinds, collect the statements
// and records the model still needs, decide whether they are permitted, then run them and commit.
// A failure on the way rolls back, so no half-migrated file is left behind.
bool PersistentStore::prepareSchema(ns::Error* error) {
  ns::Error e;
  // A store that can only be read is read as it is: one that would need a
  // table or a column first cannot be opened, for want of the permission.
  const std::optional<std::string>& readOnly = db_.readOnlyReason();
  auto cannotWrite = [&] {
    db_.exec("ROLLBACK", nullptr);
    ns::setError(error, storeError(kPersistentStoreOpenError, *readOnly, path_));
    return false;
  };
  // A file that is not a database, or is locked for good, fails here.
  if (!db_.exec(readOnly ? "BEGIN" : "BEGIN IMMEDIATE", &e)) {
    ns::setError(error, storeError(259, "The file \"" + path_ + "\" couldn't be opened as a store: " +
                                            e.localizedDescription(), path_));
    return false;
  }
  auto fail = [&](ns::Error err) {
    db_.exec("ROLLBACK", nullptr);
    ns::setError(error, std::move(err));
    return false;
  };
  if (!readOnly && !db_.exec("CREATE TABLE IF NOT EXISTS _metadata (key TEXT PRIMARY KEY, value);"
                "CREATE TABLE IF NOT EXISTS _schema (entity TEXT NOT NULL, property TEXT NOT NULL,"
                " kind TEXT NOT NULL, PRIMARY KEY (entity, property));",
                &e)) {
    return fail(storeError(259, "The file \"" + path_ + "\" couldn't be opened as a store: " +
                                    e.localizedDescription(), path_));
  }
  {
    SqliteStatement s = db_.prepare("SELECT value FROM _metadata WHERE key = 'identifier'", &e);
    if (!s.valid()) return fail(e);
    if (s.step() == SQLITE_ROW) identifier_ = s.columnText(0).stringValue();
  }
  // The identifier is made once, when the file has none, and read back at later openings, so
  // object IDs built on it keep meaning the same store.
  bool created = identifier_.empty();
  if (created && readOnly) return cannotWrite();
  if (created) {
    identifier_ = newIdentifier();
    SqliteStatement s = db_.prepare("INSERT OR REPLACE INTO _metadata (key, value) VALUES ('identifier', ?)", &e);
    if (!s.valid()) return fail(e);
    s.bind(1, ns::Value(identifier_));
    if (s.step() != SQLITE_DONE) return fail(db_.lastError(kPersistentStoreOpenError, "write metadata"));
  }
  if (!readOnly && !recordUbiquitousContentName(error)) {
    db_.exec("ROLLBACK", nullptr);
    return false;
  }
  // Keyed by entity and property; the value is the kind recorded when the table or column was
  // made.
  std::map<std::pair<std::string, std::string>, std::string> recorded;
  {
    SqliteStatement s = db_.prepare("SELECT entity, property, kind FROM _schema", &e);
    if (!s.valid()) return fail(e);
    while (s.step() == SQLITE_ROW) {
      recorded[{s.columnText(0).stringValue(), s.columnText(1).stringValue()}] = s.columnText(2).stringValue();
    }
  }

  std::set<std::string> indexes;
  {
    SqliteStatement s = db_.prepare("SELECT name FROM sqlite_master WHERE type = 'index'", &e);
    if (!s.valid()) return fail(e);
    while (s.step() == SQLITE_ROW) indexes.insert(s.columnText(0).stringValue());
  }

  // What the model needs beyond what the file has.
  std::vector<std::string> ddl;
  // `ddl` changes the tables and `records` notes the change in _schema. An index added for an
  // attribute already recorded appears in `ddl` alone, and so needs no migration options.
  std::vector<std::array<std::string, 3>> records;
  bool incompatible = false;
  std::string incompatibility;
  for (const auto& entity : model_->entities()) {
    const std::string table = quoted(entity->name());
    bool hasTable = recorded.count({entity->name(), ""}) > 0;
    // A new table gets its columns in this one statement; the loops below then add their records
    // without an ALTER TABLE.
    if (!hasTable) {
      std::string sql = "CREATE TABLE " + table + " (_pk INTEGER PRIMARY KEY";
      for (const auto& a : entity->attributes()) sql += ", " + quoted(a.name) + " " + columnType(a.type);
      for (const auto& r : entity->relationships()) {
        if (!r.toMany) sql += ", " + quoted(r.name) + " INTEGER";
      }
      ddl.push_back(sql + ")");
      records.push_back({entity->name(), "", "entity"});
    }
    for (const auto& a : entity->attributes()) {
      auto it = recorded.find({entity->name(), a.name});
      std::string kind = attributeTypeName(a.type);
      if (it == recorded.end()) {
        if (hasTable) {
          ddl.push_back("ALTER TABLE " + table + " ADD COLUMN " + quoted(a.name) + " " + columnType(a.type) +
                        defaultClause(a));
        }
        records.push_back({entity->name(), a.name, kind});
      } else if (it->second != kind) {
        // Noted rather than returned at once, because the error code depends on whether something
        // new is found as well, which is known after the loops. If several kinds differ, the last
        // one is named.
        incompatible = true;
        incompatibility = entity->name() + "." + a.name + " was " + it->second + ", is " + kind;
      }
      const std::string index = entity->name() + "_" + a.name;
      // A store that can only be read is read without an index it lacks:
      // the index makes finding rows faster, never different.
      if (a.indexed && !indexes.count(index) && !readOnly)
        ddl.push_back("CREATE INDEX IF NOT EXISTS " + quoted(index) + " ON " + table + " (" + quoted(a.name) + ")");
    }
    for (const auto& r : entity->relationships()) {
      // A to-many relationship has no column in its entity's table and is not recorded.
      if (r.toMany) continue;
      auto it = recorded.find({entity->name(), r.name});
      if (it == recorded.end()) {
        if (hasTable) ddl.push_back("ALTER TABLE " + table + " ADD COLUMN " + quoted(r.name) + " INTEGER");
        ddl.push_back("CREATE INDEX IF NOT EXISTS " + quoted(entity->name() + "_" + r.name) + " ON " + table + " (" +
                      quoted(r.name) + ")");
        records.push_back({entity->name(), r.name, toOneKind(r)});
      } else if (it->second != toOneKind(r)) {
        incompatible = true;
        incompatibility = entity->name() + "." + r.name + " was " + it->second + ", is " + toOneKind(r);
      }
    }
  }
  // A file without records is new and takes the model as it is. One with records gains tables or
  // columns just when both migration options are set.
  bool hadSchema = !recorded.empty();
  if (hadSchema && !records.empty()) {
    bool automatic = optionIsTrue(options_, kMigratePersistentStoresAutomaticallyOption) &&
                     optionIsTrue(options_, kInferMappingModelAutomaticallyOption);
    if (!automatic) {
      return fail(storeError(kPersistentStoreIncompatibleVersionHashError,
                             "The model used to open the store is incompatible with the one used to create the store.",
                             path_));
    }
  }
  if (incompatible) {
    // Together with something new to add, a changed kind counts as a failed migration; alone, it
    // means that the file does not match the model.
    return fail(storeError(hadSchema && !records.empty() ? kMigrationError : kPersistentStoreIncompatibleVersionHashError,
                           "The store cannot be migrated to the model: " + incompatibility + ".", path_));
  }
  // For a file that can only be read, a model it already satisfies passes here, and a missing
  // table or column does not.
  if (readOnly && (!ddl.empty() || !records.empty())) return cannotWrite();
  for (const auto& sql : ddl) {
    if (!db_.exec(sql, &e)) return fail(e);
  }
  for (const auto& rec : records) {
    SqliteStatement s = db_.prepare("INSERT INTO _schema (entity, property, kind) VALUES (?, ?, ?)", &e);
    if (!s.valid()) return fail(e);
    for (int i = 0; i < 3; ++i) s.bind(i + 1, ns::Value(rec[i]));
    if (s.step() != SQLITE_DONE) return fail(db_.lastError(kMigrationError, "record schema"));
  }
  // Columns and their records are committed together. Were they apart, a later opening could try
  // to add a column the table already has, which SQLite rejects.
  if (!db_.exec("COMMIT", &e)) return fail(e);
  return true;
}

// The order here is a contract: StoreRowReader::value counts columns by it, and insertRow names
// its columns with it. A deferred attribute is replaced by NULL rather than dropped: with
// attributes a, b (deferred) and c the list is _pk, "a", NULL, "c", so c stays at column 3.
std::string PersistentStore::selectList(const EntityDescription& entity, bool leavingDeferred) const {
  std::string sql = "_pk";
  for (const auto& a : entity.attributes()) sql += ", " + (leavingDeferred && a.deferred ? "NULL" : quoted(a.name));
  for (const auto& r : entity.relationships()) {
    if (!r.toMany) sql += ", " + quoted(r.name);
  }
  return sql;
}

namespace {

// A column holding a value of an attribute of `type`.
ns::Value attributeColumn(const SqliteStatement& stmt, int column, AttributeType type) {
  switch (type) {
    case AttributeType::String: return stmt.columnText(column);
    case AttributeType::Integer32: return stmt.columnInteger(column);
    case AttributeType::Date: return stmt.columnDate(column);
    case AttributeType::Binary:
    case AttributeType::Transformable: return stmt.columnBlob(column);
  }
  return {};
}

}  // namespace

// Property numbers run over the attributes first, then the relationships; column 0 is _pk, hence
// the + 1. A to-many relationship has a number but no column: with 2 attributes, then a to-many
// and a to-one relationship, property 2 gives an empty value and property 3 is read from column 3.
ns::Value StoreRowReader::value(size_t property) const {
  const auto& attributes = entity_.attributes();
  if (property < attributes.size()) {
    return attributeColumn(stmt_, static_cast<int>(property) + 1, attributes[property].type);
  }
  // To-one keys follow the attributes, in the relationships' order.
  const auto& relationships = entity_.relationships();
  const size_t r = property - attributes.size();
  if (relationships[r].toMany) return {};
  int column = static_cast<int>(attributes.size()) + 1;
  for (size_t i = 0; i < r; ++i) column += relationships[i].toMany ? 0 : 1;
  return stmt_.columnInteger(column);
}

void PersistentStore::readRow(const EntityDescription& entity, const SqliteStatement& stmt, StoreRow* row) const {
  readRow(StoreRowReader(entity, stmt), row);
}

// Fills one slot per property, to-many ones included, so a value's position equals its property
// number. The clear and reserve also bring back a row whose vector the previous visitor moved out.
void PersistentStore::readRow(const StoreRowReader& reader, StoreRow* row) {
  const size_t count = reader.entity().attributes().size() + reader.entity().relationships().size();
  row->key = reader.key();
  row->values.clear();
  row->values.reserve(count);
  for (size_t i = 0; i < count; ++i) row->values.push_back(reader.value(i));
}

// Appends to `rows`; after a failure, the rows read before it stay there. Moving out of the
// visitor's row is fine because readRow refills it before the next visit.
bool PersistentStore::fetchRows(const EntityDescription& entity, const StoreFilter& filter,
                                std::vector<StoreRow>* rows, ns::Error* error) {
  return fetchRows(entity, filter, [rows](StoreRow& row) { rows->push_back(std::move(row)); }, error);
}

// Call it right after the failing statement, since SQLite keeps just the latest code. The low byte
// is the primary code: the extended code 267 gives 11, SQLITE_CORRUPT. Damage is remembered in
// damaged_, which makes canWrite refuse from then on; some callers want that effect alone and drop
// the result.
ns::Error PersistentStore::failure(int64_t code, const std::string& what) {
  const int primary = sqlite3_extended_errcode(db_.handle()) & 0xff;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    damaged_ = true;
    db_.keepLogOnClose();
  }
  return db_.lastError(code, what);
}

namespace {

// The WHERE text may carry placeholders, so the caller must bind filter.bindings in order,
// starting from 1. A limit of 0 means no limit.
std::string orderedQuery(const std::string& columns, const std::string& table, const StoreFilter& filter,
                         const StoreOrder& order) {
  std::string sql = "SELECT " + columns + " FROM " + table;
  if (!filter.where.empty()) sql += " WHERE " + filter.where;
  sql += " ORDER BY " + orderByList(order);
  if (order.limit > 0) sql += " LIMIT " + std::to_string(order.limit);
  return sql;
}

// The processors this thread may run on (its affinity: a machine's other
// cores may be kept from it). Parts read beyond them would only take turns.
unsigned processorsAllowed() {
  cpu_set_t set;
  // If the affinity cannot be read, the hardware count stands in. That is 0 when unknown, which
  // keysInParts treats like a single processor.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// "_pk IN (1, 2, 3)": keys are integers, so they go into the text as they are.
std::string keyList(const std::vector<int64_t>& keys) {
  std::string sql = "_pk IN (";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) sql += ",";
    sql += std::to_string(keys[i]);
  }
  return sql + ")";
}

}  // namespace

bool PersistentStore::visitRows(const EntityDescription& entity, SqliteStatement& s,
                                const std::function<void(StoreRow&)>& visit, ns::Error* error) {
  // One row is reused for the whole result, so a visitor that wants to keep it must move or copy
  // it.
  StoreRow row;
  return visitRows(
      entity, s,
      [&](const StoreRowReader& reader) {
        readRow(reader, &row);
        visit(row);
      },
      error);
}

// Runs an already bound statement to its end. Rows reach the visitor as they are read, so a
// failure midway comes after some have been visited.
bool PersistentStore::visitRows(const EntityDescription& entity, SqliteStatement& s,
                                const std::function<void(const StoreRowReader&)>& visit, ns::Error* error) {
  int rc;
  const StoreRowReader reader(entity, s);
  while ((rc = s.step()) == SQLITE_ROW) visit(reader);
  if (rc != SQLITE_DONE) {
    ns::setError(error, failure(kPersistentStoreOperationError, "fetch " + entity.name()));
    return false;
  }
  return true;
}

bool PersistentStore::readRows(const EntityDescription& entity, const StoreFilter& filter,
                               const std::function<void(const StoreRowReader&)>& visit, ns::Error* error,
                               const StoreOrder& order) {
  SqliteStatement s =
      db_.prepare(orderedQuery(selectLists_[entity.index()], quoted(entity.name()), filter, order), error);
  if (!s.valid()) return false;
  for (size_t i = 0; i < filter.bindings.size(); ++i) s.bind(static_cast<int>(i + 1), filter.bindings[i]);
  return visitRows(entity, s, visit, error);
}

bool PersistentStore::fetchRows(const EntityDescription& entity, const StoreFilter& filter,
                                const std::function<void(StoreRow&)>& visit, ns::Error* error,
                                const StoreOrder& order) {
  StoreRow row;
  return readRows(
      entity, filter,
      [&](const StoreRowReader& reader) {
        readRow(reader, &row);
        visit(row);
      },
      error, order);
}

// Tries to spread a costly scan over several connections. No value means that fetchKeys runs the
// ordinary query instead, be it for a cheap filter, a single processor, an open transaction or too
// few keys; no error is reported from here.
std::optional<std::vector<int64_t>> PersistentStore::keysInParts(const EntityDescription& entity,
                                                                  const StoreFilter& filter, const StoreOrder& order) {
  // Only a filter that calls the matching function on every row's text costs
  // more than reading the rows; others are quick, or run on an index.
  if (filter.where.find(kContainsFunction) == std::string::npos) return std::nullopt;
  const unsigned cores = processorsAllowed();
  if (cores < 2) return std::nullopt;
  // Other connections read only what is committed (a transaction of saves
  // is open until its end), and a file replaced since this one opened it is
  // not this store's. A store opened read-only may be reading a copy or
  // its file without its log: its own connection reads it.
  if (!sqlite3_get_autocommit(db_.handle()) || db_.readOnlyReason() || db_.fileIsGone()) return std::nullopt;
  int64_t lowest = 0, highest = 0;
  {
    // Each from one end of the table's tree: min() and max() together
    // in one SELECT would read every row.
    const std::string table = quoted(entity.name());
    SqliteStatement s =
        db_.prepare("SELECT (SELECT min(_pk) FROM " + table + "), (SELECT max(_pk) FROM " + table + ")", nullptr);
    // An empty table reads as 0 to 0: too few keys to split.
    if (!s.valid() || s.step() != SQLITE_ROW) return std::nullopt;
    lowest = s.columnInt64(0);
    highest = s.columnInt64(1);
  }
  // The subtraction is unsigned so that keys of opposite sign cannot overflow: -5 to 10 gives 15.
  // The spread is an upper estimate of the rows, since deleted ones leave gaps.
  if (static_cast<uint64_t>(highest) - static_cast<uint64_t>(lowest) < kKeysWorthSplitting) return std::nullopt;
  return scanKeysInParts({sqlite3_db_filename(db_.handle(), "main"), quoted(entity.name()), lowest, highest,
                          static_cast<int>(std::min(cores, kMostParts))},
                         filter, order);
}

// Appends to `keys` without clearing it, whichever way answers. After a failure midway, the keys
// read so far remain in it.
bool PersistentStore::fetchKeys(const EntityDescription& entity, const StoreFilter& filter, const StoreOrder& order,
                                std::vector<int64_t>* keys, ns::Error* error) {
  if (auto found = keysInParts(entity, filter, order)) {
    keys->insert(keys->end(), found->begin(), found->end());
    return true;
  }
  SqliteStatement s = db_.prepare(orderedQuery("_pk", quoted(entity.name()), filter, order), error);
  if (!s.valid()) return false;
  for (size_t i = 0; i < filter.bindings.size(); ++i) s.bind(static_cast<int>(i + 1), filter.bindings[i]);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) keys->push_back(s.columnInt64(0));
  if (rc != SQLITE_DONE) {
    ns::setError(error, failure(kPersistentStoreOperationError, "fetch " + entity.name()));
    return false;
  }
  return true;
}

const std::string& PersistentStore::selectListFor(const EntityDescription& entity, bool leavingDeferred) const {
  // Both lists keep the same columns in the same positions, so readRow works with either; a
  // deferred column merely holds NULL.
  return (leavingDeferred ? deferringSelectLists_ : selectLists_)[entity.index()];
}

// Rows come in key order, not in the order asked; a repeated key gives one row and a key without a
// row is passed over. Asking for 7, 3, 7 visits 3, then 7. The number of keys must stay within
// SQLite's limit on parameters.
bool PersistentStore::fetchRowsWithKeys(const EntityDescription& entity, const std::vector<int64_t>& keys,
                                        const std::function<void(StoreRow&)>& visit, ns::Error* error,
                                        bool leavingDeferred) {
  if (keys.empty()) return true;
  // The same number of keys (a batch) comes again and again: one cached
  // statement per count.
  std::string sql =
      "SELECT " + selectListFor(entity, leavingDeferred) + " FROM " + quoted(entity.name()) + " WHERE _pk IN (?";
  for (size_t i = 1; i < keys.size(); ++i) sql += ",?";
  sql += ") ORDER BY _pk";
  SqliteStatement s = db_.prepare(sql, error);
  if (!s.valid()) return false;
  for (size_t i = 0; i < keys.size(); ++i) s.bindInt64(static_cast<int>(i + 1), keys[i]);
  return visitRows(entity, s, visit, error);
}

// A missing row is a success with `found` false. A false result means that the read itself failed,
// and `found` is then left unset.
bool PersistentStore::fetchRow(const EntityDescription& entity, int64_t key, StoreRow* row, bool* found,
                               ns::Error* error, bool leavingDeferred) {
  SqliteStatement s = db_.prepare(
      "SELECT " + selectListFor(entity, leavingDeferred) + " FROM " + quoted(entity.name()) + " WHERE _pk = ?", error);
  if (!s.valid()) return false;
  s.bindInt64(1, key);
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    readRow(entity, s, row);
    *found = true;
    return true;
  }
  if (rc == SQLITE_DONE) {
    *found = false;
    return true;
  }
  ns::setError(error, failure(kPersistentStoreOperationError, "fetch " + entity.name()));
  return false;
}

// Reads chosen attributes of one row, such as those a deferring select left as NULL. At least one
// must be named, as the SELECT needs a column. Columns follow the order of `attributes` and start
// at 0, because no key is selected. A missing row succeeds with `values` empty.
bool PersistentStore::fetchAttributes(const EntityDescription& entity, int64_t key,
                                      const std::vector<size_t>& attributes, std::vector<ns::Value>* values,
                                      bool* found, ns::Error* error) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < attributes.size(); ++i) sql += (i ? ", " : "") + quoted(entity.attributes()[attributes[i]].name);
  SqliteStatement s = db_.prepare(sql + " FROM " + quoted(entity.name()) + " WHERE _pk = ?", error);
  if (!s.valid()) return false;
  s.bindInt64(1, key);
  const int rc = s.step();
  *found = rc == SQLITE_ROW;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    ns::setError(error, failure(kPersistentStoreOperationError, "fetch " + entity.name()));
    return false;
  }
  values->clear();
  for (size_t i = 0; *found && i < attributes.size(); ++i) {
    values->push_back(attributeColumn(s, static_cast<int>(i), entity.attributes()[attributes[i]].type));
  }
  return true;
}

bool PersistentStore::count(const EntityDescription& entity, const StoreFilter& filter, int64_t* count,
                            ns::Error* error) {
  std::string sql = "SELECT COUNT(*) FROM " + quoted(entity.name());
  if (!filter.where.empty()) sql += " WHERE " + filter.where;
  SqliteStatement s = db_.prepare(sql, error);
  if (!s.valid()) return false;
  for (size_t i = 0; i < filter.bindings.size(); ++i) s.bind(static_cast<int>(i + 1), filter.bindings[i]);
  // COUNT(*) gives a row even for an empty table, so the absence of one means failure.
  if (s.step() != SQLITE_ROW) {
    ns::setError(error, failure(kPersistentStoreOperationError, "count " + entity.name()));
    return false;
  }
  *count = s.columnInt64(0);
  return true;
}

bool PersistentStore::countAmong(const EntityDescription& entity, const StoreFilter& filter,
                                 const std::vector<int64_t>& keys, int64_t* count, ns::Error* error) {
  *count = 0;
  if (keys.empty()) return true;
  std::string sql = "SELECT COUNT(*) FROM " + quoted(entity.name()) + " WHERE " + keyList(keys);
  // The parentheses are needed because AND binds tighter than OR: without them, a filter "a OR b"
  // would also count rows that match b but are not among the keys.
  if (!filter.where.empty()) sql += " AND (" + filter.where + ")";
  SqliteStatement s = db_.prepareOnce(sql, error);
  if (!s.valid()) return false;
  for (size_t i = 0; i < filter.bindings.size(); ++i) s.bind(static_cast<int>(i + 1), filter.bindings[i]);
  if (s.step() != SQLITE_ROW) {
    ns::setError(error, failure(kPersistentStoreOperationError, "count " + entity.name()));
    return false;
  }
  *count = s.columnInt64(0);
  return true;
}

// Asks for the highest key, found at the end of the table's tree, instead of counting rows. With
// keys from 1 upwards it bounds the count from above: keys 2, 5 and 9 give 9 for 3 rows. An empty
// table and a failed read both give 0, so 0 does not prove that the table is empty.
size_t PersistentStore::rowCountBound(const EntityDescription& entity) {
  SqliteStatement s = db_.prepare("SELECT max(_pk) FROM " + quoted(entity.name()), nullptr);
  if (!s.valid() || s.step() != SQLITE_ROW || s.columnIsNull(0)) return 0;
  return static_cast<size_t>(std::max<int64_t>(s.columnInt64(0), 0));
}

// Asked before a save, a transaction or a second opening begins; reads are not held back by it.
bool PersistentStore::canWrite(ns::Error* error) {
  if (damaged_) {
    ns::setError(error, storeError(ns::kFileReadCorruptFileError, "The file \"" + path_ + "\" is damaged.", path_));
    return false;
  }
  // A file removed while open (its device folder deleted) still takes
  // every write, and each would be lost: the save fails and says so.
  if (db_.fileIsGone()) {
    ns::setError(error, storeError(ns::kFileNoSuchFileError,
                                   "The file \u201c" + std::filesystem::path(path_).filename().string() +
                                       "\u201d couldn\u2019t be saved because it was removed.",
                                   path_));
    return false;
  }
  return true;
}

namespace {

ns::Error lostTransactionError(const std::string& path) {
  return storeError(kPersistentStoreSaveError,
                    "The changes could not be saved: the store took back everything saved since they began.", path);
}

}  // namespace

// On its own, a save is a whole transaction. Within beginTransaction it is a savepoint, which can
// be undone without losing the saves before it. inSave_ is set at the end, on success, because
// commit and rollback act on what was begun here.
bool PersistentStore::beginSave(ns::Error* error) {
  if (!canWrite(error)) return false;
  if (inTransaction_) {
    // After SQLite ended the transaction, a savepoint would begin a new
    // one of its own, committed alone.
    if (transactionLost_ || sqlite3_get_autocommit(db_.handle())) {
      transactionLost_ = true;
      ns::setError(error, lostTransactionError(path_));
      return false;
    }
    if (!db_.exec("SAVEPOINT save", error)) {
      // exec was given the error to fill; failure is called here just to note damage.
      failure(kPersistentStoreSaveError, "begin save");
      return false;
    }
  } else if (!db_.exec("BEGIN IMMEDIATE", error)) {
    // IMMEDIATE takes the write lock now, so keys reserved below stay free.
    failure(kPersistentStoreSaveError, "begin save");
    return false;
  }
  inSave_ = true;
  // Forgets keys looked up earlier: another connection may have inserted since, and a save rolled
  // back gave its keys up. reserveKeys asks the table again under the write lock.
  std::fill(nextKey_.begin(), nextKey_.end(), 0);
  return true;
}

// Hands out `count` consecutive keys and returns the first. With a highest key of 41, asking for 3
// returns 42 and leaves 45 as the next; an empty table starts at 1. The table is asked once per
// save and the rest is counted here, so keys reserved but not yet inserted are not given twice.
// Call it after beginSave, whose lock keeps other connections from taking them.
int64_t PersistentStore::reserveKeys(const EntityDescription& entity, int64_t count) {
  int64_t& next = nextKey_[entity.index()];
  if (next == 0) {
    SqliteStatement s = db_.prepare("SELECT COALESCE(MAX(_pk), 0) FROM " + quoted(entity.name()), nullptr);
    next = (s.valid() && s.step() == SQLITE_ROW ? s.columnInt64(0) : 0) + 1;
  }
  int64_t first = next;
  next += count;
  return first;
}

// `values` holds one pointer per property in property order, to-many ones included; those are
// skipped because the table has no column for them.
bool PersistentStore::insertRow(const EntityDescription& entity, int64_t key, const std::vector<const ns::Value*>& values,
                                ns::Error* error) {
  sqlite3_stmt*& statement = insertStatements_[entity.index()];
  if (!statement) {
    // The plain select list doubles as the column list, which puts _pk at parameter 1 and the
    // first value at 2.
    std::string sql = "INSERT INTO " + quoted(entity.name()) + " (" + selectLists_[entity.index()] + ") VALUES (?";
    size_t columns = entity.attributes().size();
    for (const auto& r : entity.relationships()) columns += r.toMany ? 0 : 1;
    for (size_t i = 0; i < columns; ++i) sql += ", ?";
    sql += ")";
    statement = db_.cachedStatement(sql, error);
    if (!statement) return false;
  }
  SqliteStatement s = SqliteStatement::reboundEachUse(statement);
  s.bindInt64(1, key);
  int column = 2;
  size_t attributeCount = entity.attributes().size();
  for (size_t i = 0; i < values.size(); ++i) {
    if (i >= attributeCount && entity.relationships()[i - attributeCount].toMany) continue;
    s.bindBorrowed(column++, *values[i]);
  }
  if (s.step() != SQLITE_DONE) {
    ns::setError(error, failure(kPersistentStoreSaveError, "insert into " + entity.name()));
    return false;
  }
  return true;
}

// Writes some columns of one row. `columns` holds property numbers, to-many ones excluded as they
// have no column, and must match `values` in length and order. The last statement is kept and
// reused while entity and columns stay the same, as in a run of similar edits. A key without a row
// is no error: `changed` is then false.
bool PersistentStore::updateRow(const EntityDescription& entity, int64_t key, const std::vector<size_t>& columns,
                                const std::vector<const ns::Value*>& values, bool* changed, ns::Error* error) {
  if (updateEntity_ != &entity || updateColumns_ != columns || !updateStatement_) {
    std::string sql = "UPDATE " + quoted(entity.name()) + " SET ";
    size_t attributeCount = entity.attributes().size();
    for (size_t i = 0; i < columns.size(); ++i) {
      size_t c = columns[i];
      if (i) sql += ", ";
      sql += quoted(c < attributeCount ? entity.attributes()[c].name : entity.relationships()[c - attributeCount].name);
      sql += " = ?";
    }
    sql += " WHERE _pk = ?";
    updateEntity_ = &entity;
    updateColumns_ = columns;
    updateStatement_ = db_.cachedStatement(sql, error);
    if (!updateStatement_) return false;
  }
  // Part of the same save, so if the update below fails, rolling back restores the values cleared
  // here.
  if (!clearLargeValues(entity, key, columns, values, error)) return false;
  SqliteStatement s = SqliteStatement::reboundEachUse(updateStatement_);
  for (size_t i = 0; i < values.size(); ++i) s.bindBorrowed(static_cast<int>(i + 1), *values[i]);
  s.bindInt64(static_cast<int>(values.size() + 1), key);
  if (s.step() != SQLITE_DONE) {
    ns::setError(error, failure(kPersistentStoreSaveError, "update " + entity.name()));
    return false;
  }
  *changed = db_.changes() > 0;
  return true;
}

namespace {
// A value long enough to take pages of its own in the file.
constexpr size_t kLargeValue = 64 * 1024;
bool isLarge(const ns::Value& value) {
  if (const std::string* text = value.asString()) return text->size() >= kLargeValue;
  if (const ns::Data* data = value.asData()) return data->size() >= kLargeValue;
  return false;
}
}  // namespace

// The old large values of a row are let go before the new ones are
// written, so that the new ones take the pages just freed (cleared, as
// deleted content is) rather than new pages at the file's end: a long
// note stored again is written once and its file keeps its size, where
// writing the new value first left the file twice as long and wrote the
// freed pages a second time.
bool PersistentStore::clearLargeValues(const EntityDescription& entity, int64_t key,
                                       const std::vector<size_t>& columns,
                                       const std::vector<const ns::Value*>& values, ns::Error* error) {
  const size_t attributeCount = entity.attributes().size();
  // Most saves hold no large value: nothing is made for them.
  bool any = false;
  for (size_t i = 0; !any && i < columns.size() && i < values.size(); ++i) {
    // To-one keys are passed over: their numbers start at attributeCount, and a key is a mere
    // integer.
    any = columns[i] < attributeCount && isLarge(*values[i]);
  }
  if (!any) return true;
  std::string sql;
  for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    if (columns[i] >= attributeCount || !isLarge(*values[i])) continue;
    sql += sql.empty() ? "UPDATE " + quoted(entity.name()) + " SET " : ", ";
    sql += quoted(entity.attributes()[columns[i]].name) + " = NULL";
  }
  if (sql.empty()) return true;
  widenCacheForLargeValues();
  return runForKey(sql + " WHERE _pk = ?", key, "update " + entity.name(), error);
}

// The pages freed for a large value, cleared, are taken again by the new
// value in the same save; with SQLite's usual cache of a few megabytes they
// were written to the log, read back and written again on the way. The
// cache is made room for them until the save ends.
void PersistentStore::widenCacheForLargeValues() {
  // Already widened: reading the size again would take the wide cache for the usual one, and
  // narrowCache would then restore the wrong value.
  if (narrowCacheSize_) return;
  {
    SqliteStatement current = db_.prepare("PRAGMA cache_size", nullptr);
    if (!current.valid() || current.step() != SQLITE_ROW) return;
    narrowCacheSize_ = current.columnInt64(0);
  }
  // A negative cache_size counts KiB instead of pages, so this is 128 MiB. If it fails there is
  // nothing to restore.
  if (!db_.exec("PRAGMA cache_size = -131072", nullptr)) narrowCacheSize_.reset();
}

// Called wherever a save or transaction ends; it does nothing when the cache was not widened.
void PersistentStore::narrowCache() {
  if (!narrowCacheSize_) return;
  db_.exec("PRAGMA cache_size = " + std::to_string(*narrowCacheSize_), nullptr);
  narrowCacheSize_.reset();
}

bool PersistentStore::runForKey(const std::string& sql, int64_t key, const std::string& what, ns::Error* error) {
  SqliteStatement s = db_.prepare(sql, error);
  if (!s.valid()) return false;
  s.bindInt64(1, key);
  if (s.step() != SQLITE_DONE) {
    ns::setError(error, failure(kPersistentStoreSaveError, what));
    return false;
  }
  return true;
}

bool PersistentStore::deleteRow(const EntityDescription& entity, int64_t key, ns::Error* error) {
  return runForKey("DELETE FROM " + quoted(entity.name()) + " WHERE _pk = ?", key, "delete from " + entity.name(),
                   error);
}

// Ends the save begun by beginSave. On failure it rolls the save back itself; a further rollback
// by the caller does nothing, as inSave_ is cleared by then.
bool PersistentStore::commit(ns::Error* error) {
  // Counted in the save's own transaction: a count read later is exact.
  SqliteStatement count = db_.prepare(
      "INSERT INTO _metadata (key, value) VALUES ('saves', 1) ON CONFLICT(key) DO UPDATE SET value = value + 1",
      error);
  if (!count.valid() || count.step() != SQLITE_DONE) {
    ns::setError(error, failure(kPersistentStoreSaveError, "count save"));
    rollback();
    return false;
  }
  // RELEASE merges the savepoint into the outer transaction, which can still be rolled back as a
  // whole; COMMIT makes a lone save final.
  if (db_.exec(inTransaction_ ? "RELEASE save" : "COMMIT", error)) {
    inSave_ = false;
    narrowCache();
    return true;
  }
  failure(kPersistentStoreSaveError, "commit");
  rollback();
  return false;
}

void PersistentStore::rollback() {
  if (!inSave_) return;
  inSave_ = false;
  narrowCache();
  if (!inTransaction_) {
    db_.exec("ROLLBACK", nullptr);
  } else if (sqlite3_get_autocommit(db_.handle())) {
    // Autocommit being on means that SQLite ended the transaction itself, as it may on a full disk
    // or an I/O error. The savepoint and the earlier saves went with it, which commitTransaction
    // reports.
    transactionLost_ = true;
  } else {
    // ROLLBACK TO undoes the changes but leaves the savepoint in place; RELEASE takes it away, so
    // that the next save does not nest inside it.
    db_.exec("ROLLBACK TO save; RELEASE save", nullptr);
  }
}

// Opens the outer transaction for several saves, one at a time and not while a save is open.
// IMMEDIATE takes the write lock at once, so the saves inside do not have to compete for it.
bool PersistentStore::beginTransaction(ns::Error* error) {
  if (inTransaction_ || inSave_) {
    ns::setError(error, storeError(kPersistentStoreSaveError, "The store is saving already.", path_));
    return false;
  }
  if (!canWrite(error)) return false;
  if (!db_.exec("BEGIN IMMEDIATE", error)) {
    failure(kPersistentStoreSaveError, "begin transaction");
    return false;
  }
  inTransaction_ = true;
  transactionLost_ = false;
  return true;
}

bool PersistentStore::commitTransaction(ns::Error* error) {
  if (!inTransaction_) return false;
  rollback();  // a save left open is not part of what is committed
  narrowCache();
  // Cleared before the outcome is known, so a new transaction can begin whether this one is
  // committed or not.
  inTransaction_ = false;
  if (transactionLost_ || sqlite3_get_autocommit(db_.handle())) {
    transactionLost_ = false;
    ns::setError(error, lostTransactionError(path_));
    return false;
  }
  if (db_.exec("COMMIT", error)) return true;
  failure(kPersistentStoreSaveError, "commit");
  db_.exec("ROLLBACK", nullptr);
  return false;
}

// Drops the saves made since beginTransaction, an open one included. No step back to the savepoint
// is needed, since a plain ROLLBACK discards savepoints too.
void PersistentStore::rollbackTransaction() {
  if (!inTransaction_) return;
  inSave_ = false;
  narrowCache();
  inTransaction_ = false;
  transactionLost_ = false;
  // ROLLBACK with no transaction open is an error in SQLite, hence the check.
  if (!sqlite3_get_autocommit(db_.handle())) db_.exec("ROLLBACK", nullptr);
}

// Gives 0 before the first save and -1 when the count cannot be read. The number is kept in the
// file, so a save made through another store object on it shows here as a higher count.
int64_t PersistentStore::saveCount() {
  SqliteStatement s = db_.prepare("SELECT value FROM _metadata WHERE key = ?", nullptr);
  if (!s.valid()) return -1;
  s.bind(1, ns::Value(kSaveCountKey));
  const int rc = s.step();
  if (rc == SQLITE_DONE) return 0;
  return rc == SQLITE_ROW ? s.columnInt64(0) : -1;
}

// A missing mark, a NULL and a failed read look the same to the caller: no value.
std::optional<int64_t> PersistentStore::metadataInteger(const std::string& key) {
  SqliteStatement s = db_.prepare("SELECT value FROM _metadata WHERE key = ?", nullptr);
  if (!s.valid()) return std::nullopt;
  s.bind(1, ns::Value(key));
  if (s.step() != SQLITE_ROW || s.columnIsNull(0)) return std::nullopt;
  return s.columnInt64(0);
}

// Refused during a save or transaction, since the mark would share its fate and vanish with a
// rollback. Outside one, the single statement commits by itself. The store's own keys are refused
// at all times.
bool PersistentStore::setMetadataInteger(const std::string& key, int64_t value, ns::Error* error) {
  if (key == kIdentifierKey || key == kSaveCountKey || key == kUbiquitousContentNameKey || inSave_ || inTransaction_ ||
      damaged_) {
    ns::setError(error, storeError(kPersistentStoreSaveError, "The mark \"" + key + "\" cannot be written now.", path_));
    return false;
  }
  SqliteStatement s = db_.prepare("INSERT OR REPLACE INTO _metadata (key, value) VALUES (?, ?)", error);
  if (!s.valid()) return false;
  s.bind(1, ns::Value(key));
  s.bindInt64(2, value);
  if (s.step() != SQLITE_DONE) {
    ns::setError(error, failure(kPersistentStoreSaveError, "write mark " + key));
    return false;
  }
  return true;
}

// VACUUM INTO writes a compact copy through SQLite, so content still in the log is included, which
// a plain copy of the file would miss. It cannot run inside a transaction, so call it between
// saves. The check beforehand also refuses an empty file, which VACUUM INTO itself would accept.
bool PersistentStore::copyTo(const std::string& path, ns::Error* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    ns::setError(error, storeError(kMigrationError, "A file already exists at the destination.", path));
    return false;
  }
  SqliteStatement s = db_.prepare("VACUUM INTO ?", error);
  if (!s.valid()) return false;
  s.bind(1, ns::Value(path));
  if (s.step() != SQLITE_DONE) {
    ns::setError(error, db_.lastError(kMigrationError, "copy store to " + path));
    return false;
  }
  return true;
}

// The pointers are cleared so that none is used once the connection that made it is gone;
// insertRow and updateRow prepare a statement anew when they find null.
void PersistentStore::close() {
  // The kept statements go with the connection. One closed under the store
  // (at the process's end) fails at the save's BEGIN, before any is used.
  std::fill(insertStatements_.begin(), insertStatements_.end(), nullptr);
  updateStatement_ = nullptr;
  db_.close();
}

}  // namespace cd
