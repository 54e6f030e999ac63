#include "Platform/Foundation/PropertyListLibplistReader.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "Platform/Foundation/LibplistHandles.h"
#include "Platform/Foundation/PropertyListForm.h"
#include "Platform/Foundation/BinaryPropertyListReader.h"
#include "Platform/Foundation/BinaryPropertyListWidening.h"
#include "Platform/Foundation/PropertyListShape.h"
#include "Platform/Foundation/StringUtf16.h"

namespace ns::property_list_libplist {
namespace {

constexpr int kMaxDepth = property_list_shape::kMaxDepth;

// Text read from a file whose bytes are not UTF-8 (an XML file may hold
// anything) is read as the text layer reads it, invalid bytes as U+FFFD, so
// that what was read can always be written and read back.
std::string validText(std::string text) {
  return isValidUtf8(text) ? text : toUtf8(toUtf16(text));
}

using libplist::CString;
using libplist::MallocFree;
using libplist::Node;

Error corruptError(const std::string& reason) {
  Dictionary info{{kLocalizedDescriptionKey,
                   Value("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                  {kLocalizedFailureReasonErrorKey, Value(reason)}};
  return Error(kCocoaErrorDomain, kPropertyListReadCorruptError, std::move(info));
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysSinceUnixEpoch(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// A date node's value from libplist's XML text of it
// ("<date>4001-01-01T00:00:00Z</date>"), in whole seconds.
std::optional<Date> farDate(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  CString owned(xml);
  if (!xml) return std::nullopt;
  const char* text = std::strstr(xml, "<date>");
  if (!text) return std::nullopt;
  long long year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text + 6, "%lld-%d-%dT%d:%d:%dZ", &year, &month, &day, &hour, &minute, &second) != 6)
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  double unix = double(daysSinceUnixEpoch(year, month, day)) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
  return Date::fromUnixTime(unix);
}

// An array of UIDs and nothing else, as packed, or nullopt for any other
// array.
std::optional<Value> packedUidArray(plist_t array) {
  const uint32_t size = plist_array_get_size(array);
  if (size == 0) return std::nullopt;
  plist_array_iter it = nullptr;
  plist_array_new_iter(array, &it);
  std::unique_ptr<void, MallocFree> ownedIter(it);
  property_list_form::UidArrayPacker packer(size);
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(array, it, &item);
    if (!item) break;
    if (plist_get_node_type(item) != PLIST_UID) return std::nullopt;
    uint64_t uid = 0;
    plist_get_uid_val(item, &uid);
    packer.add(uid);
  }
  return packer.take();
}

std::optional<Value> fromNode(plist_t node, int depth, bool packUids, std::string* failure) {
  if (depth > kMaxDepth) {
    *failure = "nesting too deep";
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      // By pointer and length: libplist asserts on a copy of a string
      // holding a NUL, which a damaged binary file can contain.
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return Value(validText(s ? std::string(s, length) : std::string()));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      const uint8_t* begin = reinterpret_cast<const uint8_t*>(bytes);
      return Value(bytes ? Data(begin, begin + length) : Data());
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      if (sec == std::numeric_limits<int32_t>::min()) {
        // Outside the 32 bits libplist hands out; its XML text still has it.
        if (auto far = farDate(node)) return Value(*far);
        *failure = "unreadable date";
        return std::nullopt;
      }
      // libplist truncates toward zero and hands out the fraction's
      // magnitude; a date less than a second before the reference date
      // therefore reads as that far after it.
      double fraction = std::fabs(double(usec)) / 1e6;
      return Value(Date(sec < 0 ? double(sec) - fraction : double(sec) + fraction));
    }
    case PLIST_UID: {
      uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      return Value(Dictionary{{kPropertyListUIDKey, Value(static_cast<int64_t>(uid))}});
    }
    case PLIST_ARRAY: {
      if (packUids)
        if (auto packed = packedUidArray(node)) return packed;
      // Through the iterator: this libplist finds an element by position
      // with a walk from the first one.
      Array array;
      array.reserve(plist_array_get_size(node));
      plist_array_iter it = nullptr;
      plist_array_new_iter(node, &it);
      std::unique_ptr<void, MallocFree> ownedIter(it);
      for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, it, &item);
        if (!item) break;
        auto v = fromNode(item, depth + 1, packUids, failure);
        if (!v) return std::nullopt;
        array.push_back(std::move(*v));
      }
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      Dictionary dict;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      std::unique_ptr<void, MallocFree> ownedIter(it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        CString ownedKey(key);
        if (!item) break;
        if (!key) {
          *failure = "dictionary entry without a key";
          return std::nullopt;
        }
        auto v = fromNode(item, depth + 1, packUids, failure);
        if (!v) return std::nullopt;
        dict.set(validText(key), std::move(*v));
      }
      return Value(std::move(dict));
    }
    default:
      *failure = "unsupported element";
      return std::nullopt;
  }
}

}  // namespace

bool isBinary(const Data& data) { return plist_is_binary(reinterpret_cast<const char*>(data.data()), uint32_t(data.size())) != 0; }

bool passesChecks(const Data& data, Error* error, uint64_t maxBytes) {
  std::optional<std::string> problem;
  if (data.empty()) {
    problem = "empty data";
  } else if (data.size() > std::numeric_limits<uint32_t>::max()) {
    problem = "data too large";
  } else {
    problem = isBinary(data) ? property_list_shape::binaryProblem(data.data(), data.size(), maxBytes)
                             : property_list_shape::xmlProblem(data.data(), data.size(), maxBytes);
  }
  if (problem) setError(error, corruptError(*problem));
  return !problem;
}

std::optional<Value> readWithin(const Data& data, PropertyListReadOptions options, uint64_t maxBytes, Error* error) {
  if (!passesChecks(data, error, maxBytes)) return std::nullopt;
  if (isBinary(data)) {
    if (auto value = binary_property_list::read(data.data(), data.size(), options.packUidArrays, maxBytes)) return value;
  }
  return read(data, options, error, nullptr);
}

std::optional<Value> read(const Data& data, PropertyListReadOptions options, Error* error, PropertyListFormat* formatOut) {
  const char* bytes = reinterpret_cast<const char*>(data.data());
  uint32_t length = uint32_t(data.size());
  bool binary = isBinary(data);
  plist_t root = nullptr;
  if (binary) {
    auto widened = binary_property_list::withAsciiNulStringsWidened(data);
    if (widened) {
      bytes = reinterpret_cast<const char*>(widened->data());
      length = uint32_t(widened->size());
    }
    plist_from_bin(bytes, length, &root);
  } else {
    plist_from_xml(bytes, length, &root);
  }
  Node owned(root);
  if (!root) {
    setError(error, corruptError(binary ? "malformed binary property list" : "malformed XML property list"));
    return std::nullopt;
  }
  std::string failure;
  auto value = fromNode(root, 0, options.packUidArrays, &failure);
  if (!value) {
    setError(error, corruptError(failure));
    return std::nullopt;
  }
  if (formatOut) *formatOut = binary ? PropertyListFormat::Binary : PropertyListFormat::XML;
  return value;
}

}  // namespace ns::property_list_libplist
