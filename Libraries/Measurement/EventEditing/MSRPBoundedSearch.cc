#include "Libraries/Measurement/EventEditing/MSRPBoundedSearch.h"

#include <unicode/regex.h>

#include <cstdint>
#include <memory>

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPRunBudget.h"
#include "Platform/Foundation/StringUtf16.h"

namespace {

// The platform's error and code for a search stopped at its limit.
constexpr int64_t kFormattingError = 2048;

ns::Error stoppedAtLimit(const std::u16string& pattern) {
  std::string text = ns::toUtf8(pattern);
  ns::Dictionary info;
  info.set(ns::kLocalizedDescriptionKey, "The search with the pattern \u201C" + text + "\u201D was stopped at its limit.");
  info.set("NSInvalidValue", text);
  return ns::Error(ns::kCocoaErrorDomain, kFormattingError, std::move(info));
}

// What ICU's callback sees: the run, and the time units passed so far.
struct SearchProgress {
  MSRPRunBudget* budget;
  int32_t units = 0;
  bool workSpent = false;
};

// Called by ICU as each time unit of the search passes; NO stops it.
UBool onTimeUnit(const void* context, int32_t steps) {
  auto* progress = static_cast<SearchProgress*>(const_cast<void*>(context));
  progress->units = steps;
  if (progress->budget != nullptr &&
      static_cast<uint64_t>(steps) * MSRPWorkPerSearchUnit > progress->budget->workLeft()) {
    progress->workSpent = true;
    return false;
  }
  return true;
}

}  // namespace

std::optional<ns::Range> MSRPFirstMatch(const std::u16string& pattern, const std::u16string& text, ns::Error& error) {
  if (!MSRPChargeWork(MSRPWorkPerValue + pattern.size() * MSRPWorkPerPatternUnit, error)) return std::nullopt;
  UParseError parseError;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())), 0, parseError, status));
  if (U_FAILURE(status) || !compiled) {
    // The platform's own compilation gives its error for the same pattern.
    ns::Error compileError;
    ns::RegularExpression::make(std::u16string_view(pattern), 0, &compileError);
    error = compileError;
    return std::nullopt;
  }
  icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return std::nullopt;
  SearchProgress progress{MSRPRunBudget::current()};
  matcher->setTimeLimit(MSRPRegularExpressionLimit.timeLimit, status);
  matcher->setStackLimit(MSRPRegularExpressionLimit.stackLimit, status);
  matcher->setMatchCallback(onTimeUnit, &progress, status);
  if (U_FAILURE(status)) return std::nullopt;
  bool found = matcher->find(status);
  // The units used and the one under way when it ended.
  uint64_t used = (static_cast<uint64_t>(progress.units) + 1) * MSRPWorkPerSearchUnit;
  if (progress.workSpent) {
    MSRPSetError(error, MSRPErrorInstructionLimit);
    return std::nullopt;
  }
  if (!MSRPChargeWork(used, error)) return std::nullopt;
  if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW || status == U_BUFFER_OVERFLOW_ERROR) {
    error = stoppedAtLimit(pattern);
    return std::nullopt;
  }
  if (U_FAILURE(status) || !found) return std::nullopt;
  int32_t start = matcher->start(status);
  int32_t end = matcher->end(status);
  if (U_FAILURE(status)) return std::nullopt;
  return ns::Range{static_cast<size_t>(start), static_cast<size_t>(end - start)};
}
