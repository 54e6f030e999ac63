// Reads property lists through libplist's tree: XML, and the binary lists
// that the direct reader (BinaryPropertyListReader.h) declines. What cannot
// be read fails with an error that says what is wrong.
#pragma once

#include <optional>

#include "Platform/Foundation/PropertyList.h"

namespace ns::property_list_libplist {

// Whether the bytes start as a binary property list does.
bool isBinary(const Data& data);
// The checks every reader of untrusted bytes is run behind: not empty, not
// past 4 GB, no shape libplist cannot survive and nothing that takes more
// than `maxBytes` once read (PropertyListShape.h). False with the error
// when they fail.
bool passesChecks(const Data& data, Error* error, uint64_t maxBytes = kPropertyListMaxBytes);
// Parses as propertyListFromData does, under a budget of `maxBytes` for
// what the value takes once read instead of kPropertyListMaxBytes: keyed
// archives of note texts, which only the store holds, take more.
std::optional<Value> readWithin(const Data& data, PropertyListReadOptions options, uint64_t maxBytes, Error* error);
// Bytes that passed those checks.
std::optional<Value> read(const Data& data, PropertyListReadOptions options, Error* error,
                          PropertyListFormat* formatOut);

}  // namespace ns::property_list_libplist
