/*
 * Converts between Values and property list bytes, and reads and writes such lists as files.
 * Reading runs shared checks, tries the direct reader on binary data and otherwise uses libplist;
 * writing goes through the direct binary writer, or through a libplist tree that is serialized as
 * XML. The file functions put FileManager's reads and atomic writes around these conversions. A
 * failure comes back as an empty or false result, with the reason in the Error when the caller
 * passed one.
 */
#include "Platform/Foundation/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include "Platform/Foundation/BinaryPropertyListReader.h"
#include "Platform/Foundation/BinaryPropertyListWriter.h"
#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/LibplistHandles.h"
#include "Platform/Foundation/PropertyListForm.h"
#include "Platform/Foundation/PropertyListLibplistReader.h"
#include "Platform/Foundation/PropertyListShape.h"

namespace ns {
namespace {

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = property_list_shape::kMaxDepth;

using libplist::CString;
using libplist::Node;

Error invalidWriteError(const std::string& reason) {
  Dictionary info{{kLocalizedDescriptionKey, Value("Property list invalid for format: " + reason)},
                  {kLocalizedFailureReasonErrorKey, Value(reason)}};
  return Error(kCocoaErrorDomain, kPropertyListWriteInvalidError, std::move(info));
}

// ---- Value -> node ---------------------------------------------------------

// libplist makes every integer node 64-bit signed; only its XML reader makes
// the wide node that holds an unsigned value above INT64_MAX.
Node wideUnsignedNode(uint64_t value) {
  // The text holds only digits and fixed tags, so nothing needs escaping. If the parse fails, node
  // stays null and the empty Node tells build to report the failure.
  std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(value) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.data(), uint32_t(xml.size()), &node);
  return Node(node);
}

// Builds libplist's tree for its XML writer.
class Writer {
 public:
  Writer(PropertyListWriteOptions options, Error* error) : options_(options), error_(error) {}

  // Returns a node the caller owns, or an empty one with the error already set. The first failure
  // ends the whole walk: each level returns at once without setting another error, and the
  // unfinished containers go with their Node handles.
  Node build(const Value& value, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    // Must come before the switch, whose Date case dereferences dateParts without a check of its
    // own.
    if (auto problem = property_list_form::leafProblem(value)) return fail(*problem);
    switch (value.type()) {
      case Value::Type::Null: break;  // refused above
      case Value::Type::Bool: return Node(plist_new_bool(value.boolValue() ? 1 : 0));
      case Value::Type::Integer: {
        uint64_t bits = value.unsignedValue();
        // Only an unsigned value above INT64_MAX takes the detour through XML: 9223372036854775808
        // does, 9223372036854775807 does not. A negative number goes below as its 64-bit pattern,
        // so -1 is passed as 18446744073709551615 and is -1 again in the signed node.
        if (value.isUnsigned() && bits > uint64_t(std::numeric_limits<int64_t>::max())) {
          Node node = wideUnsignedNode(bits);
          return node ? std::move(node) : fail("unsigned integer");
        }
        return Node(plist_new_uint(bits));
      }
      case Value::Type::Real: return Node(plist_new_real(value.doubleValue()));
      case Value::Type::String: return Node(plist_new_string(value.asString()->c_str()));
      case Value::Type::Data: {
        const Data& d = *value.asData();
        return Node(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
      }
      case Value::Type::Date: {
        auto parts = property_list_form::dateParts(*value.asDate());
        return Node(plist_new_date(parts->seconds, parts->micros));
      }
      case Value::Type::Array: {
        Node array(plist_new_array());
        for (const Value& item : *value.asArray()) {
          Node child = build(item, depth + 1);
          if (!child) return nullptr;
          // The array takes ownership of the child, hence release; keeping it in the handle as
          // well would free it twice. The dictionary case does the same.
          plist_array_append_item(array.get(), child.release());
        }
        return array;
      }
      case Value::Type::Dictionary: {
        // Has to be tried before the plain dictionary case, since a UID is held as a Dictionary.
        // One such dictionary may also stand for a whole array of UIDs and then becomes an array
        // node. Without the option, both are written as ordinary dictionaries.
        if (options_.uidDictionaries) {
          if (auto uid = property_list_form::uid(value)) return Node(plist_new_uid(*uid));
          if (auto uids = property_list_form::uidArrayItems(value)) {
            Node array(plist_new_array());
            for (size_t i = 0; i < uids->size(); ++i) plist_array_append_item(array.get(), plist_new_uid((*uids)[i]));
            return array;
          }
        }
        Node node(plist_new_dict());
        for (const auto& [key, item] : *value.asDictionary()) {
          if (auto problem = property_list_form::keyProblem(key)) return fail(*problem);
          Node child = build(item, depth + 1);
          if (!child) return nullptr;
          plist_dict_set_item(node.get(), key.c_str(), child.release());
        }
        return node;
      }
    }
    // Reached by Null, which breaks out of the switch, or by a type the switch does not name.
    return fail("unknown value");
  }

 private:
  Node fail(const std::string& reason) {
    setError(error_, invalidWriteError(reason));
    return nullptr;
  }

  PropertyListWriteOptions options_;
  Error* error_;
};

// Whether every value inside can be written (the checks both writers make).
bool writable(const Value& value, int depth) {
  // The root is depth 0, so a value exactly kMaxDepth levels down still passes and the next level
  // fails, the same limit as in Writer::build. Keep the two in step, or hasPropertyListForm would
  // promise what the XML writer refuses.
  if (depth > kMaxDepth || property_list_form::leafProblem(value)) return false;
  if (const Array* items = value.asArray()) {
    for (const Value& item : *items)
      if (!writable(item, depth + 1)) return false;
  } else if (const Dictionary* dict = value.asDictionary()) {
    for (const auto& [key, item] : *dict)
      if (property_list_form::keyProblem(key) || !writable(item, depth + 1)) return false;
  }
  return true;
}

// ---- files -----------------------------------------------------------------

// Written beside the file and swapped in whole, durably, by name in its
// folder held open (FileManager::writeData).
bool writeDataAtomically(const Data& data, const std::string& path, Error* error) {
  Error failure;
  if (FileManager::defaultManager().writeData(data, path, {.atomic = true}, &failure)) return true;
  // A list's write says a missing folder as any failure to save.
  if (failure.code() == kFileNoSuchFileError) failure = Error(kCocoaErrorDomain, kFileWriteUnknownError, failure.userInfo());
  setError(error, failure);
  return false;
}

}  // namespace

std::optional<Value> propertyListFromData(const Data& data, Error* error, PropertyListFormat* formatOut) {
  return propertyListFromData(data, PropertyListReadOptions{}, error, formatOut);
}

std::optional<Value> propertyListFromData(const Data& data, PropertyListReadOptions options, Error* error,
                                          PropertyListFormat* formatOut) {
  // Both readers run behind the same checks, so that they refuse the same
  // lists; libplist reads what the direct one declines.
  if (!property_list_libplist::passesChecks(data, error)) return std::nullopt;
  if (property_list_libplist::isBinary(data)) {
    // A refusal here is no error yet: nothing is reported, and the data falls through to libplist
    // below, which sets the error if it fails too.
    if (auto value = binary_property_list::read(data.data(), data.size(), options.packUidArrays)) {
      if (formatOut) *formatOut = PropertyListFormat::Binary;
      return value;
    }
  }
  return property_list_libplist::read(data, options, error, formatOut);
}

std::optional<Data> dataFromPropertyList(const Value& value, PropertyListFormat format, Error* error,
                                         PropertyListWriteOptions options) {
  if (format == PropertyListFormat::Binary) {
    // The binary writer gives its reason as plain text; it is wrapped here so that both formats
    // fail with the same kind of error.
    std::string failure;
    auto data = binary_property_list::write(value, options.uidDictionaries, &failure);
    if (!data) setError(error, invalidWriteError(failure));
    return data;
  }
  Writer writer(options, error);
  Node root = writer.build(value, 0);
  // No error is set here because build has already set the more exact one.
  if (!root) return std::nullopt;
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &bytes, &length);
  // Takes the buffer before the null check, so it is released on every way out. The bytes are
  // copied into the returned Data before that happens.
  CString owned(bytes);
  if (!bytes) {
    setError(error, invalidWriteError("the serializer failed"));
    return std::nullopt;
  }
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(bytes);
  return Data(begin, begin + length);
}

bool hasPropertyListForm(const Value& value) { return writable(value, 0); }

std::optional<Value> readPropertyListFile(const std::string& path, Error* error, PropertyListFormat* formatOut) {
  // Settings, a device's facts, answers kept: each well under a megabyte.
  // A larger file is damaged, and is not read to find that out.
  constexpr uint64_t kPropertyListFileLimit = uint64_t(64) << 20;
  // The limit is 64 << 20, or 67108864 bytes.
  auto data = FileManager::defaultManager().contentsAtPath(path, error, kPropertyListFileLimit);
  if (!data) return std::nullopt;
  auto value = propertyListFromData(*data, error, formatOut);
  // Only a failed parse gets the path added here; a failed read has already returned with the
  // error contentsAtPath gave.
  if (!value && error) error->userInfo().set(kFilePathErrorKey, Value(path));
  return value;
}

bool writePropertyListFile(const Value& value, const std::string& path, PropertyListFormat format, Error* error) {
  // The list is serialized in full before the file is touched, so a value that cannot be written
  // leaves an existing file as it was.
  auto data = dataFromPropertyList(value, format, error);
  if (!data) return false;
  return writeDataAtomically(*data, path, error);
}

std::optional<Dictionary> readDictionaryFile(const std::string& path) {
  auto value = readPropertyListFile(path, nullptr);
  // A missing file, a damaged one and a list with another kind of root all give nothing, and the
  // caller cannot tell them apart. The same holds for readArrayFile.
  if (!value || !value->isDictionary()) return std::nullopt;
  return std::move(*value->asDictionary());
}

std::optional<Array> readArrayFile(const std::string& path) {
  auto value = readPropertyListFile(path, nullptr);
  if (!value || !value->isArray()) return std::nullopt;
  // The items are moved out of the local value, which is about to go, so a large list is not
  // copied.
  return std::move(*value->asArray());
}

}  // namespace ns
