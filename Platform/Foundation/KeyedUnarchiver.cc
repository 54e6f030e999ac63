/*
 * Turns a keyed archive back into objects by parsing the property list once and then following
 * UIDs into "$objects" on demand. A keyed call looks its name up in the innermost frame, which is
 * "$top" until a coding object is being decoded. From there decodeUid checks the class, reuses an
 * object already decoded, and otherwise builds it in decodeBuiltIn or through the registered
 * class, whose decode function calls back into the same keyed calls. The whole recursion shares
 * one byte budget, a stack of allowed-class lists and the set of objects in progress. The first
 * failure stays in error_ and later decoding returns empty results, so callers must check error_
 * before using what they got.
 */
#include "Platform/Foundation/KeyedUnarchiver.h"

#include <cmath>
#include <limits>

#include "Platform/Foundation/KeyedArchiveRegistry.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/PropertyListForm.h"
#include "Platform/Foundation/PropertyListLibplistReader.h"
#include "Platform/Foundation/PropertyListShape.h"

namespace ns {
namespace {

// Bounds the recursion, and so the stack an archive can use. Only objects that pass enter() count:
// 512 may be open at once and the next one inside them fails. Strings, numbers and data stored as
// themselves return before that point.
constexpr int kMaxDepth = 512;
constexpr const char* kRootKey = "root";

// The localized text is the same for every corruption; what actually went wrong goes under
// "NSDebugDescription" only.
Error corrupt(const std::string& debugDescription) {
  return Error(kCocoaErrorDomain, kCoderReadCorruptError,
               Dictionary{{kLocalizedDescriptionKey,
                           Value("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                          {"NSDebugDescription", Value(debugDescription)}});
}

// Doubles a leading "$" so that a caller's key cannot meet the archive's own fields: "$class" is
// looked up as "$$class", while "name" stays as it is.
std::string escapedKey(std::string_view key) {
  std::string out;
  if (!key.empty() && key[0] == '$') out += '$';
  out += key;
  return out;
}

std::optional<uint64_t> uidOf(const Value& v) { return property_list_form::uid(v); }

// Formats the list for error messages: NSString and NSData give "{(NSString, NSData)}", an empty
// list "{()}".
std::string describe(const KeyedUnarchiver::ClassNames& classes) {
  std::string out = "{(";
  for (size_t i = 0; i < classes.size(); ++i) out += (i ? ", " : "") + classes[i];
  return out + ")}";
}

// decodeBuiltIn treats a name accepted here that is not one of the two arrays as a dictionary, so
// a new collection name needs a branch there as well.
bool isBuiltInCollection(const std::string& name) {
  return name == "NSArray" || name == "NSMutableArray" || name == "NSDictionary" || name == "NSMutableDictionary";
}

// What a copy of a plain leaf takes, counted as property lists count it:
// its place, and a string's or data's bytes.
uint64_t leafCopyBytes(const Value& value) {
  if (const std::string* s = value.asString()) return property_list_shape::kNodeBytes + s->size();
  if (const Data* d = value.asData()) return property_list_shape::kNodeBytes + d->size();
  return property_list_shape::kNodeBytes;
}

}  // namespace

std::unique_ptr<KeyedUnarchiver> KeyedUnarchiver::forReadingFromData(const Data& data, Error* error) {
  Error parseError;
  // Archives hold note texts, up to a note's bound: their budget grows with
  // them.
  const uint64_t mostBytes = property_list_shape::expansionLimit(data.size());
  // The same limit bounds the parse here and, as mostBytes_, the copies made while decoding. With
  // packUidArrays, reference lists may come back packed instead of as arrays, so code that walks
  // them has to go through forEachReference and referenceCount.
  auto plist = property_list_libplist::readWithin(data, PropertyListReadOptions{.packUidArrays = true}, mostBytes,
                                                 &parseError);
  if (!plist) {
    setError(error, corrupt("not a property list: " + parseError.localizedDescription()));
    return nullptr;
  }
  const Value* archiver = plist->find("$archiver");
  const Value* version = plist->find("$version");
  const Value* objects = plist->find("$objects");
  const Value* top = plist->find("$top");
  // "$objects" must have at least one entry because UID 0 stands for nil. "$version" only has to
  // be an integer; its value is not compared.
  if (!archiver || !archiver->isString() || *archiver->asString() != "NSKeyedArchiver" || !version ||
      !version->isInteger() || !objects || !objects->isArray() || objects->asArray()->empty() || !top ||
      !top->isDictionary()) {
    setError(error, corrupt("incomprehensible archive"));
    return nullptr;
  }
  std::unique_ptr<KeyedUnarchiver> unarchiver(new KeyedUnarchiver());
  // The list is moved into the unarchiver before objects_ and top_ are looked up again, since both
  // point into archive_ and must refer to its final place. The local pointers found above are not
  // used past this line.
  unarchiver->archive_ = std::move(*plist);
  unarchiver->objects_ = unarchiver->archive_.find("$objects")->asArray();
  unarchiver->top_ = unarchiver->archive_.find("$top")->asDictionary();
  // The bottom frame is "$top", so keyed calls made outside any object read the root entries.
  unarchiver->frames_.push_back(unarchiver->top_);
  unarchiver->mostBytes_ = mostBytes;
  return unarchiver;
}

KeyedArchiveObject KeyedUnarchiver::unarchivedObjectOfClasses(const ClassNames& classes, const Data& data,
                                                              Error* error) {
  auto unarchiver = forReadingFromData(data, error);
  if (!unarchiver) return {};
  // An absent key and a nil root both decode to an empty result without an error, so absence has
  // to be found beforehand to be reported as value not found.
  if (!unarchiver->containsValueForKey(kRootKey)) {
    setError(error, Error(kCocoaErrorDomain, kCoderValueNotFoundError,
                          Dictionary{{"NSDebugDescription", Value("no value for key 'root'")}}));
    return {};
  }
  KeyedArchiveObject root = unarchiver->decodeObjectOfClasses(classes, kRootKey);
  // decodeObjectOfClasses reports failure only through error_; an empty root by itself may be a
  // legitimate nil.
  if (unarchiver->error_) {
    setError(error, *unarchiver->error_);
    return {};
  }
  return root;
}

KeyedArchiveObject KeyedUnarchiver::unarchivedObjectOfClass(const std::string& className, const Data& data,
                                                            Error* error) {
  return unarchivedObjectOfClasses({className}, data, error);
}

KeyedArchiveObject KeyedUnarchiver::unarchiveObjectWithData(const Data& data, Error* error) {
  auto unarchiver = forReadingFromData(data, error);
  if (!unarchiver) return {};
  // No allowed classes are given here, and decodeObject fails without them while secure coding is
  // required.
  unarchiver->setRequiresSecureCoding(false);
  KeyedArchiveObject root = unarchiver->decodeObject(kRootKey);
  if (unarchiver->error_) {
    setError(error, *unarchiver->error_);
    return {};
  }
  return root;
}

// Keeps the first error, because those that follow are often only consequences of it.
void KeyedUnarchiver::failWithError(Error error) {
  if (!error_) error_ = std::move(error);
}

void KeyedUnarchiver::fail(const std::string& debugDescription) { failWithError(corrupt(debugDescription)); }

// Charges `bytes` to the budget, or fails and leaves the count as it was. Comparing with what
// remains avoids an overflow that adding first could cause; the subtraction cannot wrap because
// bytesTaken_ stays at or below mostBytes_. With a limit of 100 and 90 taken, 10 passes and 11
// fails.
bool KeyedUnarchiver::take(uint64_t bytes) {
  if (bytes <= mostBytes_ - bytesTaken_) {
    bytesTaken_ += bytes;
    return true;
  }
  fail("archive expands past what its size allows once shared values are copied");
  return false;
}

const Value* KeyedUnarchiver::field(std::string_view key) const {
  if (frames_.empty()) return nullptr;
  return frames_.back()->find(escapedKey(key));
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return field(key) != nullptr; }

KeyedArchiveObject KeyedUnarchiver::decodeObjectOfClasses(const ClassNames& classes, std::string_view key) {
  if (error_) return {};
  const Value* ref = field(key);
  if (!ref) return {};
  // Pushed so that a decodeObject call made inside a class's decode function inherits this list.
  // Only the pointer is kept, so `classes` has to outlive the call and the entry must be popped
  // before returning.
  allowed_.push_back(&classes);
  KeyedArchiveObject out = decodeReference(*ref, &classes, key);
  allowed_.pop_back();
  return out;
}

KeyedArchiveObject KeyedUnarchiver::decodeObject(std::string_view key) {
  if (error_) return {};
  const Value* ref = field(key);
  if (!ref) return {};
  const ClassNames* allowed = allowed_.empty() ? nullptr : allowed_.back();
  // With secure coding on, a call without a list is legal only inside a decode that supplied one.
  if (requiresSecureCoding_ && !allowed) {
    fail("secure decoding of key '" + std::string(key) + "' needs the allowed classes");
    return {};
  }
  return decodeReference(*ref, allowed, key);
}

// Gives nullopt for an absent key and a nil reference as well as for a failure; only error_ tells
// them apart.
std::optional<std::string> KeyedUnarchiver::decodeString(std::string_view key) {
  KeyedArchiveObject o = decodeObjectOfClass("NSString", key);
  const Value* v = o.value();
  if (v && v->isString()) return *v->asString();
  return std::nullopt;
}

std::optional<Data> KeyedUnarchiver::decodeData(std::string_view key) {
  KeyedArchiveObject o = decodeObjectOfClass("NSData", key);
  const Value* v = o.value();
  if (v && v->isData()) return *v->asData();
  return std::nullopt;
}

std::optional<Date> KeyedUnarchiver::decodeDate(std::string_view key) {
  KeyedArchiveObject o = decodeObjectOfClass("NSDate", key);
  const Value* v = o.value();
  if (v && v->isDate()) return *v->asDate();
  return std::nullopt;
}

// Returns null without an error when the key is absent, which the callers turn into 0 or false. A
// value that is present but not a number fails the archive.
const Value* KeyedUnarchiver::numberField(std::string_view key) {
  if (error_) return nullptr;
  const Value* v = field(key);
  if (!v) return nullptr;
  // A number stored as an object of its own is accepted too.
  if (auto uid = uidOf(*v)) v = *uid < objects_->size() ? &(*objects_)[*uid] : nullptr;
  if (!v || !v->isNumber()) {
    fail("value for key '" + std::string(key) + "' is not a number");
    return nullptr;
  }
  return v;
}

bool KeyedUnarchiver::decodeBool(std::string_view key) {
  const Value* v = numberField(key);
  return v && v->boolValue();
}

int64_t KeyedUnarchiver::decodeInt64(std::string_view key) {
  const Value* v = numberField(key);
  if (!v) return 0;
  if (v->isReal()) {
    double d = v->doubleValue();
    // Casting a real outside the range would be undefined. The bounds are -2^63, which a double
    // holds exactly and which is accepted, and 2^63, one past the largest int64_t, which is
    // refused; hence "<" on one side and ">=" on the other. Infinities and NaN are refused first.
    if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
      fail("value for key '" + std::string(key) + "' does not fit a 64-bit integer");
      return 0;
    }
  }
  return v->integerValue();
}

int32_t KeyedUnarchiver::decodeInt32(std::string_view key) {
  int64_t v = decodeInt64(key);
  // 2147483647 passes and 2147483648 fails. After a failure in decodeInt64 the value is 0, which
  // passes this test and is returned.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    fail("value for key '" + std::string(key) + "' does not fit a 32-bit integer");
    return 0;
  }
  return int32_t(v);
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
  const Value* v = numberField(key);
  return v ? v->doubleValue() : 0;
}

// Reads bytes stored in place, the counterpart of encodeBytes. A UID reference is refused here;
// data stored as an object of its own is read by decodeData.
std::optional<Data> KeyedUnarchiver::decodeBytes(std::string_view key) {
  if (error_) return std::nullopt;
  const Value* v = field(key);
  if (!v) return std::nullopt;
  if (!v->isData()) {
    fail("value for key '" + std::string(key) + "' is not bytes");
    return std::nullopt;
  }
  return *v->asData();
}

KeyedArchiveObject KeyedUnarchiver::decodeReference(const Value& reference, const ClassNames* allowed,
                                                    std::string_view key) {
  auto uid = uidOf(reference);
  if (!uid) {
    fail("value for key '" + std::string(key) + "' is not an object reference");
    return {};
  }
  return decodeUid(*uid, allowed, key);
}

std::optional<std::string> KeyedUnarchiver::classForClassName(const std::string& archivedName) const {
  auto it = classSubstitutions_.find(archivedName);
  if (it == classSubstitutions_.end()) return std::nullopt;
  return it->second;
}

// Follows "$class" to its entry in "$objects" and takes "$classname" from there, giving nullopt if
// a step is missing or malformed. A substitution is applied once, not chained, and before the
// allowed check, so lists and the registry are matched against the substituted name. The
// "$classes" lineage is not consulted.
std::optional<std::string> KeyedUnarchiver::classOfFields(const Dictionary& fields) const {
  const Value* classRef = fields.find("$class");
  auto classUid = classRef ? uidOf(*classRef) : std::nullopt;
  const Value* cls = classUid && *classUid < objects_->size() ? &(*objects_)[*classUid] : nullptr;
  const Value* name = cls ? cls->find("$classname") : nullptr;
  if (!name || !name->isString()) return std::nullopt;
  return classForClassName(*name->asString()).value_or(*name->asString());
}

// Passes without a check when secure coding is off or no list applies. It has to run before the
// object is decoded, so that a refused class's decode function does not get to run.
bool KeyedUnarchiver::classAllowed(const std::string& className, const ClassNames* allowed, std::string_view key) {
  if (!requiresSecureCoding_ || !allowed || KeyedArchiveRegistry::shared().isAllowed(className, *allowed)) return true;
  fail("value for key '" + std::string(key) + "' was of unexpected class '" + className +
       "'. Allowed classes are '" + describe(*allowed) + "'.");
  return false;
}

// Opens an object for decoding. On failure nothing has been recorded, so leave() must be called
// only after this returned true. An array with UID 5 that lists 5 among its members is caught
// here: it is still in progress and not yet in decoded_ when the member is reached.
bool KeyedUnarchiver::enter(uint64_t uid, const std::string& className) {
  if (inProgress_.count(uid)) {
    fail("object " + std::to_string(uid) + " of class '" + className + "' refers back to itself");
    return false;
  }
  if (depth_ >= kMaxDepth) {
    fail("archive nested too deeply");
    return false;
  }
  inProgress_.insert(uid);
  ++depth_;
  return true;
}

void KeyedUnarchiver::leave(uint64_t uid) {
  --depth_;
  inProgress_.erase(uid);
}

// Decodes a member of a collection, where nil is an error: UID 0 is fine as a keyed value but not
// inside "NS.objects" or "NS.keys".
KeyedArchiveObject KeyedUnarchiver::decodeMember(uint64_t uid, const ClassNames* allowed, std::string_view key) {
  KeyedArchiveObject item = decodeUid(uid, allowed, key);
  if (!error_ && item.isNil()) fail("'" + std::string(key) + "' holds nil");
  return error_ ? KeyedArchiveObject() : item;
}

KeyedArchiveObject KeyedUnarchiver::decodeUid(uint64_t uid, const ClassNames* allowed, std::string_view key) {
  // UID 0 is nil: an empty result without an error.
  if (error_ || uid == 0) return {};
  if (uid >= objects_->size()) {
    fail("reference " + std::to_string(uid) + " for key '" + std::string(key) + "' is outside the archive");
    return {};
  }
  const Value& raw = (*objects_)[uid];
  const Dictionary* fields = nullptr;
  std::string className;
  switch (raw.type()) {
    case Value::Type::String: className = "NSString"; break;
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: className = "NSNumber"; break;
    case Value::Type::Data: className = "NSData"; break;
    case Value::Type::Dictionary: {
      fields = raw.asDictionary();
      auto name = classOfFields(*fields);
      if (!name) {
        fail("object " + std::to_string(uid) + " has no valid class");
        return {};
      }
      className = std::move(*name);
      break;
    }
    default:
      fail("object " + std::to_string(uid) + " for key '" + std::string(key) + "' is not an object");
      return {};
  }

  // Comes before the lookup in decoded_, so an object decoded earlier under one list is still
  // checked against the list of this reference.
  if (!classAllowed(className, allowed, key)) return {};
  if (!fields) {
    // Leaves are not cached, so each reference pays again: a 1000-byte string referred to three
    // times takes three times kNodeBytes + 1000.
    if (!take(leafCopyBytes(raw))) return {};
    return KeyedArchiveObject(raw);
  }
  if (auto it = decoded_.find(uid); it != decoded_.end()) {
    // A coding object has copyBytes 0, so handing it out again costs nothing.
    if (!take(it->second.copyBytes)) return {};
    return it->second.object;
  }
  if (!enter(uid, className)) return {};
  // Noted before decoding so that the difference afterwards covers everything taken on this
  // object's behalf, members included.
  const uint64_t takenBefore = bytesTaken_;
  auto& registry = KeyedArchiveRegistry::shared();
  bool handled = false;
  // Built-in names are tried first, so a class registered under one of them is not consulted.
  KeyedArchiveObject out = decodeBuiltIn(className, *fields, allowed, &handled);
  if (!handled) {
    auto cls = registry.find(className);
    if (!cls || !cls->decode) {
      fail("cannot decode object of class (" + className + ") for key (" + std::string(key) +
           "); the class may be defined in source code or a library that is not linked");
    } else if (requiresSecureCoding_ && !cls->supportsSecureCoding) {
      fail("class '" + className + "' does not support secure coding");
    } else {
      // While the class decodes itself, keyed calls must read its own fields; the pop gives the
      // enclosing object its frame back. The result is kept only if nothing inside it failed.
      frames_.push_back(fields);
      std::shared_ptr<Coding> object = cls->decode(*this);
      frames_.pop_back();
      if (!error_) out = KeyedArchiveObject(std::move(object));
    }
  }
  // Done before the error check so that each successful enter() is matched even on failure.
  leave(uid);
  if (error_) return {};
  // A plain value is copied wherever it is handed out again, taking what
  // making it took; an object is shared.
  uint64_t copyBytes = out.value() ? property_list_shape::kNodeBytes + (bytesTaken_ - takenBefore) : 0;
  // Entered only once complete and without error, so decoded_ holds no half-built object.
  decoded_.emplace(uid, Decoded{out, copyBytes});
  return out;
}

// Calls `each` with the UIDs in order until it returns false. False therefore means either a
// failure, recorded in error_, or a stop the callback asked for. In an unpacked list a bad entry
// is noticed only when reached, after the ones before it were handed out.
bool KeyedUnarchiver::forEachReference(const Value* references, std::string_view key,
                                       const std::function<bool(uint64_t)>& each) {
  // A list of UIDs and nothing else is read packed (forReadingFromData).
  if (references)
    if (auto packed = property_list_form::uidArrayItems(*references)) {
      for (size_t i = 0; i < packed->size(); ++i)
        if (!each((*packed)[i])) return false;
      return true;
    }
  if (!references || !references->isArray()) {
    fail("collection without its '" + std::string(key) + "' array");
    return false;
  }
  for (const Value& ref : *references->asArray()) {
    auto uid = uidOf(ref);
    if (!uid) {
      fail("'" + std::string(key) + "' holds something other than an object reference");
      return false;
    }
    if (!each(*uid)) return false;
  }
  return true;
}

// A missing or malformed list counts as 0 rather than failing; forEachReference, called next,
// reports the error.
size_t KeyedUnarchiver::referenceCount(const Value* references) {
  if (!references) return 0;
  if (auto packed = property_list_form::uidArrayItems(*references)) return packed->size();
  return references->isArray() ? references->asArray()->size() : 0;
}

// On failure `out` may hold the members decoded so far, so callers must discard it.
bool KeyedUnarchiver::decodeReferences(const Value* references, const ClassNames* allowed, std::string_view key,
                                       std::vector<KeyedArchiveObject>* out) {
  out->reserve(referenceCount(references));
  return forEachReference(references, key, [&](uint64_t uid) {
    KeyedArchiveObject item = decodeMember(uid, allowed, key);
    if (error_) return false;
    out->push_back(std::move(item));
    return true;
  });
}

// Hands an array's members to `each` one at a time instead of collecting them, so a long array is
// not held whole. `begin` runs once before the first member, with the count, and a failure may
// still follow it. An absent key or nil gives false without an error and without calling `begin`.
// The array itself is not put in decoded_, so asking again decodes it again. frames_ is left
// alone: keyed calls made from `each` still read the enclosing object.
bool KeyedUnarchiver::decodeArrayOfClasses(const ClassNames& classes, std::string_view key,
                                           const std::function<void(size_t)>& begin,
                                           const std::function<bool(const KeyedArchiveObject&)>& each) {
  if (error_) return false;
  const Value* ref = field(key);
  if (!ref) return false;
  auto uid = uidOf(*ref);
  if (uid && *uid == 0) return false;  // nil, as an absent key
  if (!uid || *uid >= objects_->size()) {
    fail("value for key '" + std::string(key) + "' is not an array's reference");
    return false;
  }
  const Dictionary* fields = (*objects_)[*uid].asDictionary();
  std::string className = fields ? classOfFields(*fields).value_or("") : "";
  if (className != "NSArray" && className != "NSMutableArray") {
    fail("value for key '" + std::string(key) + "' is not an array");
    return false;
  }
  // The array's own class is checked against the same list as its members. enter() comes last in
  // the condition, so a return from here needs no leave().
  if (!classAllowed(className, &classes, key) || !enter(*uid, className)) return false;
  const Value* references = fields->find("NS.objects");
  begin(referenceCount(references));
  allowed_.push_back(&classes);
  bool whole = forEachReference(references, "NS.objects", [&](uint64_t item) {
    KeyedArchiveObject object = decodeMember(item, &classes, "NS.objects");
    return !error_ && each(object);
  });
  allowed_.pop_back();
  leave(*uid);
  // Checks error_ too, since `each` may have caused a failure and still returned true.
  return whole && !error_;
}

// Sets *handled to false only when the name is not built in, which sends decodeUid to the
// registry. A malformed built-in object counts as handled and fails, so it is not looked up there.
KeyedArchiveObject KeyedUnarchiver::decodeBuiltIn(const std::string& className, const Dictionary& fields,
                                                  const ClassNames* allowed, bool* handled) {
  *handled = true;
  if (className == "NSDate") {
    const Value* time = fields.find("NS.time");
    if (!time || !time->isNumber()) {
      fail("date without a time");
      return {};
    }
    return KeyedArchiveObject(Value(Date(time->doubleValue())));
  }
  if (className == "NSNull") return KeyedArchiveObject(Value());
  if (className == "NSString" || className == "NSMutableString") {
    const Value* s = fields.find("NS.string");
    if (!s || !s->isString()) {
      fail("string object without its text");
      return {};
    }
    // Charged before the copy is made, so text beyond the budget is refused without being copied.
    if (!take(leafCopyBytes(*s))) return {};
    return KeyedArchiveObject(*s);
  }
  if (className == "NSData" || className == "NSMutableData") {
    const Value* bytes = fields.find("NS.bytes");
    if (!bytes || !bytes->isData()) {
      fail("data object without its bytes");
      return {};
    }
    if (!take(leafCopyBytes(*bytes))) return {};
    return KeyedArchiveObject(*bytes);
  }
  if (!isBuiltInCollection(className)) {
    *handled = false;
    return {};
  }
  std::vector<KeyedArchiveObject> objects;
  // Values are read before keys because arrays and dictionaries share "NS.objects"; an array is
  // finished on the next line and needs no "NS.keys".
  if (!decodeReferences(fields.find("NS.objects"), allowed, "NS.objects", &objects)) return {};
  if (className == "NSArray" || className == "NSMutableArray") return KeyedArchiveObject::array(std::move(objects));

  std::vector<KeyedArchiveObject> keys;
  if (!decodeReferences(fields.find("NS.keys"), allowed, "NS.keys", &keys)) return {};
  // Keys and values are paired by position, so key 0 belongs to object 0; unequal counts would
  // make the loop below read past the shorter list or drop entries.
  if (keys.size() != objects.size()) {
    fail("dictionary with " + std::to_string(keys.size()) + " keys and " + std::to_string(objects.size()) +
         " objects");
    return {};
  }
  KeyedArchiveObject::Dictionary entries;
  for (size_t i = 0; i < keys.size(); ++i) {
    const Value* k = keys[i].value();
    // Keys passed the same allowed list as the values, but must also be plain strings; a number or
    // a coding object fails the whole dictionary.
    if (!k || !k->isString()) {
      fail("dictionary key that is not a string");
      return {};
    }
    entries.emplace_back(*k->asString(), std::move(objects[i]));
  }
  return KeyedArchiveObject::dictionary(std::move(entries));
}

}  // namespace ns
