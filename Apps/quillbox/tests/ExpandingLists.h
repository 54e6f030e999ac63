// Inputs that are small but would take gigabytes once read, each sharing
// one large value among many places that refer to it: the shapes the
// readers of property lists and keyed archives must refuse.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Value.h"

namespace quillbox::testing {

inline void appendBigEndian(std::string& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xFF);
}

// A binary property list of 266 KB: an array that refers 100,000 times to
// one string of 64 KiB, 6.6 GB once every reference holds a copy.
inline ns::Data expandingPropertyList() {
  constexpr uint32_t kReferences = 100000, kLength = 64 << 10;
  std::string out = "bplist00";
  const uint64_t array = out.size();
  out += char(0xAF);
  out += char(0x12);  // a four-byte count follows
  appendBigEndian(out, kReferences, 4);
  for (uint32_t i = 0; i < kReferences; ++i) appendBigEndian(out, 1, 2);
  const uint64_t string = out.size();
  out += char(0x5F);
  out += char(0x12);
  appendBigEndian(out, kLength, 4);
  out += std::string(kLength, 'x');
  const uint64_t table = out.size();
  appendBigEndian(out, array, 4);
  appendBigEndian(out, string, 4);
  out += std::string(6, '\0');
  out += char(4);  // offsets of four bytes
  out += char(2);  // references of two
  appendBigEndian(out, 2, 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, table, 8);
  return ns::Data(out.begin(), out.end());
}

// A keyed archive of a note's text of 190 KB whose one font names 10,000
// attributes of its descriptor, every one the same string of 64 KiB: 655
// MB once each is copied into the descriptor's attributes.
inline ns::Data expandingKeyedArchive() {
  constexpr int kKeys = 10000;
  auto uid = [](int n) { return ns::Value(ns::Dictionary{{ns::kPropertyListUIDKey, ns::Value(n)}}); };
  auto cls = [](const char* name) {
    return ns::Value(ns::Dictionary{{"$classes", ns::Value(ns::Array{ns::Value(name), ns::Value("NSObject")})},
                                    {"$classname", ns::Value(name)}});
  };
  const int firstKey = 14, string = firstKey + kKeys;
  ns::Array keys, values;
  for (int i = 0; i < kKeys; ++i) {
    keys.push_back(uid(firstKey + i));
    values.push_back(uid(string));
  }
  ns::Array objects{
      ns::Value("$null"),
      ns::Value(ns::Dictionary{{"$class", uid(2)},
                               {"NSString", uid(3)},
                               {"NSRunLengths", uid(4)},
                               {"NSRunAttributes", uid(6)}}),
      cls("NSAttributedString"),
      ns::Value("x"),
      ns::Value(ns::Dictionary{{"NS.objects", ns::Value(ns::Array{uid(5)})}, {"$class", uid(7)}}),
      ns::Value(1),
      ns::Value(ns::Dictionary{{"NS.objects", ns::Value(ns::Array{uid(8)})}, {"$class", uid(7)}}),
      cls("NSArray"),
      ns::Value(ns::Dictionary{{"NS.keys", ns::Value(ns::Array{uid(9)})},
                               {"NS.objects", ns::Value(ns::Array{uid(10)})},
                               {"$class", uid(11)}}),
      ns::Value("NSFont"),
      ns::Value(ns::Dictionary{{"$class", uid(12)}, {"UIFontPointSize", ns::Value(12.0)},
                               {"UIFontDescriptorAttributes", uid(13)}}),
      cls("NSDictionary"),
      cls("UIFont"),
      ns::Value(ns::Dictionary{{"NS.keys", ns::Value(std::move(keys))},
                               {"NS.objects", ns::Value(std::move(values))},
                               {"$class", uid(11)}}),
  };
  for (int i = 0; i < kKeys; ++i) objects.push_back(ns::Value("k" + std::to_string(i)));
  objects.push_back(ns::Value(std::string(64 << 10, 'x')));
  ns::Value archive(ns::Dictionary{{"$version", ns::Value(100000)},
                                   {"$archiver", ns::Value("NSKeyedArchiver")},
                                   {"$top", ns::Value(ns::Dictionary{{"root", uid(1)}})},
                                   {"$objects", ns::Value(std::move(objects))}});
  return *ns::dataFromPropertyList(archive, ns::PropertyListFormat::Binary, nullptr, {.uidDictionaries = true});
}

}  // namespace quillbox::testing
