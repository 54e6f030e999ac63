// Dates the kit stores to wait from (the last configuration fetch, the
// rating scheduler's first use and reminder).
#pragma once

#include <optional>
#include <string_view>

#include "Platform/Foundation/Date.h"

// The date stored under `key` in the standard user defaults. One later than
// now (the clock was set back) is moved back to now and stored so: waiting
// from it would hold off what waits until the clock passed it again.
std::optional<ns::Date> storedDateNotInTheFuture(std::string_view key);
