/*
 * Implements an ordered dictionary, text-to-number parsing and a tagged value that can nest both
 * arrays and dictionaries. Dictionary keeps its entries in a vector and, past twelve of them, a
 * hash from key to vector position; look-ups go through position(), and a change to the vector has
 * to leave that hash in step. Value owns its containers through pointers, so copying is written
 * out and goes deep, while conversion, comparison and description switch on type(). String values
 * convert by the same three parsing functions that callers can use directly.
 */
#include "Platform/Foundation/Value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ns {

// ---- Dictionary ------------------------------------------------------------

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through set() settles repeated keys: {a:1, b:2, a:3} becomes a=3, b=2, the first place
  // with the last value.
  for (const auto& e : entries) set(e.first, e.second);
}
// The index can be copied as it stands because it holds positions, not pointers into the other
// map's entries.
Dictionary::Dictionary(const Dictionary& other) : entries_(other.entries_), index_(other.index_) {}
Dictionary& Dictionary::operator=(const Dictionary& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_ = other.index_;
  }
  return *this;
}
Dictionary::~Dictionary() = default;

std::optional<size_t> Dictionary::position(std::string_view key) const {
  // An empty index means at most twelve entries, so they are scanned in order. A key held twice is
  // found at its first place.
  if (index_.empty()) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) return i;
    }
    return std::nullopt;
  }
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into the entry vector, so a later insertion or removal may leave it dangling.
const Value* Dictionary::find(std::string_view key) const {
  auto i = position(key);
  return i ? &entries_[*i].second : nullptr;
}

Value* Dictionary::find(std::string_view key) {
  auto i = position(key);
  return i ? &entries_[*i].second : nullptr;
}

void Dictionary::set(std::string key, Value value) {
  // Replacing a value moves no entry and changes no key, so the index needs no update.
  if (auto i = position(key)) {
    entries_[*i].second = std::move(value);
    return;
  }
  appendNew(std::move(key), std::move(value));
}

// Out of line: Value is not complete where Dictionary is declared.
void Dictionary::reserve(size_t count) { entries_.reserve(count); }

void Dictionary::appendNew(std::string key, Value value) {
  // Must come before the entry is added: size() is still the new entry's position, and key has not
  // yet been moved away.
  if (!index_.empty()) index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(value));
  // The thirteenth entry builds the index over everything at once; later additions extend it one
  // key at a time.
  if (index_.empty() && entries_.size() > kIndexedSize) reindex();
}

bool Dictionary::remove(std::string_view key) {
  auto i = position(key);
  if (!i) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*i));
  // Erasing shifts each later entry down by one, which makes their indexed positions wrong. Going
  // from thirteen entries to twelve also drops the index, and look-ups scan again.
  reindex();
  return true;
}

void Dictionary::clear() {
  entries_.clear();
  index_.clear();
}

Value& Dictionary::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  set(std::string(key), Value());
  // The key was absent, so set() has just appended it and the last entry is the new one.
  return entries_.back().second;
}

std::vector<std::string> Dictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

bool Dictionary::operator==(const Dictionary& other) const {
  // With equal sizes and distinct keys, finding each key of this map in the other is enough;
  // nothing has to be checked the other way round.
  if (size() != other.size()) return false;
  for (const auto& [k, v] : entries_) {
    const Value* o = other.find(k);
    if (!o || !(*o == v)) return false;
  }
  return true;
}

void Dictionary::reindex() {
  index_.clear();
  if (entries_.size() <= kIndexedSize) return;
  index_.reserve(entries_.size());
  // emplace() ignores a key already present, so the first position wins, as it does in the scan.
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

// ---- string-to-number rules ------------------------------------------------

namespace {

// The number of leading white-space characters. The cast matters because isspace() is undefined
// for negative char values.
size_t skipSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace

// Reads white space, at most one sign, then digits up to the first other character: " -12ab" gives
// -12, while "abc" and "+-5" give 0.
int64_t integerValueOfString(std::string_view s) {
  size_t i = skipSpace(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Saturate rather than wrap, as the platform does.
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    unsigned digit = unsigned(s[i] - '0');
    // Tests before multiplying, since the product itself could wrap. At 1844674407370955161 a
    // further digit 5 still fits in 64 bits and a 6 does not. The flag stays set, so later digits
    // cannot undo an overflow.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      overflow = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  if (negative) {
    // The negative side reaches one further than the positive, to 9223372036854775808. That
    // magnitude has no positive int64_t to negate, so the minimum is returned directly.
    if (overflow || magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1)
      return std::numeric_limits<int64_t>::min();
    return magnitude == uint64_t(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min()
                                                                           : -int64_t(magnitude);
  }
  if (overflow || magnitude > uint64_t(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  return int64_t(magnitude);
}

double doubleValueOfString(std::string_view s) {
  size_t i = skipSpace(s);
  // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
  std::string rest(s.substr(i));
  if (rest.empty()) return 0;
  // strtod reads the longest valid prefix, and 0 when there is none.
  const char* begin = rest.c_str();
  char* end = nullptr;
  double d = std::strtod(begin, &end);
  if (end == begin) return 0;
  return d;
}

// Skips white space, one sign and all zeros, then judges a single character: "-0012" is true by
// its 1, "000" runs out and is false, and "0.5" is false because it stops at the point.
bool boolValueOfString(std::string_view s) {
  size_t i = skipSpace(s);
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// ---- Value -----------------------------------------------------------------

Value::Value(unsigned long u) : Value(static_cast<unsigned long long>(u)) {}
// Stores the bits as signed and lets the flag tell readers to cast back: 18446744073709551615 is
// held as -1.
Value::Value(unsigned long long u) : storage_(static_cast<int64_t>(u)), isUnsigned_(true) {}

// The owned pointers cannot be copied, so containers are cloned, and their elements come back
// through this constructor. type() is the variant's index, so each std::get matches what is held.
Value::Value(const Value& other) : isFloat_(other.isFloat_), isUnsigned_(other.isUnsigned_) {
  switch (other.type()) {
    case Type::Array:
      storage_ = std::make_unique<Array>(*other.asArray());
      break;
    case Type::Dictionary:
      storage_ = std::make_unique<Dictionary>(*other.asDictionary());
      break;
    case Type::Null: storage_ = Null{}; break;
    case Type::Bool: storage_ = std::get<bool>(other.storage_); break;
    case Type::Integer: storage_ = std::get<int64_t>(other.storage_); break;
    case Type::Real: storage_ = std::get<double>(other.storage_); break;
    case Type::String: storage_ = std::get<std::string>(other.storage_); break;
    case Type::Data: storage_ = std::get<ns::Data>(other.storage_); break;
    case Type::Date: storage_ = std::get<Date>(other.storage_); break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copies before letting go of the old contents, because other may lie inside this very value,
    // as when an array is replaced by its own first element.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value::~Value() = default;

Value::NumberKind Value::numberKind() const {
  switch (type()) {
    case Type::Bool: return NumberKind::Bool;
    case Type::Integer: return isUnsigned_ ? NumberKind::UInt : NumberKind::Int;
    // A float is stored widened to double, so only the flag remembers what it was.
    case Type::Real: return isFloat_ ? NumberKind::Float : NumberKind::Double;
    default: return NumberKind::None;
  }
}

// The array stays owned by this value; the caller only borrows it.
const Array* Value::asArray() const {
  auto p = std::get_if<std::unique_ptr<Array>>(&storage_);
  return p ? p->get() : nullptr;
}
Array* Value::asArray() {
  auto p = std::get_if<std::unique_ptr<Array>>(&storage_);
  return p ? p->get() : nullptr;
}
const Dictionary* Value::asDictionary() const {
  auto p = std::get_if<std::unique_ptr<Dictionary>>(&storage_);
  return p ? p->get() : nullptr;
}
Dictionary* Value::asDictionary() {
  auto p = std::get_if<std::unique_ptr<Dictionary>>(&storage_);
  return p ? p->get() : nullptr;
}

bool Value::boolValue() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(storage_);
    case Type::Integer: return std::get<int64_t>(storage_) != 0;
    // NaN is unequal to zero and therefore counts as true.
    case Type::Real: return std::get<double>(storage_) != 0;
    case Type::String: return boolValueOfString(std::get<std::string>(storage_));
    default: return false;
  }
}

int64_t Value::integerValue() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(storage_) ? 1 : 0;
    case Type::Integer: return std::get<int64_t>(storage_);
    case Type::Real: {
      double d = std::get<double>(storage_);
      // NaN fails both range tests below, and casting it or an out-of-range double is undefined.
      // The literal reads as 2^63, one more than the largest int64_t, hence >=. What remains is
      // cut towards zero: -2.9 gives -2.
      if (std::isnan(d)) return 0;
      if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
      if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    case Type::String: return integerValueOfString(std::get<std::string>(storage_));
    default: return 0;
  }
}

uint64_t Value::unsignedValue() const {
  // An integer hands back its bits, so -1 gives 18446744073709551615. Other kinds pass through the
  // signed conversion, and a large real stops at 9223372036854775807.
  if (type() == Type::Integer) return static_cast<uint64_t>(std::get<int64_t>(storage_));
  return static_cast<uint64_t>(integerValue());
}

double Value::doubleValue() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(storage_) ? 1 : 0;
    case Type::Integer:
      return isUnsigned_ ? double(uint64_t(std::get<int64_t>(storage_))) : double(std::get<int64_t>(storage_));
    case Type::Real: return std::get<double>(storage_);
    case Type::String: return doubleValueOfString(std::get<std::string>(storage_));
    default: return 0;
  }
}

namespace {

// NaN and the infinities are named first. A finite number is tried with more and more digits until
// it reads back equal: 0.1 needs one, a third needs sixteen. Seventeen suffice for any double.
std::string formatReal(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Prefer the shortest text that reads back to the same double.
  for (int precision = 1; precision <= 17; ++precision) {
    char shorter[40];
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
    if (std::strtod(shorter, nullptr) == d) return shorter;
  }
  return buf;
}

}  // namespace

std::string Value::stringValue() const {
  switch (type()) {
    case Type::String: return std::get<std::string>(storage_);
    case Type::Bool: return std::get<bool>(storage_) ? "1" : "0";
    case Type::Integer:
      return isUnsigned_ ? std::to_string(uint64_t(std::get<int64_t>(storage_)))
                         : std::to_string(std::get<int64_t>(storage_));
    case Type::Real: return formatReal(std::get<double>(storage_));
    default: return {};
  }
}

const Value* Value::find(std::string_view key) const {
  const Dictionary* d = asDictionary();
  return d ? d->find(key) : nullptr;
}

bool Value::operator==(const Value& other) const {
  if (isNumber() && other.isNumber()) {
    // One real turns both sides into doubles, so an integer beyond 2^53 is compared after
    // rounding: 9007199254740993 equals 9007199254740992.0.
    if (isReal() || other.isReal()) return doubleValue() == other.doubleValue();
    if (isUnsigned_ != other.isUnsigned_) {
      // Differ only when one side is out of the other's range.
      int64_t a = std::holds_alternative<bool>(storage_) ? integerValue() : std::get<int64_t>(storage_);
      int64_t b = std::holds_alternative<bool>(other.storage_) ? other.integerValue()
                                                                : std::get<int64_t>(other.storage_);
      if (a != b) return false;
      // Equal bits mean equal values only without the top bit: 5 matches unsigned 5, but -1 does
      // not match 18446744073709551615.
      return a >= 0;
    }
    return integerValue() == other.integerValue();
  }
  if (type() != other.type()) return false;
  switch (type()) {
    case Type::Null: return true;
    case Type::String: return *asString() == *other.asString();
    case Type::Data: return *asData() == *other.asData();
    case Type::Date: return *asDate() == *other.asDate();
    case Type::Array: return *asArray() == *other.asArray();
    case Type::Dictionary: return *asDictionary() == *other.asDictionary();
    default: return false;
  }
}

std::string Value::description() const {
  switch (type()) {
    case Type::Null: return "<null>";
    case Type::Bool:
    case Type::Integer:
    case Type::Real:
    case Type::String: return stringValue();
    case Type::Data: {
      static const char* hex = "0123456789abcdef";
      std::string out = "{length = " + std::to_string(asData()->size()) + ", bytes = 0x";
      size_t n = 0;
      for (uint8_t b : *asData()) {
        // Only the first 32 bytes are shown. The 33rd becomes "...", so data of exactly 32 bytes
        // has no dots.
        if (n++ == 32) {
          out += "...";
          break;
        }
        out += hex[b >> 4];
        out += hex[b & 15];
      }
      return out + "}";
    }
    case Type::Date: return asDate()->description();
    case Type::Array: {
      std::string out = "(";
      bool first = true;
      for (const auto& v : *asArray()) {
        out += first ? "" : ", ";
        // Nested values describe themselves in turn. Strings get no quotes, so [1, "a"] reads "(1,
        // a)" and the text cannot be parsed back reliably.
        out += v.description();
        first = false;
      }
      return out + ")";
    }
    case Type::Dictionary: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : *asDictionary()) {
        out += first ? "" : "; ";
        out += k + " = " + v.description();
        first = false;
      }
      return out + "}";
    }
  }
  return {};
}

}  // namespace ns
