#include "Platform/Foundation/BinaryPropertyListWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/PropertyListForm.h"
#include "Platform/Foundation/StringUtf16.h"

namespace ns::binary_property_list {
namespace {

// Object markers: the high nibble is the kind, the low one a size or count.
constexpr uint8_t kFalse = 0x08;
constexpr uint8_t kTrue = 0x09;
constexpr uint8_t kInteger = 0x10;
constexpr uint8_t kReal = 0x20;
constexpr uint8_t kDate = 0x33;
constexpr uint8_t kData = 0x40;
constexpr uint8_t kAscii = 0x50;
constexpr uint8_t kUtf16 = 0x60;
constexpr uint8_t kUid = 0x80;
constexpr uint8_t kArray = 0xA0;
constexpr uint8_t kDictionary = 0xD0;

// The fewest of 1, 2, 4 or 8 bytes that hold v.
int widthOf(uint64_t v) {
  if (v <= 0xFF) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFFFF) return 4;
  return 8;
}

template <class Bytes>
void putBigEndian(Bytes& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<typename Bytes::value_type>((v >> (8 * i)) & 0xFF));
}

// An integer object; negative numbers take eight bytes as two's complement.
template <class Bytes>
void putInteger(Bytes& out, uint64_t v) {
  int width = widthOf(v);
  out.push_back(static_cast<typename Bytes::value_type>(kInteger | std::countr_zero(unsigned(width))));
  putBigEndian(out, v, width);
}

// A marker with its count: in the low nibble, or 0xF and an integer object.
template <class Bytes>
void putHeader(Bytes& out, uint8_t kind, uint64_t count) {
  if (count < 0xF) {
    out.push_back(static_cast<typename Bytes::value_type>(kind | count));
  } else {
    out.push_back(static_cast<typename Bytes::value_type>(kind | 0xF));
    putInteger(out, count);
  }
}

class Writer {
 public:
  Writer(bool uidDictionaries, std::string* failure) : uidDictionaries_(uidDictionaries), failure_(failure) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::optional<Data> write(const Value& value) {
    if (!add(value, 0)) return std::nullopt;
    if (objects_.size() > kMostObjects) {
      fail("too many objects");
      return std::nullopt;
    }
    return finish();
  }

 private:
  enum class Kind : uint8_t { Leaf, Array, Dictionary, UidArray, Borrowed };
  // A leaf: its bytes in leaves_. A container: its entries' references in
  // refs_ (a dictionary's keys, then its values), four bytes each. A
  // packed array of UIDs (uidArrays_[start]): none, its UIDs' leaves are
  // found again when it is written; a long note's runs make millions of
  // them. A long string or data (borrowed_[start]): none either, its bytes
  // are read from the value written when the list is put together.
  struct Object {
    Kind kind;
    uint64_t start;
    uint64_t count;
  };
  struct Span {
    size_t start;
    size_t length;
  };
  // Spans of leaves_, and bytes held elsewhere to look them up by.
  struct SpanHash {
    using is_transparent = void;
    const std::string* bytes;
    size_t operator()(Span s) const { return property_list_form::leafHash(view(*bytes, s)); }
    size_t operator()(std::string_view v) const { return property_list_form::leafHash(v); }
  };
  struct SpanEqual {
    using is_transparent = void;
    const std::string* bytes;
    bool operator()(Span a, Span b) const { return view(*bytes, a) == view(*bytes, b); }
    bool operator()(std::string_view a, Span b) const { return a == view(*bytes, b); }
    bool operator()(Span a, std::string_view b) const { return view(*bytes, a) == b; }
  };
  static std::string_view view(const std::string& bytes, Span s) {
    return std::string_view(bytes).substr(s.start, s.length);
  }

  std::optional<uint64_t> fail(std::string reason) {
    if (failure_) *failure_ = std::move(reason);
    return std::nullopt;
  }

  // The leaf whose bytes were just put at the end of leaves_ from `start`:
  // an equal one already stored, or a new object.
  uint64_t leaf(size_t start) {
    Span span{start, leaves_.size() - start};
    auto [it, added] = leafIndex_.try_emplace(span, objects_.size());
    if (added) {
      objects_.push_back({Kind::Leaf, start, span.length});
    } else {
      leaves_.resize(start);
    }
    return it->second;
  }

  // libplist reads UIDs of at most four bytes.
  static constexpr uint64_t kLargestUid = 0xFFFFFFFF;
  // What a reference in refs_ holds; more objects than that are refused
  // (write() checks once all are added).
  static constexpr uint64_t kMostObjects = 0xFFFFFFFF;
  static uint32_t ref(uint64_t object) { return static_cast<uint32_t>(object); }
  static std::string uidBytes(uint64_t uid) {
    std::string bytes(1, char(kUid | (widthOf(uid) - 1)));
    putBigEndian(bytes, uid, widthOf(uid));
    return bytes;
  }
  uint64_t uidLeaf(uint64_t uid) {
    if (uid < uidLeaves_.size() && uidLeaves_[uid] != kNoLeaf) return uidLeaves_[uid];
    size_t start = leaves_.size();
    leaves_ += uidBytes(uid);
    uint64_t object = leaf(start);
    if (uid < kRememberedUids) {
      if (uid >= uidLeaves_.size()) uidLeaves_.resize(uid + 1, kNoLeaf);
      uidLeaves_[uid] = object;
    }
    return object;
  }
  // The leaf of a UID stored before.
  uint64_t storedUidLeaf(uint64_t uid) const {
    if (uid < uidLeaves_.size() && uidLeaves_[uid] != kNoLeaf) return uidLeaves_[uid];
    return leafIndex_.find(std::string_view(uidBytes(uid)))->second;
  }

  // A string or data whose body takes at least this many bytes is not
  // copied into leaves_: a note's text would otherwise be copied twice more
  // on its way to the list's bytes.
  static constexpr size_t kBorrowedBody = 64 * 1024;
  struct Borrowed {
    uint8_t marker;          // kAscii, kUtf16 or kData
    std::string_view bytes;  // the UTF-8 text or the data, in the value written
    uint64_t count;          // what the header counts: bytes or UTF-16 units
    size_t bodySize() const { return marker == kUtf16 ? 2 * count : count; }
  };
  struct BorrowedHash {
    size_t operator()(const std::pair<uint8_t, std::string_view>& key) const {
      return property_list_form::leafHash(key.second) * 31 + key.first;
    }
  };

  // The object of a borrowed body: the one written before for the same
  // bytes, or a new one. Equal bytes are equal objects, as with leaves: a
  // text is keyed by its valid UTF-8, which its UTF-16 tells apart.
  uint64_t borrowed(uint8_t marker, std::string_view bytes, uint64_t count) {
    if (marker != kData && !isValidUtf8(bytes)) {
      // Cleaned as it will be written, so that equal texts meet.
      cleaned_.push_back(toUtf8(toUtf16(bytes)));
      bytes = cleaned_.back();
    }
    auto [it, added] = borrowedIndex_.try_emplace({marker, bytes}, objects_.size());
    if (added) {
      objects_.push_back({Kind::Borrowed, borrowed_.size(), 0});
      borrowed_.push_back({marker, bytes, count});
    }
    return it->second;
  }

  uint64_t string(std::string_view s) {
    size_t start = leaves_.size();
    if (isAscii(s)) {
      if (s.size() >= kBorrowedBody) return borrowed(kAscii, s, s.size());
      putHeader(leaves_, kAscii, s.size());
      leaves_.append(s);
    } else {
      const size_t units = utf16Length(s);
      if (2 * units >= kBorrowedBody) return borrowed(kUtf16, s, units);
      putHeader(leaves_, kUtf16, units);
      const size_t body = leaves_.size();
      leaves_.resize(body + 2 * units);
      writeUtf16BigEndian(s, leaves_.data() + body);
    }
    return leaf(start);
  }

  std::optional<uint64_t> add(const Value& value, int depth) {
    if (depth > property_list_form::kMaxDepth) return fail("nesting too deep");
    if (auto problem = property_list_form::leafProblem(value, PropertyListFormat::Binary)) return fail(*problem);
    size_t start = leaves_.size();
    switch (value.type()) {
      case Value::Type::Null: break;  // refused above
      case Value::Type::Bool: leaves_.push_back(char(value.boolValue() ? kTrue : kFalse)); return leaf(start);
      case Value::Type::Integer: {
        uint64_t bits = value.unsignedValue();
        if (value.isUnsigned() && bits > uint64_t(std::numeric_limits<int64_t>::max())) {
          // Sixteen bytes mark a value above INT64_MAX as unsigned.
          leaves_.push_back(char(kInteger | 4));
          putBigEndian(leaves_, 0, 8);
          putBigEndian(leaves_, bits, 8);
        } else {
          putInteger(leaves_, bits);
        }
        return leaf(start);
      }
      case Value::Type::Real: {
        // Four bytes when a float holds the value exactly, as libplist writes.
        double d = value.doubleValue();
        auto f = static_cast<float>(d);
        if (static_cast<double>(f) == d) {
          leaves_.push_back(char(kReal | 2));
          putBigEndian(leaves_, std::bit_cast<uint32_t>(f), 4);
        } else {
          leaves_.push_back(char(kReal | 3));
          putBigEndian(leaves_, std::bit_cast<uint64_t>(d), 8);
        }
        return leaf(start);
      }
      case Value::Type::String: return string(*value.asString());
      case Value::Type::Data: {
        const Data& data = *value.asData();
        if (data.size() >= kBorrowedBody)
          return borrowed(kData, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), data.size());
        putHeader(leaves_, kData, data.size());
        leaves_.append(reinterpret_cast<const char*>(data.data()), data.size());
        return leaf(start);
      }
      case Value::Type::Date: {
        // Microseconds, as the other writers keep, of any year: the
        // format holds the date as a double.
        double seconds = value.asDate()->timeIntervalSinceReferenceDate();
        double whole = std::floor(seconds);
        double t = whole + std::round((seconds - whole) * 1e6) / 1e6;
        leaves_.push_back(char(kDate));
        putBigEndian(leaves_, std::bit_cast<uint64_t>(t), 8);
        return leaf(start);
      }
      case Value::Type::Array: {
        const Array& items = *value.asArray();
        uint64_t index = container(Kind::Array, items.size(), items.size());
        uint64_t refs = objects_[index].start;
        for (size_t i = 0; i < items.size(); ++i) {
          auto item = add(items[i], depth + 1);
          if (!item) return std::nullopt;
          refs_[refs + i] = ref(*item);
        }
        return index;
      }
      case Value::Type::Dictionary: {
        if (uidDictionaries_) {
          // libplist reads UIDs of at most four bytes; a larger one stays
          // the dictionary it was given as.
          auto uid = property_list_form::uid(value);
          if (uid && *uid <= kLargestUid) return uidLeaf(*uid);
          if (auto uids = property_list_form::uidArrayItems(value)) {
            bool leaves = true;  // four bytes hold any UID they are packed in
            for (size_t i = 0; uids->width() > 4 && i < uids->size() && leaves; ++i) leaves = (*uids)[i] <= kLargestUid;
            if (leaves) {
              // The array before its leaves, as for any array.
              objects_.push_back({Kind::UidArray, uidArrays_.size(), uids->size()});
              uidArrays_.push_back(*uids);
              uint64_t index = objects_.size() - 1;
              for (size_t i = 0; i < uids->size(); ++i) uidLeaf((*uids)[i]);
              return index;
            }
            uint64_t index = container(Kind::Array, uids->size(), uids->size());
            uint64_t refs = objects_[index].start;
            for (size_t i = 0; i < uids->size(); ++i) {
              uint64_t u = (*uids)[i];
              auto item = u <= kLargestUid ? uidLeaf(u) : add(Value(Dictionary{{kPropertyListUIDKey, Value(int64_t(u))}}), depth + 1);
              if (!item) return std::nullopt;
              refs_[refs + i] = ref(*item);
            }
            return index;
          }
        }
        const Dictionary& dict = *value.asDictionary();
        uint64_t index = container(Kind::Dictionary, dict.size(), 2 * dict.size());
        uint64_t refs = objects_[index].start;
        size_t i = 0;
        for (const auto& [key, item] : dict) {
          if (auto problem = property_list_form::keyProblem(key)) return fail(*problem);
          refs_[refs + i] = ref(string(key));
          auto object = add(item, depth + 1);
          if (!object) return std::nullopt;
          refs_[refs + dict.size() + i] = ref(*object);
          ++i;
        }
        return index;
      }
    }
    return fail("null has no property-list form");
  }

  uint64_t container(Kind kind, uint64_t count, uint64_t refs) {
    objects_.push_back({kind, refs_.size(), count});
    refs_.resize(refs_.size() + refs);
    return objects_.size() - 1;
  }

  Data finish() {
    const uint64_t count = objects_.size();
    const int refSize = widthOf(count);
    Data out;
    // All of it at once: the archive is kept as it is made, and growing it
    // would keep room for as much again.
    size_t uidRefs = 0;
    for (const auto& uids : uidArrays_) uidRefs += uids.size();
    size_t borrowedBytes = 0;
    for (const Borrowed& b : borrowed_) borrowedBytes += 10 + b.bodySize();
    out.reserve(8 + leaves_.size() + borrowedBytes + (refs_.size() + uidRefs) * size_t(refSize) +
                objects_.size() * 6 + 32);
    const char* magic = "bplist00";
    out.insert(out.end(), magic, magic + 8);
    std::vector<uint64_t> offsets;
    offsets.reserve(count);
    for (const Object& object : objects_) {
      offsets.push_back(out.size());
      if (object.kind == Kind::Leaf) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(leaves_.data()) + object.start;
        out.insert(out.end(), bytes, bytes + object.count);
        continue;
      }
      if (object.kind == Kind::Borrowed) {
        const Borrowed& b = borrowed_[object.start];
        putHeader(out, b.marker, b.count);
        const size_t body = out.size();
        out.resize(body + b.bodySize());
        if (b.marker == kUtf16)
          writeUtf16BigEndian(b.bytes, reinterpret_cast<char*>(out.data() + body));
        else
          std::memcpy(out.data() + body, b.bytes.data(), b.bytes.size());
        continue;
      }
      if (object.kind == Kind::UidArray) {
        const property_list_form::UidArrayItems& uids = uidArrays_[object.start];
        putHeader(out, kArray, object.count);
        for (size_t i = 0; i < uids.size(); ++i) putBigEndian(out, storedUidLeaf(uids[i]), refSize);
        continue;
      }
      bool dictionary = object.kind == Kind::Dictionary;
      putHeader(out, dictionary ? kDictionary : kArray, object.count);
      uint64_t refs = dictionary ? 2 * object.count : object.count;
      for (uint64_t i = 0; i < refs; ++i) putBigEndian(out, refs_[object.start + i], refSize);
    }
    const uint64_t table = out.size();
    const int offsetSize = widthOf(table);
    for (uint64_t offset : offsets) putBigEndian(out, offset, offsetSize);
    // Trailer: five unused bytes, the sort version, the two sizes, the
    // object count, the top object and where the offsets start.
    out.insert(out.end(), 6, 0);
    out.push_back(uint8_t(offsetSize));
    out.push_back(uint8_t(refSize));
    putBigEndian(out, count, 8);
    putBigEndian(out, 0, 8);
    putBigEndian(out, table, 8);
    return out;
  }

  bool uidDictionaries_;
  std::string* failure_;
  std::vector<Object> objects_;
  std::string leaves_;
  std::vector<uint32_t> refs_;
  std::vector<property_list_form::UidArrayItems> uidArrays_;  // over the value being written
  std::vector<Borrowed> borrowed_;
  std::unordered_map<std::pair<uint8_t, std::string_view>, uint64_t, BorrowedHash> borrowedIndex_;
  std::deque<std::string> cleaned_;  // texts borrowed once made valid UTF-8
  std::unordered_map<Span, uint64_t, SpanHash, SpanEqual> leafIndex_{64, SpanHash{&leaves_}, SpanEqual{&leaves_}};
  // The leaves of the lower UIDs by number: a long note's runs refer to a
  // few of them millions of times, each looked up as it is added and as
  // it is written.
  static constexpr uint64_t kRememberedUids = 1 << 16;
  static constexpr uint64_t kNoLeaf = UINT64_MAX;
  std::vector<uint64_t> uidLeaves_;
};

}  // namespace

std::optional<Data> write(const Value& value, bool uidDictionaries, std::string* failure) {
  return Writer(uidDictionaries, failure).write(value);
}

}  // namespace ns::binary_property_list
