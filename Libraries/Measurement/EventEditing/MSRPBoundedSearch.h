// The regular-expression search of "match" and "search": the first match
// of an ICU pattern (no options) over a whole text, bounded twice.
//
//   - Per search, as the platform bounds it: ICU stops a search after
//     MSRPRegularExpressionLimit's time units (counted engine steps, the
//     same on every machine) or stack bytes; such a search is no answer and
//     fails with the platform's regular-expression error.
//   - Per run: each time unit the search uses, and compiling the pattern,
//     is work charged to the run (MSRPRunBudget.h). ICU reports every unit
//     as it passes, so a search is stopped the moment the run's work is
//     spent (error 18), and a run of many searches of a few units each
//     cannot add up to minutes.
#pragma once

#include <optional>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/RegularExpression.h"

// What one search may do: a pattern backtracking without end on a long
// text stops here rather than holding the worker queue; a linear search of
// the longest string stays well inside it.
inline constexpr ns::RegularExpression::MatchLimit MSRPRegularExpressionLimit{1000, 1 << 20};

// The range of the first match; absent when there is none or with `error`
// set: the platform's error for a pattern that does not compile or a search
// stopped at its limit, error 18 for the run's work spent.
std::optional<ns::Range> MSRPFirstMatch(const std::u16string& pattern, const std::u16string& text, ns::Error& error);
