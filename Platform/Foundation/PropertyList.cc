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

Error fileError(int err, const std::string& path, bool writing) {
  int64_t code = writing ? kFileWriteUnknownError : kFileReadUnknownError;
  std::string description;
  if (err == ENOENT && !writing) {
    code = kFileReadNoSuchFileError;
    description = "The file couldn\u2019t be opened because there is no such file.";
  } else if (err == EACCES || err == EPERM) {
    code = writing ? kFileWriteNoPermissionError : kFileReadNoPermissionError;
    description = writing ? "You don\u2019t have permission to save the file."
                          : "The file couldn\u2019t be opened because you don\u2019t have permission to view it.";
  } else if (err == ENOSPC || err == EDQUOT) {
    code = kFileWriteOutOfSpaceError;
    description = "The file couldn\u2019t be saved because there isn\u2019t enough space.";
  } else {
    description = writing ? "The file couldn\u2019t be saved." : "The file couldn\u2019t be opened.";
  }
  Dictionary info{{kLocalizedDescriptionKey, Value(description)},
                  {kFilePathErrorKey, Value(path)},
                  {kLocalizedFailureReasonErrorKey, Value(std::string(std::strerror(err)))}};
  return Error(kCocoaErrorDomain, code, std::move(info));
}

// ---- Value -> node ---------------------------------------------------------

// libplist makes every integer node 64-bit signed; only its XML reader makes
// the wide node that holds an unsigned value above INT64_MAX.
Node wideUnsignedNode(uint64_t value) {
  std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(value) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.data(), uint32_t(xml.size()), &node);
  return Node(node);
}

// Builds libplist's tree for its XML writer.
class Writer {
 public:
  Writer(PropertyListWriteOptions options, Error* error) : options_(options), error_(error) {}

  Node build(const Value& value, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    if (auto problem = property_list_form::leafProblem(value)) return fail(*problem);
    switch (value.type()) {
      case Value::Type::Null: break;  // refused above
      case Value::Type::Bool: return Node(plist_new_bool(value.boolValue() ? 1 : 0));
      case Value::Type::Integer: {
        uint64_t bits = value.unsignedValue();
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
          plist_array_append_item(array.get(), child.release());
        }
        return array;
      }
      case Value::Type::Dictionary: {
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

mode_t defaultFileMode() {
  // The process umask, read without changing it (umask() would race with
  // other threads creating files).
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

bool writeAll(int fd, const Data& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool writeDataAtomically(const Data& data, const std::string& path, Error* error) {
  // Nothing of a device is written through a link planted there.
  if (!isSafeToWriteInDevice(path, error)) return false;
  std::string dir = ".";
  std::string base = path;
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  std::string temp = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    setError(error, fileError(errno, path, true));
    return false;
  }
  struct stat existing {};
  mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : defaultFileMode();
  bool ok = writeAll(fd, data) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    setError(error, fileError(err, path, true));
    return false;
  }
  // Make the rename itself durable.
  int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    ::fsync(dirfd);
    ::close(dirfd);
  }
  return true;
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
    std::string failure;
    auto data = binary_property_list::write(value, options.uidDictionaries, &failure);
    if (!data) setError(error, invalidWriteError(failure));
    return data;
  }
  Writer writer(options, error);
  Node root = writer.build(value, 0);
  if (!root) return std::nullopt;
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &bytes, &length);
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
  auto data = FileManager::defaultManager().contentsAtPath(path, error);
  if (!data) return std::nullopt;
  auto value = propertyListFromData(*data, error, formatOut);
  if (!value && error) error->userInfo().set(kFilePathErrorKey, Value(path));
  return value;
}

bool writePropertyListFile(const Value& value, const std::string& path, PropertyListFormat format, Error* error) {
  auto data = dataFromPropertyList(value, format, error);
  if (!data) return false;
  return writeDataAtomically(*data, path, error);
}

std::optional<Dictionary> readDictionaryFile(const std::string& path) {
  auto value = readPropertyListFile(path, nullptr);
  if (!value || !value->isDictionary()) return std::nullopt;
  return std::move(*value->asDictionary());
}

std::optional<Array> readArrayFile(const std::string& path) {
  auto value = readPropertyListFile(path, nullptr);
  if (!value || !value->isArray()) return std::nullopt;
  return std::move(*value->asArray());
}

}  // namespace ns
