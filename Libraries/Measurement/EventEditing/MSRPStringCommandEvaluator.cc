/*
 * Runs the methods that scripts call on strings. evaluateCommand looks the name up in the shared
 * handlers_ table and passes the receiver, arguments, scope and error to one of the free functions
 * here. Apart from concat, which takes any number of arguments, a handler first checks the
 * argument count; it then converts the arguments from left to right, testing the error after each,
 * and checks size or charges work before it builds a result. Failure travels in the error object,
 * and the undefined returned beside it is only a filler, so callers must look at the error.
 * Positions are clamped to the text before they become size_t, which keeps the substr calls in
 * range.
 */
#include "Libraries/Measurement/EventEditing/MSRPStringCommandEvaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"
#include "Libraries/Measurement/EventEditing/MSRPBoundedSearch.h"
#include "Libraries/Measurement/EventEditing/MSRPCommandSupport.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNullValue.h"
#include "Libraries/Measurement/EventEditing/MSRPTextOrder.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"
#include "Platform/Foundation/StringCase.h"
#include "Platform/Foundation/StringCompare.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/StringSearch.h"

namespace {

using Scope = std::shared_ptr<MSRPScope>;
using Receiver = MSRPRef<MSRPStringValue>;
using msrp::number;
using msrp::undefined;

// A new string, when the cap and the run's allowance let it be made.
MSRPValueRef makeString(std::u16string text, ns::Error& error) {
  // The size is tested before the value exists, so a refused text never becomes a live value. The
  // caller gets undefined with the error set.
  if (!MSRPAllowString(text.size(), error)) return undefined();
  return MSRPMake<MSRPStringValue>(std::move(text));
}

// The index conversion: the number through MSRPToInteger (NaN, also after
// a failing conversion, gives 0); infinities are kept.
double indexArgument(const MSRPValueRef& value, ns::Error& error) {
  // The error must be tested before n is used, since a failed conversion leaves no meaningful
  // number. The 0 returned then looks like a real index, so callers check the error themselves.
  double n = value->doubleValueOrError(error);
  return MSRPHasError(error) ? 0 : MSRPToInteger(n);
}

// The argument's string conversion, or "undefined" without one.
std::u16string textArgument(const MSRPValueList& a, size_t i, ns::Error& error) {
  // A missing argument and an explicit undefined give the same text, because the undefined value
  // also converts to "undefined".
  return i < a.size() ? a[i]->stringValueOrError(error) : std::u16string(u"undefined");
}

// The platform's search without options: canonically equivalent texts
// match, and a match never ends inside a character. Both texts pass
// through the platform's normalisation, which is charged first.
bool chargeSearch(size_t textUnits, const std::u16string& search, ns::Error& error) {
  // The caller passes only the units its range covers, so a search that starts late in a long text
  // is charged for the rest of it alone. The fixed part makes even an empty search cost something.
  return MSRPChargeWork(MSRPWorkPerValue + (textUnits + search.size()) * MSRPWorkPerTextServiceUnit, error);
}

// The platform's search (forwards, or the last match with kBackwards) in
// `range` of the text. ASCII texts are their own canonical forms and each
// of their units is a whole character, so the platform finds exactly what
// a plain search of the units finds; that is most texts programs search,
// and it spares the normalisation.
ns::Range findRange(const std::u16string& text, const std::u16string& search, ns::Range range,
                    unsigned options = 0) {
  // A start past the end would make substr throw, so such a range goes to the platform unchanged.
  if (range.location > text.size()) return ns::rangeOfString(text, search, options, range);
  std::u16string_view within = std::u16string_view(text).substr(range.location, range.length);
  // Only the searched window has to be ASCII, not the whole text. An empty search also goes to the
  // platform, so its answer for empty texts holds here too.
  if (search.empty() || !MSRPIsAsciiText(within) || !MSRPIsAsciiText(search)) {
    return ns::rangeOfString(text, search, options, range);
  }
  ns::SubstringSearcher<char16_t> searcher(search);
  size_t found = ns::kNotFound;
  searcher.forEach(within, 0, [&](size_t at) {
    // Hits are counted from the start of the window, so the range's start is added: a hit at 2 in
    // a window starting at 3 is position 5 of the text.
    found = range.location + at;
    // The callback's result says whether to go on. A forward search stops at its first hit; a
    // backward one runs to the end, overwriting found each time.
    return (options & ns::kBackwards) != 0;  // backwards keeps the last one
  });
  return found == ns::kNotFound ? ns::Range{ns::kNotFound, 0} : ns::Range{found, search.size()};
}

size_t find(const std::u16string& text, const std::u16string& search, ns::Range range, unsigned options = 0) {
  return findRange(text, search, range, options).location;
}

// Gives the one unit at the position, or an empty string when the position lies outside the text.
// Without an argument the position is 0. The fraction is cut first, so -0.5 reads unit 0 while -1
// gives "".
MSRPValueRef charAt(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 1, error)) return undefined();
  const std::u16string& text = s->value();
  int64_t position = 0;
  if (!a.empty()) {
    double index = indexArgument(a[0], error);
    if (MSRPHasError(error)) return undefined();
    // The full 64-bit range is kept here instead of clamping to the text, so that -1 or infinity
    // stays recognisably outside and is caught by the next test.
    position = MSRPClampToInt64(index, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  }
  // The sign is tested first because the cast would turn a negative position into a huge unsigned
  // one.
  if (position < 0 || static_cast<uint64_t>(position) >= text.size()) return makeString(u"", error);
  return makeString(text.substr(static_cast<size_t>(position), 1), error);
}

// Works in two passes: the first converts the arguments and adds up their lengths, the second
// joins them into a buffer reserved once. Nothing is joined until the total length has been
// allowed.
MSRPValueRef concat(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  std::vector<std::u16string> parts;
  size_t length = s->value().size();
  for (const MSRPValueRef& value : a) {
    parts.push_back(value->stringValueOrError(error));
    if (MSRPHasError(error)) return undefined();
    length += parts.back().size();
    if (length > MSRPMaxStringLength) {  // before the next argument grows it further
      MSRPSetError(error, MSRPErrorSizeLimit);
      return undefined();
    }
  }
  // The loop checks only the cap, and not at all without arguments; this call also asks the run's
  // allowance for the whole result.
  if (!MSRPAllowString(length, error)) return undefined();
  std::u16string joined = s->value();
  joined.reserve(length);
  for (const std::u16string& part : parts) joined += part;
  return MSRPMake<MSRPStringValue>(std::move(joined));
}

// True for "length" and for whole numbers inside the text. For "abc", 2 is true, while 3, -1 and
// 1.5 are false.
MSRPValueRef hasOwnProperty(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 1, error)) return undefined();
  std::u16string key = a[0]->stringValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  if (key == u"length") return msrp::boolean(true);
  double index = a[0]->doubleValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  // NaN fails the first comparison, so a key that is no number gives false without a test of its
  // own. The bound is compared as a double, which spares casting a huge index.
  bool has = index >= 0 && std::trunc(index) == index && index < static_cast<double>(s->value().size());
  return msrp::boolean(has);
}

// Searches forwards from an optional start and gives a position counted from the beginning of the
// text, or -1. For "abcabc", searching "c" from 3 looks at the last three units and gives 5.
MSRPValueRef indexOf(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 2, error)) return undefined();
  const std::u16string& text = s->value();
  std::u16string search = textArgument(a, 0, error);
  if (MSRPHasError(error)) return undefined();
  int64_t start = 0;
  if (a.size() == 2) {
    double index = indexArgument(a[1], error);
    if (MSRPHasError(error)) return undefined();
    // Clamping to the text's length keeps the subtraction below from wrapping. A start at or past
    // the end leaves an empty range.
    start = MSRPClampToInt64(index, 0, static_cast<int64_t>(text.size()));
  }
  if (search.empty()) return number(-1);
  auto from = static_cast<size_t>(start);
  if (!chargeSearch(text.size() - from, search, error)) return undefined();
  size_t found = find(text, search, ns::Range{from, text.size() - from});
  return number(found == ns::kNotFound ? -1 : static_cast<double>(found));
}

// Finds the last match that begins at or before the start position, by cutting the range's end and
// searching backwards. A missing start, or one that is NaN, means the whole text.
MSRPValueRef lastIndexOf(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 2, error)) return undefined();
  const std::u16string& text = s->value();
  std::u16string search = textArgument(a, 0, error);
  if (MSRPHasError(error)) return undefined();
  double start = std::numeric_limits<double>::infinity();
  if (a.size() == 2) {
    double given = a[1]->doubleValueOrError(error);
    if (MSRPHasError(error)) return undefined();
    // NaN has to be caught before MSRPToInteger, which would turn it into 0 and limit the search
    // to the beginning of the text.
    if (!std::isnan(given)) start = MSRPToInteger(given);
  }
  if (search.empty()) return number(-1);
  auto length = static_cast<int64_t>(text.size());
  // The end leaves room for a match beginning exactly at start. For "abcabc" and "abc", start 3
  // gives end 6 and finds 3; start 2 gives end 5 and finds 0. Start is clamped before the
  // addition, so infinity cannot overflow it.
  int64_t end = std::min(MSRPClampToInt64(start, 0, length) + static_cast<int64_t>(search.size()), length);
  if (!chargeSearch(static_cast<size_t>(end), search, error)) return undefined();
  size_t found = find(text, search, ns::Range{0, static_cast<size_t>(end)}, ns::kBackwards);
  return number(found == ns::kNotFound ? -1 : static_cast<double>(found));
}

// Gives a one-element array with the text of the first match, or null when there is none. A
// missing argument counts as an empty pattern here, not as "undefined" as in search.
MSRPValueRef match(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 1, error)) return undefined();
  std::u16string pattern;
  if (!a.empty()) {
    pattern = a[0]->stringValueOrError(error);
    if (MSRPHasError(error)) return undefined();
  }
  std::u16string matched;
  // An empty pattern skips the matcher and leaves matched empty, so the result is an array holding
  // "".
  if (!pattern.empty()) {
    std::optional<ns::Range> found = MSRPFirstMatch(pattern, s->value(), error);
    if (MSRPHasError(error)) return undefined();
    // No match is an ordinary answer, so null is returned without an error.
    if (!found) return MSRPNullValue::sharedInstance();
    matched = s->value().substr(found->location, found->length);
  }
  // The matched text is checked and made first; the array then needs an allowance of its own and
  // can still fail.
  MSRPValueRef text = makeString(std::move(matched), error);
  if (MSRPHasError(error)) return undefined();
  MSRPRef<MSRPArrayValue> array = MSRPArrayValue::make({text}, error);
  if (!array) return undefined();
  return array;
}

// Gives the position of the first pattern match, or -1. An empty pattern is answered with 0
// without running the matcher.
MSRPValueRef search(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 1, error)) return undefined();
  std::u16string pattern = textArgument(a, 0, error);
  if (MSRPHasError(error)) return undefined();
  if (pattern.empty()) return number(0);
  std::optional<ns::Range> found = MSRPFirstMatch(pattern, s->value(), error);
  if (MSRPHasError(error)) return undefined();
  // The test has to be on the optional itself, since a match at location 0 is a valid answer.
  return number(found ? static_cast<double>(found->location) : -1);
}

// Finds the target first and works out the replacement only after that, so a replacement function
// is not called when there is nothing to replace. The result is the text before the match, the
// replacement and the text after it.
MSRPValueRef replace(const Receiver& s, const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 2, error)) return undefined();
  const std::u16string& text = s->value();
  std::u16string target = textArgument(a, 0, error);
  if (MSRPHasError(error) || !chargeSearch(text.size(), target, error)) return undefined();
  ns::Range found = findRange(text, target, ns::Range{0, text.size()});
  if (found.location == ns::kNotFound) {
    // The receiver itself is returned, which is sound because strings never change and costs no
    // copy.
    if (!target.empty()) return s;
    // An empty target that the search does not find stands for the empty range at the start, so
    // the replacement is put in front of the text.
    found = ns::Range{0, 0};
  }
  std::u16string replacement = u"undefined";
  if (a.size() == 2) {
    if (auto function = MSRPValueAs<MSRPFunctionValue>(a[1])) {
      // The function receives the search text, the match position and the whole string, in that
      // order. What it returns is converted to text like a plain replacement.
      MSRPValueRef result = function->invokeWithArguments(
          {MSRPMake<MSRPStringValue>(target), number(static_cast<double>(found.location)), s}, scope, error);
      if (MSRPHasError(error)) return undefined();
      replacement = result->stringValueOrError(error);
    } else {
      replacement = a[1]->stringValueOrError(error);
    }
    if (MSRPHasError(error)) return undefined();
  }
  // The match is taken off before the replacement is added. Replacing "bc" by "X" in "abcabc"
  // gives 6 - 2 + 1 = 5 units, "aXabc".
  size_t length = text.size() - found.length + replacement.size();
  if (!MSRPAllowString(length, error)) return undefined();
  std::u16string replaced;
  replaced.reserve(length);
  replaced.append(text, 0, found.location).append(replacement).append(text, found.end());
  return MSRPMake<MSRPStringValue>(std::move(replaced));
}

// A relative position: negative counts from the end, then clamped to [0, L].
int64_t relativePosition(double index, size_t length) {
  auto size = static_cast<double>(length);
  // With length 5, -2 becomes 3 and -9 becomes -4, which the clamp raises to 0. Working in doubles
  // lets negative infinity pass through and end at 0 as well.
  if (index < 0) index += size;
  return MSRPClampToInt64(index, 0, static_cast<int64_t>(length));
}

// Takes the units from begin up to but not including end, either of which may count from the end
// of the text. For "hello", -3 and -1 become 2 and 4 and give "ll".
MSRPValueRef slice(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 2, error)) return undefined();
  const std::u16string& text = s->value();
  int64_t begin = 0;
  auto end = static_cast<int64_t>(text.size());
  if (!a.empty()) {
    double index = indexArgument(a[0], error);
    if (MSRPHasError(error)) return undefined();
    begin = relativePosition(index, text.size());
  }
  if (a.size() == 2) {
    double index = indexArgument(a[1], error);
    if (MSRPHasError(error)) return undefined();
    end = relativePosition(index, text.size());
  }
  // Crossed bounds give an empty string here, where substring swaps them. Without this line the
  // length would be negative and wrap when cast.
  if (end < begin) end = begin;
  return makeString(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)), error);
}

// Like slice, but negative bounds become 0 and crossed bounds are swapped: "hello" with 4 and 1
// gives units 1 to 3, "ell".
MSRPValueRef substring(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 2, error)) return undefined();
  const std::u16string& text = s->value();
  auto length = static_cast<int64_t>(text.size());
  // Each bound as a 32-bit integer (saturating, NaN 0), then clamped.
  auto bound = [&](size_t i, int64_t absent) -> int64_t {
    if (i >= a.size()) return absent;
    double index = indexArgument(a[i], error);
    int64_t whole = MSRPClampToInt64(index, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return std::clamp<int64_t>(whole, 0, length);
  };
  int64_t start = bound(0, 0);
  if (MSRPHasError(error)) return undefined();
  int64_t end = bound(1, length);
  if (MSRPHasError(error)) return undefined();
  if (end < start) std::swap(start, end);
  return makeString(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)), error);
}

// Calls `piece(location, length)` for each piece of a split, at most
// `limit` of them: one unit each for an empty separator, else the text
// between non-overlapping occurrences (empty pieces between adjacent ones
// and at both ends), as the platform splits.
template <class Piece>
void forEachPiece(const std::u16string& text, const std::u16string& separator, uint64_t limit, Piece piece) {
  if (separator.empty()) {
    auto count = static_cast<size_t>(std::min<uint64_t>(limit, text.size()));
    for (size_t i = 0; i < count; ++i) piece(i, size_t{1});
    return;
  }
  // For "a,b,,c" and "," the pieces are (0,1), (2,1), (4,0) and (5,1). The searcher is built once
  // and reused for each occurrence.
  ns::SubstringSearcher<char16_t> searcher(separator);
  size_t from = 0;
  for (uint64_t made = 0; made < limit; ++made) {
    size_t at = searcher.find(text, from);
    if (at == ns::SubstringSearcher<char16_t>::npos) {
      // The rest of the text is the last piece; after a separator at the very end it is empty.
      // When the limit is reached first, the loop ends and the rest is dropped.
      piece(from, text.size() - from);
      return;
    }
    piece(from, at - from);
    from = at + separator.size();
  }
}

// Goes over the pieces twice with the same separator and limit, once to measure and once to build.
// Both passes must agree, since the allowances rest on the first.
MSRPValueRef split(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 2, error)) return undefined();
  const std::u16string& text = s->value();
  // An empty text or a missing separator gives the receiver as the only element, before any limit
  // is read.
  if (text.empty() || a.empty()) {
    MSRPRef<MSRPArrayValue> whole = MSRPArrayValue::make({s}, error);
    if (!whole) return undefined();
    return whole;
  }
  std::u16string separator = a[0]->stringValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  if (a.size() == 2) {
    double given = a[1]->doubleValueOrError(error);
    if (MSRPHasError(error)) return undefined();
    // The limit wraps as an unsigned 32-bit number: -1 becomes 4294967295, in effect no limit,
    // while NaN becomes 0 and gives an empty array.
    limit = static_cast<uint32_t>(MSRPToInt32(given));
  }
  // The pieces are counted and checked before any is built: a text of a
  // million units split by "" would otherwise make a million strings first.
  // Each pass scans the text once.
  if (limit == 0) return MSRPMake<MSRPArrayValue>();
  if (!MSRPChargeWork(2 * text.size() * MSRPWorkPerUnit, error)) return undefined();
  size_t count = 0;
  size_t units = 0;
  forEachPiece(text, separator, limit, [&](size_t, size_t length) {
    ++count;
    units += length;
  });
  // Each piece costs an array position and a value besides its units. Separators are not in units,
  // as they are not copied.
  size_t bytes = count * (MSRPPositionBytes + MSRPValueBytes) + units * MSRPUnitBytes;
  if (!MSRPAllowBytes(bytes, error) || !MSRPAllowArray(count, 0, error) || !MSRPAllowStrings(count, units, error)) {
    return undefined();
  }
  MSRPValueList values;
  values.reserve(count);
  forEachPiece(text, separator, limit, [&](size_t location, size_t length) {
    values.push_back(MSRPMake<MSRPStringValue>(text.substr(location, length)));
  });
  return MSRPMake<MSRPArrayValue>(std::move(values));
}

// One body serves four methods: Map is the platform's full mapping, From the first of the 26
// letters to change, and Localized chooses the current locale. Localized calls skip the ASCII
// shortcut, because a locale such as Turkish maps even the plain letter i differently.
template <std::u16string (*Map)(std::u16string_view, std::string_view), char16_t From, bool Localized>
MSRPValueRef mapCase(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 0, error)) return undefined();
  if (!MSRPChargeWork(s->value().size() * MSRPWorkPerTextServiceUnit, error)) return undefined();
  if (!Localized && MSRPIsAsciiText(s->value())) {
    // Without a locale, ASCII maps letter for letter, as the platform maps
    // it, and keeps its length.
    std::u16string mapped = s->value();
    for (char16_t& unit : mapped) {
      // Upper and lower case ASCII letters differ only in bit 0x20, so flipping it serves both
      // directions: 0x41 "A" becomes 0x61 "a". The range test keeps digits and signs as they are.
      if (unit >= From && unit < From + 26) unit = static_cast<char16_t>(unit ^ 0x20);
    }
    return makeString(std::move(mapped), error);
  }
  std::string locale = Localized ? ns::currentLocaleIdentifier() : std::string();
  // A full mapping may lengthen the text (up to three units a unit), so it
  // is made first and checked before it becomes a value.
  return makeString(Map(s->value(), locale), error);
}

// These two have exactly the function type that mapCase takes as its Map argument.
std::u16string lower(std::u16string_view text, std::string_view locale) { return ns::lowercaseString(text, locale); }
std::u16string upper(std::u16string_view text, std::string_view locale) { return ns::uppercaseString(text, locale); }

// Makes a new string value of the same text, so the size check applies here too.
MSRPValueRef toString(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 0, error)) return undefined();
  return makeString(s->value(), error);
}

MSRPValueRef trim(const Receiver& s, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 0, error)) return undefined();
  if (!MSRPChargeWork(s->value().size() * MSRPWorkPerUnit, error)) return undefined();
  return makeString(ns::trimmingWhitespaceAndNewlines(std::u16string_view(s->value())), error);
}

}  // namespace

// The table is built on the first call and shared from then on; evaluateCommand is const and does
// not change it.
MSRPStringCommandEvaluator& MSRPStringCommandEvaluator::sharedInstance() {
  static MSRPStringCommandEvaluator evaluator;
  return evaluator;
}

// Names are matched exactly, including case. A new method needs a function of the Handler type and
// one entry here.
MSRPStringCommandEvaluator::MSRPStringCommandEvaluator()
    : handlers_{{u"charAt", charAt},
                {u"concat", concat},
                {u"hasOwnProperty", hasOwnProperty},
                {u"indexOf", indexOf},
                {u"lastIndexOf", lastIndexOf},
                {u"match", match},
                {u"replace", replace},
                {u"search", search},
                {u"slice", slice},
                {u"split", split},
                {u"substring", substring},
                {u"toLowerCase", mapCase<lower, u'A', false>},
                {u"toLocaleLowerCase", mapCase<lower, u'A', true>},
                {u"toUpperCase", mapCase<upper, u'a', false>},
                {u"toLocaleUpperCase", mapCase<upper, u'a', true>},
                {u"toString", toString},
                {u"trim", trim}} {}

// The scope is passed through for handlers that call back into the program; of those here only
// replace uses it, for its replacement function.
MSRPValueRef MSRPStringCommandEvaluator::evaluateCommand(const std::u16string& name, const Receiver& receiver,
                                                         const MSRPValueList& arguments, const Scope& scope,
                                                         ns::Error& error) const {
  return msrp::callMethod(handlers_, name, receiver, arguments, scope, error);
}
