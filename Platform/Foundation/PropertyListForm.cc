#include "Platform/Foundation/PropertyListForm.h"

#include <cmath>
#include <limits>

#include "Platform/Foundation/PropertyList.h"

namespace ns::property_list_form {

std::optional<std::string> leafProblem(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return "null has no property-list form";
    case Value::Type::String:
      if (value.asString()->find('\0') != std::string::npos) return "string with a NUL character";
      return std::nullopt;
    case Value::Type::Date: {
      double t = value.asDate()->timeIntervalSinceReferenceDate();
      if (!std::isfinite(t)) return "date is not finite";
      if (!dateParts(*value.asDate())) return "date out of range: " + value.asDate()->description();
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::optional<std::string> keyProblem(std::string_view key) {
  if (key.find('\0') != std::string_view::npos) return "key with a NUL character";
  return std::nullopt;
}

std::optional<DateParts> dateParts(Date date) {
  double t = date.timeIntervalSinceReferenceDate();
  if (!std::isfinite(t)) return std::nullopt;
  double whole = std::floor(t);
  double micros = std::round((t - whole) * 1e6);
  if (micros >= 1e6) {
    whole += 1;
    micros = 0;
  }
  if (whole < double(std::numeric_limits<int32_t>::min()) || whole > double(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  return DateParts{int32_t(whole), int32_t(micros)};
}

std::optional<uint64_t> uid(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d || d->size() != 1) return std::nullopt;
  const Value* n = d->find(kPropertyListUIDKey);
  if (!n || !n->isInteger() || n->integerValue() < 0) return std::nullopt;
  return uint64_t(n->integerValue());
}

Value uidArray(const std::vector<uint64_t>& uids) {
  size_t width = 4;
  for (uint64_t uid : uids)
    if (uid > 0xFFFFFFFF) width = 8;
  Data packed(1 + uids.size() * width);
  packed[0] = uint8_t(width);
  for (size_t i = 0; i < uids.size(); ++i)
    for (size_t b = 0; b < width; ++b) packed[1 + width * i + b] = uint8_t(uids[i] >> (8 * b));
  return Value(Dictionary{{kPropertyListUIDArrayKey, Value(std::move(packed))}});
}

std::optional<UidArrayItems> uidArrayItems(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d || d->size() != 1) return std::nullopt;
  const Value* packed = d->find(kPropertyListUIDArrayKey);
  const Data* bytes = packed ? packed->asData() : nullptr;
  if (!bytes || bytes->empty()) return std::nullopt;
  size_t width = (*bytes)[0];
  if ((width != 4 && width != 8) || (bytes->size() - 1) % width != 0) return std::nullopt;
  return UidArrayItems(bytes->data() + 1, (bytes->size() - 1) / width, width);
}

}  // namespace ns::property_list_form
