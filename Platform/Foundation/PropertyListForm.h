// What a property list can hold, decided once for both writers (XML through
// libplist, binary by our own writer): null has no form in either, nor a
// key holding a NUL character (the readers refuse one), nor a date that is
// no number, nor nesting deeper than readers take. XML also refuses a
// string holding a NUL (it cannot spell one) and a date outside libplist's
// 32-bit seconds (1933-2069); binary counts a string's characters, any of
// them, and keeps a date as a double, of any year.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/PropertyListShape.h"
#include "Platform/Foundation/Value.h"

namespace ns::property_list_form {

inline constexpr int kMaxDepth = property_list_shape::kMaxDepth;

// Why a value that is no array or dictionary cannot be written in
// `format`; nullopt when it can.
std::optional<std::string> leafProblem(const Value& value, PropertyListFormat format = PropertyListFormat::XML);
// Why a dictionary key cannot be written.
std::optional<std::string> keyProblem(std::string_view key);
// Whether the writer of `format` writes `value`, whatever is inside it.
bool hasForm(const Value& value, PropertyListFormat format);

// A date as libplist keeps it: whole seconds from the reference date and
// microseconds, 32 bits each. nullopt outside that range.
struct DateParts {
  int32_t seconds;
  int32_t micros;
};
std::optional<DateParts> dateParts(Date date);

// A hash of bytes by which equal leaves are found (compared whole after):
// a long one is hashed by its length, its start and its end, as a note's
// text of megabytes has no equal but may be hashed more than once.
size_t leafHash(std::string_view bytes);

// The UID that a keyed archive's {"CF$UID": n} dictionary stands for.
std::optional<uint64_t> uid(const Value& value);

// An array of UIDs as the keyed archiver holds it until it is written:
// {"CF$UIDs": data of the width of a UID (1, 2, 4 or 8 bytes, the fewest
// that hold every one), then the UIDs little-endian}. Written with uidDictionaries, it is the
// array of those UIDs. A long array (a note's runs refer to their
// attributes one by one) would otherwise take a dictionary of a few
// hundred bytes for each UID the archive stores in one to four.
Value uidArray(const std::vector<uint64_t>& uids);
// Makes one as the UIDs come, with no list of them beside it.
class UidArrayPacker {
 public:
  explicit UidArrayPacker(size_t count);
  void add(uint64_t uid);
  Value take();

 private:
  size_t count_;
  Data packed_;
};
// The UIDs of such a dictionary, read in place: valid while it lives.
class UidArrayItems {
 public:
  UidArrayItems(const uint8_t* bytes, size_t count, size_t width) : bytes_(bytes), count_(count), width_(width) {}
  size_t size() const { return count_; }
  // The bytes each UID takes: none is wider.
  size_t width() const { return width_; }
  uint64_t operator[](size_t i) const {
    uint64_t uid = 0;
    for (size_t b = 0; b < width_; ++b) uid |= uint64_t(bytes_[width_ * i + b]) << (8 * b);
    return uid;
  }

 private:
  const uint8_t* bytes_;
  size_t count_;
  size_t width_;
};
// Those of `value`; nullopt for any other value.
std::optional<UidArrayItems> uidArrayItems(const Value& value);

}  // namespace ns::property_list_form
