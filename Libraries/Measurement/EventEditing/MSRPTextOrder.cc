/*
 * Compares two texts and prices that comparison, with a direct path for ASCII and the platform's
 * for the rest.
 */
#include "Libraries/Measurement/EventEditing/MSRPTextOrder.h"

#include <algorithm>

#include "Libraries/Measurement/EventEditing/MSRPRunBudget.h"
#include "Platform/Foundation/StringCompare.h"
#include "Platform/Foundation/StringUtf16.h"

bool MSRPIsAsciiText(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; });
}

int MSRPCompareTexts(std::u16string_view a, std::u16string_view b) {
  if (MSRPIsAsciiText(a) && MSRPIsAsciiText(b)) {
    // The library promises only the sign of compare, so it is reduced to -1, 0 or 1.
    int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  return static_cast<int>(ns::compare(ns::toUtf8(a), ns::toUtf8(b)));
}

// This must choose its path by the same test as MSRPCompareTexts, or the charge would not fit the
// work.
uint64_t MSRPTextComparisonWork(std::u16string_view a, std::u16string_view b) {
  uint64_t units = a.size() + b.size();
  if (MSRPIsAsciiText(a) && MSRPIsAsciiText(b)) return MSRPWorkPerPosition + units * MSRPWorkPerUnit;
  return MSRPWorkPerTextComparison + units * MSRPWorkPerTextServiceUnit;
}
