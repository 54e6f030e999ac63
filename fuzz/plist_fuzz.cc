// Property lists from outside (a backup's folder and note lists, the remote
// configuration, defaults files): whatever the bytes, reading fails cleanly
// or gives a value that writes, reads back and writes again. Our own binary
// writer and libplist agree: what it writes reads back (through libplist)
// as the value libplist's XML writer writes for the original. (Not always
// to the same binary bytes: libplist hands out a date's microseconds
// truncated, so a date may come back a microsecond early.) Our direct
// binary reader gives what libplist's way gives, or declines.
#include <cstdlib>

#include "Platform/Foundation/BinaryPropertyListReader.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/PropertyListForm.h"
#include "Platform/Foundation/PropertyListLibplistReader.h"

namespace {

// The bytes our writer makes of it: equal bytes, equal kinds and values
// (a NaN equals itself here, as it does not under ==).
std::optional<ns::Data> written(const ns::Value& value) {
  return ns::dataFromPropertyList(value, ns::PropertyListFormat::Binary, nullptr, {.uidDictionaries = true});
}

void directAgrees(const uint8_t* data, size_t size) {
  // Past the checks both ways run behind (PropertyList.cc).
  ns::Data bytes(data, data + size);
  if (!ns::property_list_libplist::passesChecks(bytes, nullptr)) return;
  for (bool pack : {false, true}) {
    auto direct = ns::binary_property_list::read(data, size, pack);
    if (!direct) continue;
    auto slow = ns::property_list_libplist::read(bytes, {.packUidArrays = pack}, nullptr, nullptr);
    if (!slow) std::abort();
    auto a = written(*direct);
    if (!a || a != written(*slow)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  directAgrees(data, size);
  auto value = ns::propertyListFromData(ns::Data(data, data + size), nullptr);
  if (!value) return 0;
  auto xml = ns::dataFromPropertyList(*value, ns::PropertyListFormat::XML, nullptr);
  auto binary = ns::dataFromPropertyList(*value, ns::PropertyListFormat::Binary, nullptr);
  // Each writer writes what it says it can: binary keeps a date of any
  // year, XML only libplist's 32-bit seconds.
  if (bool(xml) != ns::property_list_form::hasForm(*value, ns::PropertyListFormat::XML)) std::abort();
  if (bool(binary) != ns::property_list_form::hasForm(*value, ns::PropertyListFormat::Binary)) std::abort();
  if (!binary) return 0;
  auto again = ns::propertyListFromData(*binary, nullptr);
  if (!again) std::abort();
  auto twice = ns::dataFromPropertyList(*again, ns::PropertyListFormat::Binary, nullptr);
  if (!twice) std::abort();
  auto xmlAgain = ns::dataFromPropertyList(*again, ns::PropertyListFormat::XML, nullptr);
  if (bool(xmlAgain) != bool(xml) || (xml && *xmlAgain != *xml)) std::abort();
  return 0;
}
