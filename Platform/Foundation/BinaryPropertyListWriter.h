// Writes a binary property list ("bplist00") in time and memory linear in
// the value. libplist's own binary writer slows with the square of the
// objects (a keyed archive of a long formatted note took minutes), so this
// layer writes the format itself; libplist and plistutil read the result.
//
// Leaves (numbers, strings, data, dates, UIDs) with equal bytes are stored
// once and referenced wherever they occur, as libplist does; containers are
// stored where they occur, the top object first.
#pragma once

#include <optional>
#include <string>

#include "Platform/Foundation/Value.h"

namespace ns::binary_property_list {

// The bytes of `value`; nullopt with the reason in *failure for what has
// no property-list form (see PropertyListForm.h). With `uidDictionaries`,
// {"CF$UID": n} dictionaries are written as UIDs.
std::optional<Data> write(const Value& value, bool uidDictionaries, std::string* failure);

}  // namespace ns::binary_property_list
