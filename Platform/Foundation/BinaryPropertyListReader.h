// Reads a binary property list ("bplist00") straight into a Value, in time
// and memory linear in the value. libplist builds a tree of its own first,
// with a node of about 70 bytes for every reference in the file: a keyed
// archive of a long formatted note refers to its runs' parts millions of
// times, a few bytes each, and that tree took hundreds of megabytes.
//
// Only well-formed lists of what the writers make are read here: booleans,
// integers of up to eight bytes, reals, data, strings, UIDs of up to four
// bytes, arrays and dictionaries keyed by strings, no deeper than property
// lists are read elsewhere and with no object inside itself. Anything else
// (dates, sets, sixteen-byte integers, text that is not clean, damage of
// any kind) is declined, and the caller reads it the slower way, which
// also says what is wrong with it. Callers make the shape checks
// (PropertyListShape.h) first, as the slower way does, so that both refuse
// the same lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Value.h"

namespace ns::binary_property_list {

// The value of the list in `bytes`, as libplist and PropertyList.cc give
// it; with `packUidArrays`, arrays of UIDs only come packed
// (PropertyListForm.h). nullopt when declined, and when the value would
// take more than `maxBytes` (PropertyListShape.h).
std::optional<Value> read(const uint8_t* bytes, size_t size, bool packUidArrays,
                          uint64_t maxBytes = kPropertyListMaxBytes);

}  // namespace ns::binary_property_list
