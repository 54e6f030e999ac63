/*
 * Flattens an object graph into the table of a keyed archive, in which an entry's uid is its index
 * and fields refer to other entries by uid. The encode methods turn their argument into a uid, or
 * keep a simple scalar in place, and store it in the fields of the object being encoded, or at the
 * top when there is none. Equal plain values are stored once, while coding objects and mixed
 * collections are recognised by address. The first error stops further encoding and is reported by
 * encodedData(), which moves the table out and so succeeds at most once.
 */
#include "Platform/Foundation/KeyedArchiver.h"

#include <bit>

#include "Platform/Foundation/KeyedArchiveRegistry.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/PropertyListForm.h"

namespace ns {
namespace {

// Deeper graphs are refused: the archive is built recursively.
constexpr int kMaxDepth = 512;

// Keys of the archive's own ("$class", ...) start with "$"; a caller's key
// that does gets one more, which the unarchiver strips.
std::string escapedKey(std::string_view key) {
  std::string out;
  if (!key.empty() && key[0] == '$') out += '$';
  out += key;
  return out;
}

// The result depends on the order of the calls, so [1,2] and [2,1] normally get different hashes.
void combine(size_t* hash, size_t value) { *hash ^= value + 0x9e3779b97f4a7c15ull + (*hash << 6) + (*hash >> 2); }

// A hash that tells what sameValue() tells apart.
size_t fingerprint(const Value& value) {
  size_t hash = size_t(value.type());
  switch (value.type()) {
    case Value::Type::Null: break;
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
      combine(&hash, size_t(value.numberKind()));
      // Reals are hashed by their bits, as sameValue() compares them: 0.0 and -0.0 stay apart, and
      // a NaN matches one with the same bits, which == would deny.
      combine(&hash, std::hash<uint64_t>{}(value.isReal() ? std::bit_cast<uint64_t>(value.doubleValue())
                                                          : value.unsignedValue()));
      break;
    case Value::Type::String: combine(&hash, property_list_form::leafHash(*value.asString())); break;
    case Value::Type::Data: {
      const Data& d = *value.asData();
      combine(&hash, property_list_form::leafHash(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())));
      break;
    }
    case Value::Type::Date: combine(&hash, std::hash<double>{}(value.asDate()->timeIntervalSinceReferenceDate())); break;
    case Value::Type::Array:
      for (const Value& item : *value.asArray()) combine(&hash, fingerprint(item));
      break;
    case Value::Type::Dictionary:
      for (const auto& [key, item] : *value.asDictionary()) {
        combine(&hash, std::hash<std::string_view>{}(key));
        combine(&hash, fingerprint(item));
      }
      break;
  }
  return hash;
}

// Equality that keeps numbers' kinds apart (1, 1.0 and true are three
// values here) and dictionaries' order, so that sharing never changes what
// a reader gets.
bool sameValue(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
      // Signedness is compared as well as the bits, because a signed -1 and an unsigned
      // 18446744073709551615 have the same 64 bits.
      return a.numberKind() == b.numberKind() && a.isUnsigned() == b.isUnsigned() &&
             (a.isReal() ? std::bit_cast<uint64_t>(a.doubleValue()) == std::bit_cast<uint64_t>(b.doubleValue())
                         : a.unsignedValue() == b.unsignedValue());
    case Value::Type::Array: {
      const Array &x = *a.asArray(), &y = *b.asArray();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!sameValue(x[i], y[i])) return false;
      return true;
    }
    case Value::Type::Dictionary: {
      const Dictionary &x = *a.asDictionary(), &y = *b.asDictionary();
      if (x.size() != y.size()) return false;
      // The sizes were found equal above, so the second iterator cannot run past its end.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !sameValue(i->second, j->second)) return false;
      return true;
    }
    default: return a == b;
  }
}

Error invalidValue(const std::string& reason) {
  return Error(kCocoaErrorDomain, kCoderInvalidValueError,
               Dictionary{{kLocalizedDescriptionKey,
                           Value("The data couldn\u2019t be written because it isn\u2019t in the correct format.")},
                          {"NSDebugDescription", Value(reason)}});
}

}  // namespace

KeyedArchiver::KeyedArchiver(bool requiresSecureCoding) : requiresSecureCoding_(requiresSecureCoding) {
  // Slot 0 is taken before anything else, so uid 0 can mean nil. It is also what the encoding
  // methods return after an error. The slot is not in interned_, so a caller's own string "$null"
  // gets a separate entry.
  objects_.push_back(Value("$null"));
}

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(const KeyedArchiveObject& root,
                                                              bool requiresSecureCoding, Error* error) {
  KeyedArchiver archiver(requiresSecureCoding);
  // No check is needed here: a failure is kept in the archiver and comes out of encodedData().
  archiver.encodeObject(root, kRootKey);
  return archiver.encodedData(error);
}

// A uid travels as a one-entry dictionary until the property list writer, called with
// uidDictionaries set, turns it into a real uid.
Value KeyedArchiver::reference(uint64_t uid) const {
  return Value(Dictionary{{kPropertyListUIDKey, Value(static_cast<int64_t>(uid))}});
}

void KeyedArchiver::failWithError(Error error) {
  // Later errors are often consequences of the first, so only the first is kept.
  if (!error_) error_ = std::move(error);
}

void KeyedArchiver::setField(std::string_view key, Value value) {
  if (error_) return;
  // The innermost object whose encodeWithCoder() is running receives the field.
  Dictionary& fields = frames_.empty() ? top_ : *frames_.back();
  fields.set(escapedKey(key), std::move(value));
}

void KeyedArchiver::encodeObject(const KeyedArchiveObject& object, std::string_view key) {
  if (error_) return;
  // A nil object gives uid 0 and is still stored under its key. If encoding fails, setField() sees
  // the error and stores nothing.
  uint64_t uid = encodeNode(object);
  setField(key, reference(uid));
}

// As encodeObject would store it, interning the one copy made here rather
// than a copy of it: a note's text is megabytes.
void KeyedArchiver::encodeString(std::string_view string, std::string_view key) {
  if (error_) return;
  setField(key, reference(internLeaf(Value(string))));
}

void KeyedArchiver::encodeArray(size_t count, const std::function<KeyedArchiveObject(size_t)>& item,
                                std::string_view key) {
  KeyedArchiveObject current;  // each item, held while it is encoded
  // encodeArrayOfKept() works with references, so the item returned by value needs a place to live
  // until the next one replaces it.
  encodeArrayOfKept(count, [&](size_t i) -> const KeyedArchiveObject& { return current = item(i); }, key);
}

void KeyedArchiver::encodeArrayOfKept(size_t count, const std::function<const KeyedArchiveObject&(size_t)>& item,
                                      std::string_view key) {
  encodeArrayOfUids(count, [&](size_t i) {
    const KeyedArchiveObject& object = item(i);
    // The error makes encodeNode() return 0 at once and ends the loop in storeArray().
    if (object.isNil()) failWithError(invalidValue("nil inside an array"));
    return encodeNode(object);
  }, key);
}

void KeyedArchiver::encodeIntegerArray(size_t count, const std::function<int64_t(size_t)>& item,
                                       std::string_view key) {
  // Integers are interned directly, without building a node for each.
  encodeArrayOfUids(count, [&](size_t i) { return internLeaf(Value(item(i))); }, key);
}

void KeyedArchiver::encodeArrayOfUids(size_t count, const std::function<uint64_t(size_t)>& uidOf,
                                      std::string_view key) {
  if (error_) return;
  if (depth_ >= kMaxDepth) return failWithError(invalidValue("object graph nested too deeply"));
  // The array counts as a level while its items are encoded, so they meet the same depth limit as
  // items of an array passed to encodeObject().
  ++depth_;
  uint64_t uid = storeArray(count, uidOf);
  --depth_;
  setField(key, reference(uid));
}

// A plain value one level down, checked for depth as encodeNode and
// encodeValue would check it.
uint64_t KeyedArchiver::internLeaf(Value value) {
  if (error_) return 0;
  // With depth_ at 511 this refuses. encodeNode() would accept 511, raise it to 512, and
  // encodeValue() would then refuse.
  if (depth_ + 1 >= kMaxDepth) {
    failWithError(invalidValue("object graph nested too deeply"));
    return 0;
  }
  return intern(std::move(value));
}

// Scalars and bytes are stored in the field itself and take no entry in the object table.
void KeyedArchiver::encodeBool(bool value, std::string_view key) { setField(key, Value(value)); }
void KeyedArchiver::encodeInt64(int64_t value, std::string_view key) { setField(key, Value(value)); }
void KeyedArchiver::encodeDouble(double value, std::string_view key) { setField(key, Value(value)); }
void KeyedArchiver::encodeBytes(const Data& bytes, std::string_view key) { setField(key, Value(bytes)); }

uint64_t KeyedArchiver::append(Value value) {
  objects_.push_back(std::move(value));
  return objects_.size() - 1;
}

// Gives the uid of an equal value stored earlier, or stores this one. Integers from 0 to 4095 have
// a direct lookup table, which spares the hashing when the same number recurs.
uint64_t KeyedArchiver::intern(Value value) {
  constexpr int64_t kSmallIntegers = 4096;
  // The kind must be Int: the table is indexed by the number alone, so a value of another kind
  // with the same number would otherwise be merged with it.
  const bool small = value.isInteger() && value.numberKind() == Value::NumberKind::Int && !value.isUnsigned() &&
                     value.integerValue() >= 0 && value.integerValue() < kSmallIntegers;
  if (small) {
    if (smallIntegers_.empty()) smallIntegers_.assign(kSmallIntegers, 0);
    uint64_t& known = smallIntegers_[size_t(value.integerValue())];
    // 0 can mark a number not seen yet, because slot 0 is taken by "$null" and no integer can have
    // that uid.
    if (known == 0) known = internHashed(std::move(value));
    return known;
  }
  return internHashed(std::move(value));
}

uint64_t KeyedArchiver::internHashed(Value value) {
  size_t hash = fingerprint(value);
  auto [first, last] = interned_.equal_range(hash);
  // Different values can share a hash, so each candidate is compared in full. The map holds uids
  // rather than pointers because objects_ moves its elements as it grows.
  for (auto it = first; it != last; ++it)
    if (sameValue(objects_[it->second], value)) return it->second;
  uint64_t uid = append(std::move(value));
  interned_.emplace(hash, uid);
  return uid;
}

uint64_t KeyedArchiver::classReference(const std::string& name, const std::vector<std::string>& lineage) {
  // Classes are told apart by name alone: the lineage given with the first object of a name is the
  // one written for all of them.
  if (auto it = classes_.find(name); it != classes_.end()) return it->second;
  Array names;
  for (const auto& n : lineage) names.emplace_back(n);
  uint64_t uid = append(Value(Dictionary{{"$classes", Value(std::move(names))}, {"$classname", Value(name)}}));
  classes_.emplace(name, uid);
  return uid;
}

uint64_t KeyedArchiver::finishContainer(const char* className, Dictionary fields) {
  // The class is part of what is compared, so containers with the same fields but different
  // classes stay separate entries.
  fields.set("$class", reference(classReference(className, KeyedArchiveRegistry::shared().lineage(className))));
  return intern(Value(std::move(fields)));
}

// Collections are stored after their members, so that an equal one stored
// before is found by what it holds.
uint64_t KeyedArchiver::storeArray(size_t count, const std::function<uint64_t(size_t)>& item) {
  property_list_form::UidArrayPacker refs(count);
  // An error ends the loop early and leaves the array short, which does no harm since
  // encodedData() then produces no archive.
  for (size_t i = 0; i < count && !error_; ++i) refs.add(item(i));
  Dictionary fields;
  fields.set("NS.objects", refs.take());
  // Equal members were interned to equal uids, so two arrays of [1,2] have identical fields here
  // and end up as one entry.
  return finishContainer("NSArray", std::move(fields));
}

uint64_t KeyedArchiver::encodeDictionary(const std::vector<std::string>& keys,
                                         const std::function<uint64_t(size_t)>& item) {
  std::vector<uint64_t> keyRefs, objectRefs;
  keyRefs.reserve(keys.size());
  objectRefs.reserve(keys.size());
  // All keys are encoded before the first value. The two lists run in parallel: entry i of NS.keys
  // names entry i of NS.objects.
  for (const auto& key : keys) keyRefs.push_back(encodeValue(Value(key)));
  for (size_t i = 0; i < keys.size() && !error_; ++i) objectRefs.push_back(item(i));
  Dictionary fields;
  fields.set("NS.keys", property_list_form::uidArray(keyRefs));
  fields.set("NS.objects", property_list_form::uidArray(objectRefs));
  return finishContainer("NSDictionary", std::move(fields));
}

uint64_t KeyedArchiver::encodeNode(const KeyedArchiveObject& object) {
  // Nil needs no entry of its own; uid 0 already refers to "$null".
  if (error_ || object.isNil()) return 0;
  if (depth_ >= kMaxDepth) {
    failWithError(invalidValue("object graph nested too deeply"));
    return 0;
  }
  ++depth_;
  uint64_t uid = 0;
  if (const Value* v = object.value()) {
    uid = encodeValue(*v);
  } else if (auto coding = object.object()) {
    uid = encodeCodingObject(coding);
  } else if (const void* collection = object.mixedArray() ? static_cast<const void*>(object.mixedArray())
                                                             : object.mixedDictionary()) {
    if (auto it = encodedCollections_.find(collection); it != encodedCollections_.end()) {
      uid = it->second;
    } else {
      uid = encodeCollection(object);
      encodedCollections_.emplace(collection, uid);
      // Keeps the vector alive as long as the archiver, so that its address cannot be reused by
      // another collection and mistaken for this one.
      retained_.push_back(object);
    }
  }
  --depth_;
  return uid;
}

uint64_t KeyedArchiver::encodeCollection(const KeyedArchiveObject& object) {
  if (const auto* items = object.mixedArray()) {
    return storeArray(items->size(), [&](size_t i) {
      if ((*items)[i].isNil()) failWithError(invalidValue("nil inside an array"));
      return encodeNode((*items)[i]);
    });
  }
  const auto& entries = *object.mixedDictionary();
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(e.first);
  return encodeDictionary(keys, [&](size_t i) {
    // As in arrays, nil is refused as a member, although it is accepted as a field of an object.
    if (entries[i].second.isNil()) failWithError(invalidValue("nil inside a dictionary"));
    return encodeNode(entries[i].second);
  });
}

uint64_t KeyedArchiver::encodeValue(const Value& value) {
  if (error_) return 0;
  if (depth_ >= kMaxDepth) {
    failWithError(invalidValue("object graph nested too deeply"));
    return 0;
  }
  switch (value.type()) {
    // A null inside a collection is an object holding only its class, so all nulls share one
    // entry. It is distinct from nil, which is uid 0.
    case Value::Type::Null: return finishContainer("NSNull", Dictionary{});
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Data:
    // These become entries as they are, without a class dictionary around them.
    case Value::Type::String: return intern(value);
    case Value::Type::Date:
      return finishContainer("NSDate", Dictionary{{"NS.time", Value(value.asDate()->timeIntervalSinceReferenceDate())}});
    case Value::Type::Array: {
      const Array& items = *value.asArray();
      // Only containers raise the depth, each by one while its members are encoded.
      ++depth_;
      uint64_t uid = storeArray(items.size(), [&](size_t i) { return encodeValue(items[i]); });
      --depth_;
      return uid;
    }
    case Value::Type::Dictionary: {
      const Dictionary& dict = *value.asDictionary();
      ++depth_;
      const auto keys = dict.keys();
      // The keys come from this same dictionary, so each lookup finds its entry.
      uint64_t uid = encodeDictionary(keys, [&](size_t i) { return encodeValue(*dict.find(keys[i])); });
      --depth_;
      return uid;
    }
  }
  return 0;
}

uint64_t KeyedArchiver::encodeCodingObject(const std::shared_ptr<Coding>& object) {
  const Coding* key = object.get();
  // An object reached by several paths is encoded once. Two separate objects with equal state
  // still get an entry each, as only the address is compared.
  if (auto it = encoded_.find(key); it != encoded_.end()) return it->second;
  std::string name = object->className();
  if (requiresSecureCoding_ && !object->supportsSecureCoding()) {
    failWithError(invalidValue("This coder requires that archived classes support secure coding. Class '" + name +
                               "' does not."));
    return 0;
  }
  // An object is entered in encoded_ only when it is complete, so meeting it earlier means a
  // cycle: with A holding B and B holding A, the second visit to A ends here.
  if (inProgress_.count(key)) {
    failWithError(invalidValue("object of class '" + name + "' refers back to itself"));
    return 0;
  }
  // Reserves the object's place ahead of its members. The slot is kept as an index because
  // encoding the members grows objects_ and may move its elements.
  uint64_t slot = append(Value());
  inProgress_.insert(key);
  Dictionary fields;
  // Directs the setField() calls made by encodeWithCoder() into this local dictionary. Nested
  // objects push their own frame and pop it before returning, so the outer object's later fields
  // land here again.
  frames_.push_back(&fields);
  object->encodeWithCoder(*this);
  frames_.pop_back();
  inProgress_.erase(key);
  std::vector<std::string> lineage{name};
  for (auto& n : object->superclassNames()) lineage.push_back(std::move(n));
  // "$class" comes first, then the fields in the order they were written. A caller's key "$class"
  // was stored as "$$class", so it cannot replace this one.
  Dictionary stored{{"$class", reference(classReference(name, lineage))}};
  for (auto& [k, v] : fields) stored.set(k, v);
  objects_[slot] = Value(std::move(stored));
  encoded_.emplace(key, slot);
  // Holds the object so that its address, the key in encoded_, stays unique while the archiver
  // lives, even for objects created only for the encoding.
  retained_.emplace_back(object);
  return slot;
}

std::optional<Data> KeyedArchiver::encodedData(Error* error) {
  if (error_) {
    setError(error, *error_);
    return std::nullopt;
  }
  if (finished_) {
    setError(error, invalidValue("the archive was already finished"));
    return std::nullopt;
  }
  // Set one by one: an initializer list would copy every object.
  Dictionary fields;
  fields.set("$version", Value(100000));
  fields.set("$archiver", Value("NSKeyedArchiver"));
  fields.set("$top", Value(std::move(top_)));
  fields.set("$objects", Value(std::move(objects_)));
  Value archive(std::move(fields));
  // Set before writing: top_ and objects_ are already moved out, so a second call must be refused
  // even if the writing fails.
  finished_ = true;
  return dataFromPropertyList(archive, PropertyListFormat::Binary, error, {.uidDictionaries = true});
}

}  // namespace ns
