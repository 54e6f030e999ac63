// The order of two texts for comparisons and the default sort: the
// platform's plain string comparison, which compares canonical
// decompositions unit by unit. Texts of ASCII only have no decompositions,
// so two of them compare unit by unit directly, without the platform's
// conversions; that is most texts programs compare, and the same answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The platform's answer: -1 ascending, 0 same, 1 descending.
int MSRPCompareTexts(std::u16string_view a, std::u16string_view b);

// Whether the text is ASCII only.
bool MSRPIsAsciiText(std::u16string_view text);

// The work of one comparison (MSRPRunBudget.h).
uint64_t MSRPTextComparisonWork(std::u16string_view a, std::u16string_view b);
