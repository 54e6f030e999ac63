// Property lists (XML and binary) to and from ns::Value. libplist reads
// XML and writes it; binary is written by our own writer
// (BinaryPropertyListWriter.h), in time linear in the objects, which
// libplist's is not, and read by our own reader (BinaryPropertyListReader.h)
// without libplist's tree in between, which is many times the file; what
// that reader declines goes to libplist (PropertyListLibplistReader.h).
// All take time and memory in proportion to the value.
//
// Reading keeps a dictionary's order as in the file and tells bools,
// integers and reals apart; dates and data come back as Date and Data.
// Null has no property-list form: writing one is an error. Failures are
// ns::Error values of the Cocoa domain, never exceptions and never crashes,
// whatever the input bytes are.
//
// Keyed archives reference objects by UID. A UID reads as the one-entry
// dictionary {"CF$UID": n}, the form XML property lists give it; writing
// with `uidDictionaries` turns such dictionaries back into UIDs, and the
// archiver's packed arrays of UIDs ({"CF$UIDs": data}, PropertyListForm.h)
// into arrays of UIDs; reading with `packUidArrays` gives an array of UIDs
// in that packed form.
#pragma once

#include <optional>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

namespace ns {

enum class PropertyListFormat { XML, Binary };

// Error codes of the Cocoa domain used here.
inline constexpr int64_t kFileReadUnknownError = 256;
inline constexpr int64_t kFileReadNoPermissionError = 257;
inline constexpr int64_t kFileReadNoSuchFileError = 260;
inline constexpr int64_t kFileWriteUnknownError = 512;
inline constexpr int64_t kFileWriteNoPermissionError = 513;
inline constexpr int64_t kFileWriteOutOfSpaceError = 640;
inline constexpr int64_t kPropertyListReadCorruptError = 3840;
inline constexpr int64_t kPropertyListWriteInvalidError = 3852;

inline constexpr const char* kPropertyListUIDKey = "CF$UID";

// What a list may take once read, at most, whatever its size: a small list
// can stand for an enormous tree (one object referred to from millions of
// places is copied to each), and a list's own size says nothing of what
// the person opened (a backup's entry inflates from a few bytes). The
// settings, configuration answers and backup lists here take well under
// a megabyte; a list over it is refused as damaged.
inline constexpr uint64_t kPropertyListMaxBytes = uint64_t(64) << 20;
inline constexpr const char* kPropertyListUIDArrayKey = "CF$UIDs";

struct PropertyListWriteOptions {
  // Write {"CF$UID": n} dictionaries as UIDs, and {"CF$UIDs": data} as
  // arrays of UIDs (keyed archives only).
  bool uidDictionaries = false;
};

struct PropertyListReadOptions {
  // Read an array of UIDs and nothing else packed, as {"CF$UIDs": data}
  // (keyed archives only): a note's archive refers to its runs' parts by
  // millions of UIDs, which take a byte or a few each in the file and would
  // take a dictionary each here.
  bool packUidArrays = false;
};

// Parses XML or binary bytes (the format is detected). On success the format
// found is stored in *formatOut when given.
std::optional<Value> propertyListFromData(const Data& data, Error* error,
                                          PropertyListFormat* formatOut = nullptr);
std::optional<Value> propertyListFromData(const Data& data, PropertyListReadOptions options, Error* error,
                                          PropertyListFormat* formatOut = nullptr);

// Serializes `value`; nullopt and an error for null values, strings with
// a NUL character, and dates outside 1933-2069 (libplist holds a date in
// 32-bit seconds from the reference date; PropertyListForm.h). XML keeps
// whole seconds of a date; binary keeps microseconds. Reading takes dates
// of any year.
std::optional<Data> dataFromPropertyList(const Value& value, PropertyListFormat format, Error* error,
                                         PropertyListWriteOptions options = {});

// Whether dataFromPropertyList would write `value`: false for what it
// refuses (null, a NUL character, a date outside 1933-2069) at any depth.
bool hasPropertyListForm(const Value& value);

// Reads and parses a whole file.
std::optional<Value> readPropertyListFile(const std::string& path, Error* error,
                                          PropertyListFormat* formatOut = nullptr);

// Serializes and writes atomically: a temporary file in the same directory,
// flushed to disk, then renamed over `path`. A failure leaves any previous
// file untouched.
bool writePropertyListFile(const Value& value, const std::string& path, PropertyListFormat format,
                           Error* error);

// The file's top-level dictionary or array; absent when the file is missing,
// unreadable, malformed or holds another type.
std::optional<Dictionary> readDictionaryFile(const std::string& path);
std::optional<Array> readArrayFile(const std::string& path);

}  // namespace ns
