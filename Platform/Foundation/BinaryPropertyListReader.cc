#include "Platform/Foundation/BinaryPropertyListReader.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/PropertyListForm.h"
#include "Platform/Foundation/PropertyListShape.h"
#include "Platform/Foundation/StringUtf16.h"

namespace ns::binary_property_list {
namespace {

using property_list_shape::readBigEndian;

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size, bool packUidArrays, uint64_t maxBytes)
      : bytes_(bytes), size_(size), packUidArrays_(packUidArrays), mostBytes_(maxBytes) {}

  std::optional<Value> run() {
    constexpr size_t kHeader = 8;
    constexpr size_t kTrailer = 32;
    if (size_ < kHeader + kTrailer || std::memcmp(bytes_, "bplist00", kHeader) != 0) return std::nullopt;
    // Trailer: five unused bytes, the sort version, the two sizes, the
    // object count, the top object and where the offsets start.
    const uint8_t* trailer = bytes_ + size_ - kTrailer;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    const uint64_t count = readBigEndian(trailer + 8, 8);
    const uint64_t top = readBigEndian(trailer + 16, 8);
    table_ = readBigEndian(trailer + 24, 8);
    if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8) return std::nullopt;
    if (table_ <= kHeader || table_ > size_ - kTrailer) return std::nullopt;
    if (count == 0 || count > (size_ - kTrailer - table_) / offsetSize_ || top >= count) return std::nullopt;
    count_ = count;
    // Every object where objects are, used or not: libplist refuses a
    // list with one anywhere else.
    for (uint64_t i = 0; i < count_; ++i)
      if (offsetOf(i) == 0) return std::nullopt;
    open_.assign(count_, false);
    return value(top, 0);
  }

 private:
  // Where object `index` starts, or 0 outside the objects.
  size_t offsetOf(uint64_t index) const {
    if (index >= count_) return 0;
    uint64_t at = readBigEndian(bytes_ + table_ + index * offsetSize_, offsetSize_);
    return at >= 8 && at < table_ ? size_t(at) : 0;
  }

  // Whether `n` items of `width` bytes from `at` lie among the objects.
  bool fits(size_t at, uint64_t n, size_t width = 1) const { return n <= (table_ - at) / width; }

  // The count after a marker: its low nibble, or an integer object that
  // follows when the nibble is 0xF. `at` is just past the marker.
  bool countOf(uint8_t marker, size_t* at, uint64_t* out) const {
    *out = marker & 0x0F;
    if (*out != 0x0F) return true;
    if (*at >= table_) return false;
    uint8_t integer = bytes_[*at];
    if ((integer >> 4) != 0x1 || (integer & 0x0F) > 3) return false;
    size_t width = size_t(1) << (integer & 0x0F);
    if (!fits(*at + 1, width)) return false;
    *out = readBigEndian(bytes_ + *at + 1, width);
    *at += 1 + width;
    return true;
  }

  // Counts `bytes` more of the value; false past what the list may take.
  bool take(uint64_t bytes) {
    if (bytes > mostBytes_ - bytesTaken_) return false;
    bytesTaken_ += bytes;
    return true;
  }

  // The UID object `index` is, if it is one that is read here.
  std::optional<uint64_t> uidAt(uint64_t index) const {
    size_t at = offsetOf(index);
    if (at == 0 || (bytes_[at] >> 4) != 0x8) return std::nullopt;
    size_t width = size_t(bytes_[at] & 0x0F) + 1;
    if ((width != 1 && width != 2 && width != 4) || !fits(at + 1, width)) return std::nullopt;
    return readBigEndian(bytes_ + at + 1, width);
  }

  std::optional<Value> value(uint64_t index, int depth) {
    if (depth >= property_list_shape::kMaxDepth || !take(property_list_shape::kNodeBytes)) return std::nullopt;
    size_t at = offsetOf(index);
    if (at == 0) return std::nullopt;
    const uint8_t marker = bytes_[at++];
    const uint8_t low = marker & 0x0F;
    uint64_t n = 0;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) return Value(marker == 0x09);
        return std::nullopt;
      case 0x1: {
        if (low > 3) return std::nullopt;  // sixteen bytes: unsigned above INT64_MAX
        size_t width = size_t(1) << low;
        if (!fits(at, width)) return std::nullopt;
        return Value(static_cast<int64_t>(readBigEndian(bytes_ + at, width)));
      }
      case 0x2:
        if (low == 2 && fits(at, 4))
          return Value(double(std::bit_cast<float>(static_cast<uint32_t>(readBigEndian(bytes_ + at, 4)))));
        if (low == 3 && fits(at, 8)) return Value(std::bit_cast<double>(readBigEndian(bytes_ + at, 8)));
        return std::nullopt;
      case 0x4: {
        if (!countOf(marker, &at, &n) || !fits(at, n) || !take(property_list_shape::leafBytes(marker, n)))
          return std::nullopt;
        return Value(Data(bytes_ + at, bytes_ + at + n));
      }
      case 0x5: {
        if (!countOf(marker, &at, &n) || !fits(at, n) || !take(property_list_shape::leafBytes(marker, n)))
          return std::nullopt;
        for (uint64_t i = 0; i < n; ++i)
          if (bytes_[at + i] >= 0x80) return std::nullopt;
        return Value(std::string(reinterpret_cast<const char*>(bytes_ + at), n));
      }
      case 0x6: return utf16(marker, at);
      case 0x8: {
        auto uid = uidAt(index);
        if (!uid) return std::nullopt;
        return Value(Dictionary{{kPropertyListUIDKey, Value(static_cast<int64_t>(*uid))}});
      }
      case 0xA: {
        if (!countOf(marker, &at, &n) || !fits(at, n, refSize_)) return std::nullopt;
        return container(index, [&]() { return array(at, n, depth); });
      }
      case 0xD: {
        if (!countOf(marker, &at, &n) || n > (table_ - at) / refSize_ / 2) return std::nullopt;
        return container(index, [&]() { return dictionary(at, n, depth); });
      }
      default: return std::nullopt;
    }
  }

  // An array or dictionary, read while it is marked open: one that holds
  // itself is declined.
  template <class Read>
  std::optional<Value> container(uint64_t index, const Read& read) {
    if (open_[index]) return std::nullopt;
    open_[index] = true;
    std::optional<Value> result = read();
    open_[index] = false;
    return result;
  }

  std::optional<Value> array(size_t at, uint64_t n, int depth) {
    if (packUidArrays_ && n > 0) {
      if (auto packed = packedUids(at, n, depth)) return packed;
    }
    Array items;
    items.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      auto item = value(readBigEndian(bytes_ + at + i * refSize_, refSize_), depth + 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    }
    return Value(std::move(items));
  }

  // The array as packed UIDs, when it holds UIDs only.
  std::optional<Value> packedUids(size_t at, uint64_t n, int depth) {
    for (uint64_t i = 0; i < n; ++i)
      if (!uidAt(readBigEndian(bytes_ + at + i * refSize_, refSize_))) return std::nullopt;
    if (depth + 1 >= property_list_shape::kMaxDepth || n > mostBytes_ / property_list_shape::kNodeBytes ||
        !take(n * property_list_shape::kNodeBytes))
      return std::nullopt;
    property_list_form::UidArrayPacker packer(n);
    for (uint64_t i = 0; i < n; ++i) packer.add(*uidAt(readBigEndian(bytes_ + at + i * refSize_, refSize_)));
    return packer.take();
  }

  std::optional<Value> dictionary(size_t at, uint64_t n, int depth) {
    Dictionary entries;
    for (uint64_t i = 0; i < n; ++i) {
      auto key = value(readBigEndian(bytes_ + at + i * refSize_, refSize_), depth + 1);
      if (!key || !key->isString() || key->asString()->find('\0') != std::string::npos) return std::nullopt;
      auto item = value(readBigEndian(bytes_ + at + (n + i) * refSize_, refSize_), depth + 1);
      if (!item) return std::nullopt;
      entries.set(std::move(*key->asString()), std::move(*item));
    }
    return Value(std::move(entries));
  }

  // Big-endian UTF-16 of paired surrogates.
  std::optional<Value> utf16(uint8_t marker, size_t at) {
    uint64_t n = 0;
    // libplist refuses an empty one (writers make it ASCII).
    if (!countOf(marker, &at, &n) || n == 0 || !fits(at, n, 2) || !take(property_list_shape::leafBytes(marker, n)))
      return std::nullopt;
    std::u16string units(n, u'\0');
    for (uint64_t i = 0; i < n; ++i) units[i] = char16_t(readBigEndian(bytes_ + at + 2 * i, 2));
    for (uint64_t i = 0; i < n; ++i) {
      char16_t u = units[i];
      if (isLowSurrogate(u)) return std::nullopt;
      if (isHighSurrogate(u)) {
        if (i + 1 == n || !isLowSurrogate(units[i + 1])) return std::nullopt;
        ++i;
      }
    }
    return Value(toUtf8(units));
  }

  const uint8_t* bytes_;
  size_t size_;
  bool packUidArrays_;
  size_t offsetSize_ = 0;
  size_t refSize_ = 0;
  uint64_t count_ = 0;
  size_t table_ = 0;
  std::vector<bool> open_;
  // What the value read so far takes, counted as the shape check counts it,
  // and no more than it lets libplist make.
  uint64_t bytesTaken_ = 0;
  uint64_t mostBytes_;
};

}  // namespace

std::optional<Value> read(const uint8_t* bytes, size_t size, bool packUidArrays, uint64_t maxBytes) {
  return Reader(bytes, size, packUidArrays, maxBytes).run();
}

}  // namespace ns::binary_property_list
