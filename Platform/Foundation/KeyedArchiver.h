// Writes an object graph as a keyed archive: a binary property list with
// "$version" 100000, "$archiver" "NSKeyedArchiver", "$top" (the root
// objects by key) and "$objects" ("$null" first, then every object once,
// referenced by UID). Strings, numbers and data are stored as themselves;
// dates, null, arrays, dictionaries and coding objects as dictionaries whose
// "$class" refers to a {"$classname", "$classes"} entry. Standard property
// list tools read the result.
//
// Coding objects write their state through the encode* calls while their
// encodeWithCoder() runs; a key belongs to the object being encoded. An
// object reached twice is stored once, and so is a collection reached twice
// (the same KeyedArchiveObject); the archiver keeps both alive until it is
// gone, so a temporary made inside encodeWithCoder() never lends its
// address to a later one. Equal plain values, and equal collections of
// equal members, are stored once too: an archive grows with what differs,
// not with how often it recurs. A graph that leads back into an object
// still being encoded cannot be decoded and fails the archive. An archiver
// serves one archive on one thread; encodedData() ends it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/KeyedArchiveObject.h"
#include "Platform/Foundation/Value.h"

namespace ns {

class KeyedArchiver {
 public:
  // The key under which the convenience calls store the root object.
  static constexpr const char* kRootKey = "root";

  explicit KeyedArchiver(bool requiresSecureCoding = true);

  // The archive of `root` under "root"; nullopt and the error when some
  // object cannot be archived.
  static std::optional<Data> archivedDataWithRootObject(const KeyedArchiveObject& root, bool requiresSecureCoding,
                                                        Error* error);

  bool requiresSecureCoding() const { return requiresSecureCoding_; }

  // Keyed values of the object being encoded (or of "$top" outside any).
  void encodeObject(const KeyedArchiveObject& object, std::string_view key);
  void encodeString(std::string_view string, std::string_view key);
  void encodeData(const Data& data, std::string_view key) { encodeObject(Value(data), key); }
  void encodeDate(Date date, std::string_view key) { encodeObject(Value(date), key); }
  void encodeBool(bool value, std::string_view key);
  void encodeInt32(int32_t value, std::string_view key) { encodeInt64(value, key); }
  void encodeInt64(int64_t value, std::string_view key);
  void encodeInteger(int64_t value, std::string_view key) { encodeInt64(value, key); }
  void encodeDouble(double value, std::string_view key);
  void encodeFloat(float value, std::string_view key) { encodeDouble(value, key); }
  // Raw bytes stored in place rather than as a separate object.
  void encodeBytes(const Data& bytes, std::string_view key);
  // An array of `count` objects, each made by `item` when its turn comes,
  // stored as encodeObject stores an array of them: an array of many
  // objects (a long note's runs) is never held whole.
  void encodeArray(size_t count, const std::function<KeyedArchiveObject(size_t)>& item, std::string_view key);
  // The same for objects the caller keeps, read where they lie rather than
  // copied: a long note's runs refer to a few sets of attributes millions
  // of times.
  void encodeArrayOfKept(size_t count, const std::function<const KeyedArchiveObject&(size_t)>& item,
                         std::string_view key);
  // The same for integers (a long note's run lengths), stored as an array
  // of their values would be, with no object made for each.
  void encodeIntegerArray(size_t count, const std::function<int64_t(size_t)>& item, std::string_view key);

  // Makes the archive fail with `error` (the first failure wins).
  void failWithError(Error error);
  const std::optional<Error>& error() const { return error_; }

  // The finished archive; nullopt and the error after any failure.
  std::optional<Data> encodedData(Error* error);

 private:
  Value reference(uint64_t uid) const;
  uint64_t encodeNode(const KeyedArchiveObject& object);
  uint64_t encodeValue(const Value& value);
  uint64_t encodeCodingObject(const std::shared_ptr<Coding>& object);
  uint64_t encodeCollection(const KeyedArchiveObject& object);
  uint64_t storeArray(size_t count, const std::function<uint64_t(size_t)>& item);
  uint64_t encodeDictionary(const std::vector<std::string>& keys, const std::function<uint64_t(size_t)>& item);
  uint64_t finishContainer(const char* className, Dictionary fields);
  uint64_t classReference(const std::string& name, const std::vector<std::string>& lineage);
  uint64_t append(Value value);
  // The UID of an equal object already stored, else of `value` appended.
  uint64_t intern(Value value);
  uint64_t internHashed(Value value);
  // intern() for a plain value one level below the object being encoded.
  uint64_t internLeaf(Value value);
  // Stores an array of `count` UIDs under `key`, one level down.
  void encodeArrayOfUids(size_t count, const std::function<uint64_t(size_t)>& uidOf, std::string_view key);
  void setField(std::string_view key, Value value);

  bool requiresSecureCoding_;
  Array objects_;
  Dictionary top_;
  // Fields of the coding objects being encoded, innermost last.
  std::vector<Dictionary*> frames_;
  std::unordered_map<const Coding*, uint64_t> encoded_;
  std::unordered_map<const void*, uint64_t> encodedCollections_;
  // What encoded_ and encodedCollections_ point at, held until the end.
  std::vector<KeyedArchiveObject> retained_;
  std::unordered_set<const Coding*> inProgress_;
  // Stored plain values and collections by their hash.
  std::unordered_multimap<size_t, uint64_t> interned_;
  // The UIDs of small signed integers, by value (0: none yet): a long
  // text's run lengths are millions of them.
  std::vector<uint64_t> smallIntegers_;
  std::unordered_map<std::string, uint64_t> classes_;
  int depth_ = 0;
  bool finished_ = false;
  std::optional<Error> error_;
};

}  // namespace ns
