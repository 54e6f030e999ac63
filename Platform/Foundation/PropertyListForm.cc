/*
 * Tests whether a value tree can be written, and turns dates and UIDs into the compact forms the
 * writers use. The tree test recurses through arrays and dictionaries, asking the leaf and key
 * checks at each step, and stops at the first refusal. Packed UID arrays keep their item width in
 * the first byte, which both the packer and the reader go by, so no width is stored elsewhere.
 */
#include "Platform/Foundation/PropertyListForm.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Foundation/PropertyList.h"

namespace ns::property_list_form {

std::optional<std::string> leafProblem(const Value& value, PropertyListFormat format) {
  switch (value.type()) {
    case Value::Type::Null: return "null has no property-list form";
    case Value::Type::String:
      // Binary lists count a string's characters; XML has no way to spell a NUL.
      if (format == PropertyListFormat::XML && value.asString()->find('\0') != std::string::npos)
        return "string with a NUL character";
      return std::nullopt;
    case Value::Type::Date: {
      double t = value.asDate()->timeIntervalSinceReferenceDate();
      if (!std::isfinite(t)) return "date is not finite";
      // Asking dateParts itself keeps this range the same as that of the conversion.
      if (format == PropertyListFormat::XML && !dateParts(*value.asDate()))
        return "date out of range: " + value.asDate()->description();
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::optional<std::string> keyProblem(std::string_view key) {
  if (key.find('\0') != std::string_view::npos) return "key with a NUL character";
  return std::nullopt;
}

namespace {

// The top value is at depth 0, so one at kMaxDepth still passes and anything inside it fails.
// Containers get past leafProblem through its default case and are judged by their contents.
bool hasFormAt(const Value& value, PropertyListFormat format, int depth) {
  if (depth > kMaxDepth || leafProblem(value, format)) return false;
  if (const Array* items = value.asArray()) {
    for (const Value& item : *items)
      if (!hasFormAt(item, format, depth + 1)) return false;
  } else if (const Dictionary* dict = value.asDictionary()) {
    for (const auto& [key, item] : *dict)
      if (keyProblem(key) || !hasFormAt(item, format, depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool hasForm(const Value& value, PropertyListFormat format) { return hasFormAt(value, format, 0); }

std::optional<DateParts> dateParts(Date date) {
  double t = date.timeIntervalSinceReferenceDate();
  if (!std::isfinite(t)) return std::nullopt;
  // Rounding down keeps the microseconds from being negative before the reference date: -0.25
  // gives -1 second and 750000 micros.
  double whole = std::floor(t);
  double micros = std::round((t - whole) * 1e6);
  // Rounding can reach a full second: 0.9999997 gives 1000000 micros, carried to 1 second and 0.
  // The range is tested after this carry, and before the casts, which are undefined for doubles
  // that do not fit.
  if (micros >= 1e6) {
    whole += 1;
    micros = 0;
  }
  if (whole < double(std::numeric_limits<int32_t>::min()) || whole > double(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  return DateParts{int32_t(whole), int32_t(micros)};
}

size_t leafHash(std::string_view bytes) {
  constexpr size_t kWhole = 4096, kEnds = 1024;
  std::hash<std::string_view> hash;
  if (bytes.size() <= kWhole) return hash(bytes);
  // For 5000 bytes the middle 2952 are not hashed, so texts differing only there collide.
  return hash(bytes.substr(0, kEnds)) ^ (hash(bytes.substr(bytes.size() - kEnds)) * 31) ^ (bytes.size() * 0x9e3779b97f4a7c15ull);
}

std::optional<uint64_t> uid(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d || d->size() != 1) return std::nullopt;
  const Value* n = d->find(kPropertyListUIDKey);
  if (!n || !n->isInteger() || n->integerValue() < 0) return std::nullopt;
  return uint64_t(n->integerValue());
}

Value uidArray(const std::vector<uint64_t>& uids) {
  UidArrayPacker packer(uids.size());
  for (uint64_t uid : uids) packer.add(uid);
  return packer.take();
}

UidArrayPacker::UidArrayPacker(size_t count) : count_(count) {
  packed_.reserve(1 + count);
  packed_.push_back(1);
}

void UidArrayPacker::add(uint64_t uid) {
  size_t width = packed_[0];
  // The width test comes first because shifting 64 bits by 64 is undefined. With width 1, 300 >> 8
  // is 1, so the width becomes 2 and 300 is stored as 0x2C 0x01.
  if (width < 8 && (uid >> (8 * width)) != 0) {
    // The first UID wider than those before: all take its width from now
    // on (three times at most).
    while (width < 8 && (uid >> (8 * width)) != 0) width *= 2;
    // Reads the old bytes in place, so packed_ may be replaced only after the copy.
    UidArrayItems held(packed_.data() + 1, (packed_.size() - 1) / packed_[0], packed_[0]);
    Data wide;
    wide.reserve(1 + width * std::max(count_, held.size() + 1));
    wide.push_back(uint8_t(width));
    for (size_t i = 0; i < held.size(); ++i)
      for (size_t b = 0; b < width; ++b) wide.push_back(uint8_t(held[i] >> (8 * b)));
    packed_ = std::move(wide);
  }
  for (size_t b = 0; b < width; ++b) packed_.push_back(uint8_t(uid >> (8 * b)));
}

Value UidArrayPacker::take() {
  // Set rather than listed: a list's entries are copied, and these are
  // megabytes for a long note.
  Dictionary array;
  array.set(kPropertyListUIDArrayKey, Value(std::move(packed_)));
  // The next add reads packed_[0], so a width byte must remain after the move.
  packed_ = Data{1};
  return Value(std::move(array));
}

std::optional<UidArrayItems> uidArrayItems(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d || d->size() != 1) return std::nullopt;
  const Value* packed = d->find(kPropertyListUIDArrayKey);
  const Data* bytes = packed ? packed->asData() : nullptr;
  if (!bytes || bytes->empty()) return std::nullopt;
  size_t width = (*bytes)[0];
  // Width 0 must be refused before the remainder divides by it. Five bytes of width 2 hold two
  // UIDs; a lone width byte is an empty array.
  if ((width != 1 && width != 2 && width != 4 && width != 8) || (bytes->size() - 1) % width != 0) return std::nullopt;
  return UidArrayItems(bytes->data() + 1, (bytes->size() - 1) / width, width);
}

}  // namespace ns::property_list_form
