/*
 * Keeps an array's positions in one list, where a hole is the shared marker from emptyValue(),
 * recognised by comparing references. Growth is cleared with MSRPAllowArray before the list
 * changes, and recharge() follows a change of size so that the live charge matches the list's
 * capacity. Keys are sorted into "length", indices and names, and the names go to the property
 * map. Conversions, searches and single reads hide holes, while slicing, splicing and joining
 * arrays carry the marker along. Sorting works on a copy, because its comparator can run program
 * code.
 */
#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "Libraries/Measurement/EventEditing/MSRPArrayCommandEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNumberValue.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPNullValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNumberText.h"
#include "Libraries/Measurement/EventEditing/MSRPTextOrder.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

namespace {
// Carries no data: only the identity of the one instance matters, so a second instance would not
// be taken for a hole.
class HoleMarker final : public MSRPRuntimeValue {};

// The text alone is not enough: an array holding just the string "length" converts to the same
// text, but is not a string key and so does not name the length.
bool isLengthKey(const MSRPRuntimeValue& key, const std::u16string& text) {
  return text == u"length" && MSRPValueIs<MSRPStringValue>(key);
}

// An index key's position; past the largest array it stays past it.
uint64_t indexOfKey(const MSRPRuntimeValue& key) {
  // Callers test the key with MSRPIsArrayIndexValue first, so the error of this conversion is not
  // looked at.
  ns::Error ignored;
  double number = key.doubleValueOrError(ignored);
  // Casting a double too large for uint64_t is undefined, so large numbers are capped at 2^53
  // first: 1e300 becomes 9007199254740992. The cap also leaves room for the index + 1 in setValue,
  // which therefore cannot wrap to 0.
  return number >= 9007199254740992.0 ? uint64_t{9007199254740992} : static_cast<uint64_t>(number);
}

const MSRPValueRef& undefined() { return MSRPUndefinedValue::sharedInstance(); }
}  // namespace

// The constructor itself checks nothing, so a caller that builds an array directly must have asked
// MSRPAllowArray already. The 0 says that no positions are held yet.
MSRPRef<MSRPArrayValue> MSRPArrayValue::make(MSRPValueList elements, ns::Error& error) {
  if (!MSRPAllowArray(elements.size(), 0, error)) return nullptr;
  return MSRPMake<MSRPArrayValue>(std::move(elements));
}

const MSRPValueRef& MSRPArrayValue::emptyValue() {
  static const MSRPValueRef instance = MSRPRuntimeValue::markShared(MSRPMake<HoleMarker>());
  return instance;
}

MSRPArrayValue::MSRPArrayValue(MSRPValueList elements)
    : MSRPRuntimeValue(MSRPValueKind::Array), elements_(std::move(elements)) {
  recharge();
  // Elements are replaced in place, so the capacity charged just before stays correct.
  for (MSRPValueRef& element : elements_) element = MSRPValueOrUndefined(std::move(element));
}

MSRPArrayValue::~MSRPArrayValue() { MSRPReleaseValuesLater(elements_); }

MSRPValueList MSRPArrayValue::allElements(ns::Error& error) const {
  MSRPValueList all;
  copyElements(all, error);
  return all;
}

bool MSRPArrayValue::copyElements(MSRPValueList& into, ns::Error& error) const {
  // The whole copy is paid for before the first element is added, which is why a refusal leaves
  // `into` as it was.
  if (!MSRPChargeWork(elements_.size() * MSRPWorkPerPosition, error)) return false;
  into.reserve(into.size() + elements_.size());
  for (const MSRPValueRef& element : elements_) {
    into.push_back(element == emptyValue() ? MSRPUndefinedValue::sharedInstance() : element);
  }
  return true;
}

// Charges no work, unlike the overload that takes an error, and so has no failure to report.
MSRPValueList MSRPArrayValue::allElements() const {
  MSRPValueList all;
  all.reserve(elements_.size());
  for (const MSRPValueRef& element : elements_) {
    all.push_back(element == emptyValue() ? MSRPUndefinedValue::sharedInstance() : element);
  }
  return all;
}

std::u16string MSRPArrayValue::stringValueWithSeparator(const std::u16string& separator, ns::Error& error) const {
  if (elements_.empty()) return {};
  // An array that contains itself comes back here through its element's stringValueOrError. The
  // guard ends that recursion with an error before the stack runs out.
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return {};
  // Conversions run no program code, so the elements stay as they are
  // while this walks them.
  std::u16string text;
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (i > 0) {
      // The text never grows past MSRPMaxStringLength, so this subtraction cannot wrap, and no sum
      // of two lengths is needed that might.
      if (separator.size() > MSRPMaxStringLength - text.size()) {
        MSRPSetError(error, MSRPErrorSizeLimit);
        return {};
      }
      text += separator;
    }
    // Charged as it goes: nested arrays can make a short text of very
    // many visits.
    if (!MSRPChargeWork(MSRPWorkPerPosition + separator.size() * MSRPWorkPerUnit, error)) return {};
    // The separator is already in the text when an element is skipped, so empty positions still
    // show. With ",", the positions 1, hole, null, 4 give "1", then "1,", "1,,", and at last
    // "1,,,4".
    const MSRPValueRef& element = elements_[i];
    if (element == emptyValue() || element == MSRPUndefinedValue::sharedInstance() ||
        element == MSRPNullValue::sharedInstance()) {
      continue;
    }
    std::u16string piece = element->stringValueOrError(error);
    if (MSRPHasError(error) || !MSRPChargeWork(piece.size() * MSRPWorkPerUnit, error)) return {};
    // Checked before the text grows: an array holding another twice at
    // each of 40 levels would otherwise join into terabytes.
    if (piece.size() > MSRPMaxStringLength - text.size()) {
      MSRPSetError(error, MSRPErrorSizeLimit);
      return {};
    }
    text += piece;
  }
  return text;
}

std::u16string MSRPArrayValue::stringValueOrError(ns::Error& error) const {
  return stringValueWithSeparator(u",", error);
}

// Goes through the joined text, so an array holding only 7 is read from "7". NaN is returned
// together with the error when the text cannot be made.
double MSRPArrayValue::doubleValueOrError(ns::Error& error) const {
  std::u16string text = stringValueOrError(error);
  if (MSRPHasError(error)) return std::numeric_limits<double>::quiet_NaN();
  return MSRPNumberFromString(text);
}

bool MSRPArrayValue::booleanValueOrError(ns::Error&) const { return true; }

bool MSRPArrayValue::isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error& error) const {
  // Besides saving work, this answers at once for an array compared with itself, even one that
  // contains itself.
  if (this == &other) return true;
  const auto* array = dynamic_cast<const MSRPArrayValue*>(&other);
  if (array == nullptr || array->elements_.size() != elements_.size()) return false;
  // Nested arrays recurse through isEqualToRuntimeValue, and two separate arrays that each contain
  // themselves would never finish without this bound.
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return false;
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (!MSRPChargeWork(MSRPWorkPerPosition, error)) return false;
    const MSRPValueRef& mine = elements_[i];
    const MSRPValueRef& theirs = array->elements_[i];
    // The same reference on both sides counts as equal without asking the value. This is what
    // makes two holes match.
    bool equal = mine == theirs || mine->isEqualToRuntimeValue(*theirs, error);
    if (MSRPHasError(error) || !equal) return false;
  }
  return true;
}

// Has to reach every reference the array holds. A new field that holds values must be added both
// here and in dropReferences.
void MSRPArrayValue::forEachReference(MSRPReferenceVisitor& visitor) const {
  for (const MSRPValueRef& element : elements_) MSRPVisitValue(visitor, element);
  propertyMap_.forEachReference(visitor);
}

void MSRPArrayValue::dropReferences() {
  MSRPReleaseValuesLater(elements_);
  // Charged again only after the elements are handed over, so that the charge reflects the
  // capacity that is left.
  recharge();
  propertyMap_.dropReferences();
}

bool MSRPArrayValue::setLength(uint64_t length, ns::Error& error) {
  if (length <= elements_.size()) {
    // The length is at most the count here, so the difference cannot wrap. Cutting 5 positions to
    // 2 charges for 3, and setting the present length charges for none.
    if (!MSRPChargeWork((elements_.size() - length) * MSRPWorkPerPosition, error)) return false;
    // The tail is copied so that its references survive the resize. They are let go only once the
    // array has its new length and charge.
    MSRPValueList dropped(elements_.begin() + static_cast<ptrdiff_t>(length), elements_.end());
    elements_.resize(length);
    // Shrinking a vector keeps its capacity, so the charge, which follows capacity, does not fall
    // with the count.
    recharge();
    MSRPReleaseValuesLater(dropped);
    return true;
  }
  // Compared as 64 bits before the cast to size_t below, which could cut off high bits where
  // size_t is narrower. An index capped at 2^53 also ends here.
  if (length > MSRPMaxArrayLength) {
    MSRPSetError(error, MSRPErrorSizeLimit);
    return false;
  }
  if (!MSRPAllowArray(static_cast<size_t>(length), elements_.size(), error)) return false;
  // All the new positions refer to the one marker, so growing makes no new values.
  elements_.resize(length, emptyValue());
  recharge();
  return true;
}

bool MSRPArrayValue::hasProperty(const MSRPRuntimeValue& key, ns::Error& error) const {
  std::u16string text = key.stringValueOrError(error);
  if (MSRPHasError(error)) return false;
  if (MSRPIsArrayIndexValue(key)) {
    uint64_t index = indexOfKey(key);
    // A hole counts as absent although its index lies below the count.
    return index < elements_.size() && elements_[index] != emptyValue();
  }
  return propertyMap_.hasName(text);
}

MSRPValueRef MSRPArrayValue::valueForProperty(const MSRPRuntimeValue& key, ns::Error& error) const {
  std::u16string text = key.stringValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  if (isLengthKey(key, text)) return MSRPMake<MSRPNumberValue>(static_cast<double>(elements_.size()));
  if (MSRPIsArrayIndexValue(key)) {
    uint64_t index = indexOfKey(key);
    if (index >= elements_.size() || elements_[index] == emptyValue()) return undefined();
    return elements_[index];
  }
  return propertyMap_.valueForName(text);
}

void MSRPArrayValue::setValue(MSRPValueRef value, const MSRPRuntimeValue& key, ns::Error& error) {
  // Done before anything else because the "length" branch dereferences the value.
  value = MSRPValueOrUndefined(std::move(value));
  std::u16string text = key.stringValueOrError(error);
  if (MSRPHasError(error)) return;
  if (isLengthKey(key, text)) {
    if (!MSRPIsArrayIndexValue(*value)) {
      MSRPSetError(error, MSRPErrorArrayLength);
      return;
    }
    // The result can be dropped, since a failure is already in `error` and nothing follows.
    setLength(indexOfKey(*value), error);
    return;
  }
  if (MSRPIsArrayIndexValue(key)) {
    uint64_t index = indexOfKey(key);
    if (index >= elements_.size()) {
      // Fills with holes up to and including the index, and the assignment below then overwrites
      // the last one. Writing index 5 of a 2-position array makes the count 6 and leaves holes at
      // 2, 3 and 4.
      if (!setLength(index + 1, error)) return;
    } else if (!MSRPAllowBytes(0, error)) {
      // The value exists already, but a program filling the positions of
      // a large array with new numbers grows the live bytes only here.
      return;
    }
    elements_[index] = std::move(value);
    return;
  }
  // Only a new name needs room for another object. Overwriting an existing property skips the
  // check.
  if (!propertyMap_.hasName(text) && !MSRPAllowObjects(1, error)) return;
  propertyMap_.setValue(std::move(value), text);
}

void MSRPArrayValue::removeValueForProperty(const MSRPRuntimeValue& key, ns::Error& error) {
  std::u16string text = key.stringValueOrError(error);
  if (MSRPHasError(error)) return;
  if (MSRPIsArrayIndexValue(key)) {
    uint64_t index = indexOfKey(key);
    // The marker takes the position before the old value is let go. Later positions do not move:
    // removing index 1 of three leaves a count of 3.
    if (index < elements_.size()) MSRPReleaseLater(std::exchange(elements_[index], emptyValue()));
    return;
  }
  propertyMap_.removeValueForName(text);
}

MSRPValueList MSRPArrayValue::allPropertyNames() const {
  MSRPValueList names;
  for (const std::u16string& name : propertyMap_.allNames()) names.push_back(MSRPMake<MSRPStringValue>(name));
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (elements_[i] != emptyValue()) names.push_back(MSRPMake<MSRPStringValue>(ns::toUtf16(std::to_string(i))));
  }
  return names;
}

MSRPRef<MSRPArrayValue> MSRPArrayValue::subarrayWithRange(int64_t location, int64_t length,
                                                                  ns::Error& error) const {
  auto count = static_cast<int64_t>(elements_.size());
  location = std::clamp<int64_t>(location, 0, count);
  // Depends on the clamped location, so it must come second. With 5 positions, location 3 and
  // length 10 give length 2, that is positions 3 and 4. A location of -2 becomes 0 without
  // shortening the length.
  length = std::clamp<int64_t>(length, 0, count - location);
  return make(MSRPValueList(elements_.begin() + location, elements_.begin() + location + length), error);
}

MSRPValueList MSRPArrayValue::spliceFrom(int64_t start, int64_t deleteCount, const MSRPValueList& values,
                                         ns::Error& error) {
  auto count = static_cast<int64_t>(elements_.size());
  start = std::clamp<int64_t>(start, 0, count);
  deleteCount = std::clamp<int64_t>(deleteCount, 0, count - start);
  size_t after = elements_.size() - static_cast<size_t>(deleteCount) + values.size();
  // Counts the work of the edit: everything from `start` on, plus the new values. With 10
  // positions, start 2, 3 deleted and 4 inserted, `after` is 11 and `moved` is 12.
  size_t moved = elements_.size() - static_cast<size_t>(start) + values.size();
  // A refusal gives the same empty list as a splice that deletes nothing, so callers must look at
  // the error to tell them apart.
  if (!MSRPAllowArray(after, elements_.size(), moved, error)) return {};
  auto first = elements_.begin() + start;
  MSRPValueList removed(first, first + deleteCount);
  elements_.erase(first, first + deleteCount);
  MSRPValueList inserted;
  for (const MSRPValueRef& value : values) inserted.push_back(MSRPValueOrUndefined(value));
  // The erase invalidated `first`, so the place is counted from begin() again.
  elements_.insert(elements_.begin() + start, inserted.begin(), inserted.end());
  recharge();
  return removed;
}

// The value must not be null: it is dereferenced at once and later stored as it is.
bool MSRPArrayValue::concat(const MSRPValueRef& value, ns::Error& error) {
  if (MSRPValueIs<MSRPControlValue>(*value)) {
    MSRPSetError(error, MSRPErrorArgumentKind);
    return false;
  }
  // Only one level is opened up: joining an array of 2 and [3] to an array of 1 gives the three
  // elements 1, 2 and [3].
  if (auto array = MSRPValueAs<MSRPArrayValue>(value)) {
    // Copied first: the array may be this one.
    MSRPValueList positions = array->elements_;
    if (!MSRPAllowArray(elements_.size() + positions.size(), elements_.size(), error)) return false;
    elements_.insert(elements_.end(), positions.begin(), positions.end());
    recharge();
    return true;
  }
  if (!MSRPAllowArray(elements_.size() + 1, elements_.size(), error)) return false;
  elements_.push_back(value);
  recharge();
  return true;
}

void MSRPArrayValue::reverse() { std::reverse(elements_.begin(), elements_.end()); }

// Every remaining position moves down by one, so the cost grows with the length, unlike
// removeLastElement.
MSRPValueRef MSRPArrayValue::removeFirstElement() {
  if (elements_.empty()) return undefined();
  MSRPValueRef first = std::move(elements_.front());
  elements_.erase(elements_.begin());
  recharge();
  return first == emptyValue() ? undefined() : first;
}

MSRPValueRef MSRPArrayValue::removeLastElement() {
  if (elements_.empty()) return undefined();
  MSRPValueRef last = std::move(elements_.back());
  elements_.pop_back();
  recharge();
  return last == emptyValue() ? undefined() : last;
}

// After a refusal the result is the unchanged count, so only the error shows that nothing was
// added.
size_t MSRPArrayValue::appendElements(const MSRPValueList& values, ns::Error& error) {
  if (!MSRPAllowArray(elements_.size() + values.size(), elements_.size(), error)) return elements_.size();
  for (const MSRPValueRef& value : values) elements_.push_back(MSRPValueOrUndefined(value));
  recharge();
  return elements_.size();
}

size_t MSRPArrayValue::prependElements(const MSRPValueList& values, ns::Error& error) {
  size_t count = elements_.size() + values.size();
  // Every existing position shifts, so the work is the whole new count: 3 values put before 100
  // positions move 103.
  if (!MSRPAllowArray(count, elements_.size(), count, error)) return elements_.size();
  MSRPValueList front;
  for (const MSRPValueRef& value : values) front.push_back(MSRPValueOrUndefined(value));
  // One insert of the whole list shifts the old positions once and keeps the values' order.
  // Inserting them singly at the front would reverse them.
  elements_.insert(elements_.begin(), front.begin(), front.end());
  recharge();
  return elements_.size();
}

int64_t MSRPArrayValue::indexOfValue(const MSRPRuntimeValue& value, int64_t index, ns::Error& error) const {
  // A negative index starts at 0 and is not counted from the end. One past the end finds nothing.
  for (auto i = static_cast<size_t>(std::max<int64_t>(index, 0)); i < elements_.size(); ++i) {
    if (!MSRPChargeWork(MSRPWorkPerPosition, error)) return -1;
    if (elements_[i] == emptyValue()) continue;
    bool equal = MSRPStrictEquals(*elements_[i], value, error);
    // -1 also stands for a failed comparison, so the error has to be checked before it is read as
    // "not found".
    if (MSRPHasError(error)) return -1;
    if (equal) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t MSRPArrayValue::lastIndexOfValue(const MSRPRuntimeValue& value, int64_t index, ns::Error& error) const {
  // Signed throughout, so that an empty array starts at -1 and skips the loop, and the countdown
  // can pass 0 and stop.
  for (int64_t i = std::min<int64_t>(index, static_cast<int64_t>(elements_.size()) - 1); i >= 0; --i) {
    if (!MSRPChargeWork(MSRPWorkPerPosition, error)) return -1;
    const MSRPValueRef& element = elements_[static_cast<size_t>(i)];
    if (element == emptyValue()) continue;
    bool equal = MSRPStrictEquals(*element, value, error);
    if (MSRPHasError(error)) return -1;
    if (equal) return i;
  }
  return -1;
}

namespace {

// The sort's order of two positions: true when b goes before a. Without a
// function each element's text is made once, when first compared, rather
// than on each of its comparisons.
class SortOrder {
 public:
  // Keeps a reference to `items`, which must outlive this object and stay unchanged, since the
  // cached texts belong to its positions. texts_ is sized only when there is no function, so
  // text() may be used only then.
  SortOrder(const MSRPValueList& items, MSRPRef<MSRPFunctionValue> function, std::shared_ptr<MSRPScope> scope)
      : items_(items), function_(std::move(function)), scope_(std::move(scope)) {
    if (!function_) texts_.resize(items.size());
  }

  bool bFirst(size_t ai, size_t bi) {
    // After the first error every answer is false, so the merges still under way take their left
    // runs first and finish without calling the function again.
    if (MSRPHasError(error_)) return false;
    const MSRPValueRef& a = items_[ai];
    const MSRPValueRef& b = items_[bi];
    const MSRPValueRef& hole = MSRPArrayValue::emptyValue();
    // True only when a hole stands before something else, which moves holes to the end. Two holes
    // answer false and keep their order. The test for undefined below works the same way among the
    // remaining values.
    if (a == hole || b == hole) return a == hole && b != hole;
    bool aUndefined = a == undefined();
    bool bUndefined = b == undefined();
    if (aUndefined || bUndefined) return aUndefined && !bUndefined;
    if (function_) {
      // One argument list for every comparison, not two new ones each.
      arguments_[0] = a;
      arguments_[1] = b;
      MSRPValueRef result = function_->invokeWithArguments(arguments_, scope_, error_);
      if (MSRPHasError(error_)) return false;
      double order = result->doubleValueOrError(error_);
      // A comparator result of NaN fails this test and leaves the pair as it is, just like 0 or a
      // negative number.
      return !MSRPHasError(error_) && order > 0;
    }
    const std::u16string* first = text(ai);
    if (first == nullptr) return false;
    const std::u16string* second = text(bi);
    if (second == nullptr) return false;
    if (!MSRPChargeWork(MSRPTextComparisonWork(*first, *second), error_)) return false;
    // Numbers are ordered by their text here, so 10 goes before 9.
    return MSRPCompareTexts(*first, *second) > 0;
  }
  ns::Error& error() { return error_; }

 private:
  // The element's text, made on first use; null after an error.
  const std::u16string* text(size_t i) {
    std::optional<std::u16string>& cached = texts_[i];
    if (!cached) {
      std::u16string made = items_[i]->stringValueOrError(error_);
      if (MSRPHasError(error_) || !MSRPChargeWork(MSRPWorkPerValue + made.size() * MSRPWorkPerUnit, error_)) {
        return nullptr;
      }
      cached = std::move(made);
    }
    // The pointer stays valid while another text is made, because texts_ is never resized after
    // the constructor. bFirst relies on this when it holds two at once.
    return &*cached;
  }

  const MSRPValueList& items_;
  MSRPRef<MSRPFunctionValue> function_;
  std::shared_ptr<MSRPScope> scope_;
  std::vector<std::optional<std::u16string>> texts_;
  MSRPValueList arguments_ = MSRPValueList(2);
  ns::Error error_;
};

}  // namespace

void MSRPArrayValue::sortUsingFunctionValue(const MSRPRef<MSRPFunctionValue>& function,
                                            const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  // A bottom-up merge sort of the positions' indices over a copy: each
  // merge takes from the left run unless the right element goes first, so
  // it only ever indexes inside the runs it merges whatever the comparator
  // answers, and keeps equal positions in their order.
  const MSRPValueList items = elements_;
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<size_t> merged(items.size());
  SortOrder comparison(items, function, scope);
  // The sorted runs double in length with each pass, so 5 items take three passes, with widths 1,
  // 2 and 4.
  for (size_t width = 1; width < items.size(); width *= 2) {
    // Each pass moves every position once.
    if (!MSRPChargeWork(items.size() * MSRPWorkPerSortStep, comparison.error())) break;
    for (size_t low = 0; low < items.size(); low += 2 * width) {
      size_t middle = std::min(low + width, items.size());
      // Both ends are cut to the item count. With 5 items and width 2, the run at 4 gets middle 5
      // and high 5, so its right half is empty and it is copied unchanged.
      size_t high = std::min(low + 2 * width, items.size());
      size_t left = low, right = middle, out = low;
      while (left < middle && right < high) {
        merged[out++] = comparison.bFirst(order[left], order[right]) ? order[right++] : order[left++];
      }
      while (left < middle) merged[out++] = order[left++];
      while (right < high) merged[out++] = order[right++];
    }
    order.swap(merged);
  }
  MSRPValueList sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(items[i]);
  // Replaces whatever the comparator did to this array during the sort. It also runs after an
  // error, when the positions may be only partly sorted. The old list is let go once the new one
  // is in place.
  MSRPValueList replaced = std::exchange(elements_, std::move(sorted));
  recharge();
  MSRPReleaseValuesLater(replaced);
  if (MSRPHasError(comparison.error())) error = comparison.error();
}

MSRPValueRef MSRPArrayValue::applyWithName(const std::u16string& name, const MSRPValueList& arguments,
                                           const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  // A property hides a built-in method of the same name. If it is not a function the call fails,
  // and the built-in is not tried instead.
  if (const MSRPValueRef* property = propertyMap_.find(name)) {
    auto function = MSRPValueAs<MSRPFunctionValue>(*property);
    if (!function) {
      MSRPSetError(error, MSRPErrorNoSuchMethod);
      return undefined();
    }
    return function->invokeWithArguments(arguments, scope, error);
  }
  // Holds a reference for the length of the command, so the array stays alive even if the command
  // drops the last other one.
  MSRPRef<MSRPArrayValue> self(this);
  return MSRPArrayCommandEvaluator::sharedInstance().evaluateCommand(name, self, arguments, scope, error);
}
