// Arrays: positions with holes through the property operations, and the
// sort, which survives any comparator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Libraries/Measurement/EventEditing/tests/EvaluatorTestSupport.h"

namespace {

using namespace msrptest;

// Joins the printed forms with single spaces. The separator depends on the text gathered so far
// being non-empty, so the first value gets none. Used where holes have already become undefined
// (allElements) or are left out (allPropertyNames).
std::string names(const MSRPValueList& values) {
  std::string text;
  for (const MSRPValueRef& value : values) text += (text.empty() ? "" : " ") + describe(value);
  return text;
}

// The positions' texts, "_" for a hole.
std::string positions(const MSRPArrayValue& array) {
  std::string text;
  for (const MSRPValueRef& value : array.positions()) {
    // The hole marker is tested for before describe is called, so a hole prints as "_" and can be
    // told from a stored undefined.
    text += (text.empty() ? "" : " ") + (value == MSRPArrayValue::emptyValue() ? std::string("_") : describe(value));
  }
  return text;
}

TEST(MSRPArrayValueTest, HolesThroughThePropertyOperations) {
  MSRPRuntime runtime;
  // The heap is activated before the first value is made. The activation is declared after the
  // runtime, so it ends before the runtime is destroyed.
  MSRPHeapActivation activation = runtime.activateHeap();
  auto array = MSRPMake<MSRPArrayValue>();
  ns::Error error;
  // The value comes first and the property second. Writing position 5 of an empty array makes the
  // count 6 and leaves 0 to 4 as holes. The text "1" below addresses position 1, while 'p' is no
  // index and becomes a named property outside the count.
  array->setValue(string(u"x"), *number(5), error);
  array->setValue(number(1), *string(u"1"), error);
  array->setValue(number(2), *string(u"p"), error);
  ASSERT_EQ(errorCode(error), 0);
  EXPECT_EQ(array->count(), 6u);
  EXPECT_EQ(positions(*array), "_ 1 _ _ _ 'x'");
  EXPECT_EQ(names(array->allElements()), "undefined 1 undefined undefined undefined 'x'");
  // Named properties come before the filled positions, and holes are not listed.
  EXPECT_EQ(names(array->allPropertyNames()), "'p' '1' '5'");
  EXPECT_FALSE(array->hasProperty(*number(0), error));
  EXPECT_TRUE(array->hasProperty(*string(u"5"), error));
  EXPECT_FALSE(array->hasProperty(*string(u"length"), error));
  // "length" can be read although hasProperty denies it. An index far past the end, 1e300, reads
  // as undefined without setting the error, which the last line of the test checks for all calls
  // since the first.
  EXPECT_EQ(describe(array->valueForProperty(*string(u"length"), error)), "6");
  EXPECT_EQ(describe(array->valueForProperty(*number(1e300), error)), "undefined");

  // Removing a position leaves a hole and keeps the length, and removing position 9, past the end,
  // changes nothing.
  array->removeValueForProperty(*number(1), error);
  array->removeValueForProperty(*number(9), error);
  array->removeValueForProperty(*string(u"p"), error);
  EXPECT_EQ(positions(*array), "_ _ _ _ _ 'x'");
  EXPECT_EQ(names(array->allPropertyNames()), "'5'");

  // Two holes are equal; a hole and undefined are not.
  auto same = MSRPMake<MSRPArrayValue>();
  same->setValue(string(u"x"), *number(5), error);
  EXPECT_TRUE(array->isEqualToRuntimeValue(*same, error));
  // This turns position 0 from a hole into a stored undefined. Both read as undefined, yet the
  // arrays now differ.
  same->setValue(MSRPUndefinedValue::sharedInstance(), *number(0), error);
  EXPECT_FALSE(array->isEqualToRuntimeValue(*same, error));

  // Ranges clamp, whatever the 64-bit numbers, and keep holes.
  EXPECT_EQ(positions(*array->subarrayWithRange(4, std::numeric_limits<int64_t>::max(), error)), "_ 'x'");
  // The start -9 becomes 0 before the range is applied, so two positions come back; -9 + 2 = -7
  // would have given none.
  EXPECT_EQ(positions(*array->subarrayWithRange(-9, 2, error)), "_ _");
  // The smallest start also clamps to 0. The five holes are removed and handed back as holes, and
  // 7 takes their place before 'x'.
  MSRPArrayValue removed(array->spliceFrom(std::numeric_limits<int64_t>::min(), 5, {number(7)}, error));
  EXPECT_EQ(positions(removed), "_ _ _ _ _");
  EXPECT_EQ(positions(*array), "7 'x'");
  // A start past the end clamps to the end: nothing is removed and 8 is appended. Adding the two
  // numbers unclamped would overflow.
  array->spliceFrom(std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), {number(8)}, error);
  EXPECT_EQ(positions(*array), "7 'x' 8");
  EXPECT_EQ(errorCode(error), 0);
}

// A sorted copy's multiset of texts, to compare what a sort kept.
std::vector<std::string> contents(const MSRPArrayValue& array) {
  std::vector<std::string> texts;
  for (const MSRPValueRef& value : array.positions()) texts.push_back(describe(value));
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(MSRPArrayValueTest, TheSortSurvivesAComparatorThatAnswersAtRandomOrChangesTheArray) {
  MSRPRuntime runtime;
  MSRPHeapActivation activation = runtime.activateHeap();
  auto scope = runtime.getRunScope();
  // The fixed seed makes the comparators give the same answers on each run, so a failure can be
  // repeated.
  std::mt19937 random(42);
  auto array = MSRPMake<MSRPArrayValue>();
  // Not a reference: the comparator must not keep the array alive.
  MSRPArrayValue* weakArray = array.get();
  int calls = 0;
  struct Case {
    const char* what;
    std::function<MSRPValueRef(const MSRPValueList&)> comparator;
  } cases[] = {
      {"answers at random",
       [&](const MSRPValueList&) { return number(double(int(random() % 3) - 1)); }},
      {"answers at random, sometimes NaN or no number",
       [&](const MSRPValueList&) {
         // The four outcomes are a text that is no number, undefined, the huge 1e300 and -1. None
         // of this is a consistent order, which std::sort, for one, requires of its comparator.
         unsigned r = random() % 4;
         return r == 0 ? string(u"x") : r == 1 ? MSRPUndefinedValue::sharedInstance() : number(r == 2 ? 1e300 : -1);
       }},
      {"pushes and pops the array it sorts",
       [&](const MSRPValueList&) {
         ns::Error ignored;
         MSRPRef<MSRPArrayValue> sorted(weakArray);
         // Odd calls append 999 and even calls drop one value from each end, so the array shrinks
         // by one over two calls while it is being sorted.
         if (++calls % 2) {
           sorted->appendElements({number(999)}, ignored);
         } else {
           sorted->removeLastElement();
           sorted->removeFirstElement();
         }
         return number(double(int(random() % 3) - 1));
       }},
      {"empties the array it sorts",
       [&](const MSRPValueList&) {
         ns::Error ignored;
         weakArray->setLength(0, ignored);
         return number(1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ns::Error error;
    MSRPValueList values;
    // The values 0 to 36 repeat, 0 to 3 nine times and the rest eight times, so the sort meets
    // many ties. With the undefined at 300 and the length set to 310, positions 301 to 309 are
    // holes.
    for (int i = 0; i < 300; ++i) values.push_back(number(i % 37));
    values.push_back(MSRPUndefinedValue::sharedInstance());
    // The cases share one array, so whatever the previous one left is cleared first.
    array->setLength(0, error);
    array->appendElements(values, error);
    array->setLength(310, error);  // holes at the end
    std::vector<std::string> before = contents(*array);
    array->sortUsingFunctionValue(nativeFunction(u"compare", c.comparator), scope, error);
    EXPECT_EQ(errorCode(error), 0);
    // The sorted copy is written back: the same positions, holes last.
    EXPECT_EQ(contents(*array), before);
    // Asserted before positions 300 and 309 are indexed. The comparator has no say in where
    // undefined and holes go, so their places are fixed even when its answers are random.
    ASSERT_EQ(array->count(), 310u);
    EXPECT_EQ(array->positions()[300], MSRPUndefinedValue::sharedInstance());
    EXPECT_EQ(array->positions()[309], MSRPArrayValue::emptyValue());
  }
}

TEST(MSRPArrayValueTest, TheSortKeepsEqualPositionsInOrderAndNeverHandsHolesOrUndefinedToTheComparator) {
  MSRPRuntime runtime;
  MSRPHeapActivation activation = runtime.activateHeap();
  ns::Error error;
  auto array = MSRPMake<MSRPArrayValue>(
      MSRPValueList{string(u"b1"), MSRPUndefinedValue::sharedInstance(), string(u"a1"), string(u"b2"), string(u"a2")});
  // Adds two holes after the five values, so the sort has both an undefined and holes to set
  // aside.
  array->setLength(7, error);
  std::string seen;
  // Orders by the first letter only.
  auto byLetter = nativeFunction(u"byLetter", [&](const MSRPValueList& a) {
    ns::Error ignored;
    std::u16string x = a[0]->stringValueOrError(ignored);
    std::u16string y = a[1]->stringValueOrError(ignored);
    if (x == u"undefined" || y == u"undefined") seen += "undefined ";
    // 'b1' against 'a1' gives 98 - 97 = 1, and 'b1' against 'b2' gives 0. Such ties must keep
    // their original order, so 'b1' stays ahead of 'b2' and 'a1' ahead of 'a2'.
    return number(double(int(x[0]) - int(y[0])));
  });
  array->sortUsingFunctionValue(byLetter, runtime.getRunScope(), error);
  EXPECT_EQ(errorCode(error), 0);
  EXPECT_EQ(positions(*array), "'a1' 'a2' 'b1' 'b2' undefined _ _");
  EXPECT_EQ(seen, "");
}

}  // namespace
