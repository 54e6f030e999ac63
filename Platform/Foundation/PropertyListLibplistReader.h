// Reads property lists through libplist's tree: XML, and the binary lists
// that the direct reader (BinaryPropertyListReader.h) declines. Untrusted
// bytes are checked first (PropertyListShape.h); what cannot be read fails
// with an error that says what is wrong.
#pragma once

#include <optional>

#include "Platform/Foundation/PropertyList.h"

namespace ns::property_list_libplist {

std::optional<Value> read(const Data& data, PropertyListReadOptions options, Error* error,
                          PropertyListFormat* formatOut);

}  // namespace ns::property_list_libplist
