// The value classes: their three conversions, equality, the methods every
// value answers, and the property map behind maps and scopes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"
#include "Libraries/Measurement/EventEditing/MSRPBooleanValue.h"
#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionValue.h"
#include "Libraries/Measurement/EventEditing/MSRPMapValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNullValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNumberValue.h"
#include "Libraries/Measurement/EventEditing/MSRPPropertyMap.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"
#include "Libraries/Measurement/EventEditing/MSRPStatementValue.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"
#include "Libraries/Measurement/EventEditing/tests/EvaluatorTestSupport.h"
#include "Platform/Foundation/StringUtf16.h"

namespace {

using namespace msrptest;

// Checks the value classes directly, mostly without running a program. Small builders make maps,
// arrays and functions, and tables of cases then go through conversion, equality and method calls,
// comparing both the result and the error code. Two notions of equality are kept apart:
// isEqualToRuntimeValue compares contents and takes two NaNs as equal, while MSRPStrictEquals
// follows a script's === and compares maps by identity. The property map is tested alone for its
// order of names and its refusal of writes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

MSRPValueRef map(std::initializer_list<std::pair<std::u16string, MSRPValueRef>> entries) {
  auto value = MSRPMake<MSRPMapValue>();
  // setValue takes the value first and the name second, the reverse of the pairs given here.
  for (const auto& [name, property] : entries) value->setValue(property, name);
  return value;
}

MSRPValueRef array(MSRPValueList elements) { return MSRPMake<MSRPArrayValue>(std::move(elements)); }

// No parameters, no body and no scope: enough for a function that is converted or compared by its
// name, but not for one that is called to look something up.
MSRPValueRef function(const std::u16string& name) {
  return MSRPMake<MSRPFunctionValue>(name, std::vector<std::u16string>{}, MSRPValueList{}, nullptr);
}

// Arrays convert to a number by way of their text: [7] gives "7" and then 7, an empty array gives
// "" and then 0, and "1,2" is no number. That is why an array holding a statement fails with the
// text error 5 for its number too, where a bare statement gives 4. Its boolean is true without a
// look at the elements.
TEST(MSRPRuntimeValueTest, EachClassConvertsToStringNumberAndBoolean) {
  struct Case {
    const char* what;
    MSRPValueRef value;
    std::string string;  // expected text, or "" with stringError
    double number;
    bool boolean;
    // Zero stands for no error, so rows that convert cleanly leave these out.
    int64_t stringError = 0, numberError = 0, booleanError = 0;
  } cases[] = {
      {"undefined", MSRPUndefinedValue::sharedInstance(), "undefined", kNaN, false},
      {"null", MSRPNullValue::sharedInstance(), "null", 0, false},
      {"true", boolean(true), "true", 1, true},
      {"false", boolean(false), "false", 0, false},
      {"zero", number(0), "0", 0, false},
      {"negative zero", number(-0.0), "0", -0.0, false},
      {"NaN", number(kNaN), "NaN", kNaN, false},
      {"-2.5", number(-2.5), "-2.5", -2.5, true},
      {"1e21", number(1e21), "1e+21", 1e21, true},
      {"-Infinity", number(-kInfinity), "-Infinity", -kInfinity, true},
      {"empty string", string(u""), "", 0, false},
      {"the string 0", string(u"0"), "0", 0, true},
      {"42 with spaces", string(u" \t42\n "), " \t42\n ", 42, true},
      {"12abc", string(u"12abc"), "12abc", kNaN, true},
      {"-Infinity text", string(u"-Infinity"), "-Infinity", -kInfinity, true},
      {"empty array", array({}), "", 0, true},
      {"array of 1 and 2", array({number(1), number(2)}), "1,2", kNaN, true},
      {"array of one number", array({number(7)}), "7", 7, true},
      {"array of null, undefined, hole, 3",
       array({MSRPNullValue::sharedInstance(), MSRPUndefinedValue::sharedInstance(), MSRPArrayValue::emptyValue(),
              number(3)}),
       ",,,3", kNaN, true},
      {"nested arrays", array({array({number(1), number(2)}), string(u"x")}), "1,2,x", kNaN, true},
      {"map", map({{u"a", number(1)}}), "[object Object]", kNaN, true},
      {"function", function(u"f"), "f", kNaN, true},
      {"statement", statement(u"0", {number(1)}), "", kNaN, false, 5, 4, 3},
      {"break", MSRPControlValue::breakValue(), "", kNaN, false, 5, 4, 3},
      {"return", MSRPControlValue::returnValueWithData(number(1)), "", kNaN, false, 5, 4, 3},
      {"array holding a statement", array({statement(u"x")}), "", kNaN, true, 5, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Three separate errors, so that a failed text conversion cannot be mistaken for a failure of
    // the next one.
    ns::Error stringError, numberError, booleanError;
    EXPECT_EQ(ns::toUtf8(c.value->stringValueOrError(stringError)), c.string);
    EXPECT_EQ(errorCode(stringError), c.stringError);
    double number = c.value->doubleValueOrError(numberError);
    // NaN equals nothing, itself included, so it is tested for rather than compared.
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(number)) << number;
    } else {
      EXPECT_EQ(number, c.number);
      // Tells -0.0 from 0, which the comparison above takes as equal.
      EXPECT_EQ(std::signbit(number), std::signbit(c.number));
    }
    EXPECT_EQ(errorCode(numberError), c.numberError);
    EXPECT_EQ(c.value->booleanValueOrError(booleanError), c.boolean);
    EXPECT_EQ(errorCode(booleanError), c.booleanError);
  }
}

// Contents decide for maps, arrays and statements, and a hole is not the same as undefined.
// Functions are equal by name, but two without names are not. No conversion takes place between
// classes, so 1 differs from "1" and from true.
TEST(MSRPRuntimeValueTest, EqualityFollowsEachClass) {
  auto shared = map({{u"a", number(1)}});
  // This map contains itself. Comparing it with itself has to be settled by identity, because
  // going through its properties would lead back to the same comparison without end.
  auto selfHolding = MSRPMake<MSRPMapValue>();
  selfHolding->setValue(selfHolding, u"self");
  struct Case {
    const char* what;
    MSRPValueRef a, b;
    bool equal;
  } cases[] = {
      {"undefined and undefined", MSRPUndefinedValue::sharedInstance(), MSRPUndefinedValue::sharedInstance(), true},
      {"undefined and null", MSRPUndefinedValue::sharedInstance(), MSRPNullValue::sharedInstance(), false},
      {"null and false", MSRPNullValue::sharedInstance(), boolean(false), false},
      {"a made true and the shared true", MSRPMake<MSRPBooleanValue>(true), boolean(true), true},
      {"true and 1", boolean(true), number(1), false},
      {"two NaNs", number(kNaN), number(kNaN), true},
      {"0 and -0", number(0), number(-0.0), true},
      {"1 and the string 1", number(1), string(u"1"), false},
      {"equal strings", string(u"ab"), string(u"ab"), true},
      {"maps of equal properties", map({{u"a", number(1)}}), map({{u"a", number(1)}}), true},
      {"maps of different values", map({{u"a", number(1)}}), map({{u"a", number(2)}}), false},
      {"maps of different names", map({{u"a", number(1)}}), map({{u"b", number(1)}}), false},
      {"map and a larger map", map({{u"a", number(1)}}), map({{u"a", number(1)}, {u"b", number(2)}}), false},
      {"a map and itself", shared, shared, true},
      {"a self-holding map and itself", selfHolding, selfHolding, true},
      {"arrays of equal elements", array({number(1), string(u"x")}), array({number(1), string(u"x")}), true},
      {"arrays of two holes", array({MSRPArrayValue::emptyValue()}), array({MSRPArrayValue::emptyValue()}), true},
      {"hole and undefined", array({MSRPArrayValue::emptyValue()}), array({MSRPUndefinedValue::sharedInstance()}),
       false},
      {"arrays of different lengths", array({number(1)}), array({number(1), number(1)}), false},
      {"functions of one name", function(u"f"), function(u"f"), true},
      {"functions without names", function(u""), function(u""), false},
      {"statements alike", statement(u"0", {number(1), statement(u"15", {string(u"x")})}),
       statement(u"0", {number(1), statement(u"15", {string(u"x")})}), true},
      {"statements of other arguments", statement(u"0", {number(1)}), statement(u"0", {number(2)}), false},
      {"returns of equal data", MSRPControlValue::returnValueWithData(number(1)),
       MSRPControlValue::returnValueWithData(number(1)), true},
      {"break and continue", MSRPControlValue::breakValue(), MSRPControlValue::continueValue(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ns::Error error;
    EXPECT_EQ(c.a->isEqualToRuntimeValue(*c.b, error), c.equal);
    // The reverse order must agree. A map comparison that looked only at the names of its left
    // side would take {a} as equal to {a, b} and fail just one way round.
    EXPECT_EQ(c.b->isEqualToRuntimeValue(*c.a, error), c.equal);
    EXPECT_EQ(errorCode(error), 0);
  }
  // The map's reference to itself would keep it alive after the test, so the cycle is broken by
  // hand, and only after the last comparison that needs it.
  selfHolding->propertyMap().dropReferences();
}

TEST(MSRPRuntimeValueTest, MethodsOfEveryValue) {
  MSRPRuntime runtime;
  auto scope = runtime.getRunScope();
  // The body only reads its parameter, and that value becomes the result of the call.
  auto callee = MSRPMake<MSRPFunctionValue>(u"f", std::vector<std::u16string>{u"a"},
                                                    MSRPValueList{read(u"a")}, scope);
  // The map has an a of its own holding 1, yet f called with 9 gives 9: the name in the body is
  // the parameter and not the map's property.
  auto withMethods = map({{u"a", number(1)}, {u"f", callee}, {u"n", number(5)}});
  struct Case {
    const char* what;
    MSRPValueRef receiver;
    std::u16string method;
    MSRPValueList arguments;
    // The text describe gives, in which strings stand in single quotes: '2.5' is a string and 9 a
    // number.
    std::string result;
    int64_t error = 0;
  } cases[] = {
      {"toString of a number", number(2.5), u"toString", {}, "'2.5'"},
      {"toString ignores arguments", boolean(true), u"toString", {failing(4)}, "'true'"},
      {"toString of a map", withMethods, u"toString", {}, "'[object Object]'"},
      {"toString of a function", callee, u"toString", {}, "'f'"},
      {"toString of an array", array({number(1), number(2)}), u"toString", {}, "'1,2'"},
      {"toString of a statement fails", statement(u"x"), u"toString", {}, "undefined", 5},
      {"toString of null", MSRPNullValue::sharedInstance(), u"toString", {}, "undefined", 7},
      {"any method of undefined", MSRPUndefinedValue::sharedInstance(), u"valueOf", {}, "undefined", 7},
      {"an unknown method", number(1), u"valueOf", {}, "undefined", 17},
      {"a function property is called", withMethods, u"f", {number(9)}, "9"},
      {"a property that is no function", withMethods, u"n", {}, "undefined", 17},
      {"hasOwnProperty of a name held", withMethods, u"hasOwnProperty", {string(u"a")}, "true"},
      {"hasOwnProperty of a name not held", withMethods, u"hasOwnProperty", {string(u"b")}, "false"},
      {"hasOwnProperty of toString", withMethods, u"hasOwnProperty", {string(u"toString")}, "false"},
      {"hasOwnProperty with two arguments", withMethods, u"hasOwnProperty", {string(u"a"), string(u"b")},
       "undefined", 9},
      {"hasOwnProperty with none", withMethods, u"hasOwnProperty", {}, "undefined", 9},
      {"hasOwnProperty of a failing argument", withMethods, u"hasOwnProperty",
       {failing(4)}, "undefined", 4},
      // The key is the argument as passed, not as evaluated: a statement
      // has no string.
      {"hasOwnProperty of a statement", withMethods, u"hasOwnProperty", {statement(u"0", {string(u"a"), string(u"")})},
       "undefined", 5},
      {"hasOwnProperty of a function's property", callee, u"hasOwnProperty", {string(u"a")}, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ns::Error error;
    // Arguments go in unevaluated, and the method decides what to do with them. toString leaves
    // them alone, so its failing argument causes no error, while hasOwnProperty given the same
    // argument reports error 4. A missing method and a property that is not a function both end in
    // 17, and any call on null or undefined in 7.
    EXPECT_EQ(describe(c.receiver->applyWithName(c.method, c.arguments, scope, error)), c.result);
    EXPECT_EQ(errorCode(error), c.error);
  }
}

TEST(MSRPPropertyMapTest, FixedNamesAndFrozenMapsIgnoreWrites) {
  MSRPPropertyMap properties;
  properties.setValue(number(1), u"a");
  // A fixed name refuses all three that follow, a plain write, a second fixing and a removal. They
  // are dropped silently, with no error to tell the caller, and the first value 2 stays.
  properties.setImmutableValue(number(2), u"fixed");
  properties.setValue(number(3), u"fixed");
  properties.setImmutableValue(number(4), u"fixed");
  properties.removeValueForName(u"fixed");
  EXPECT_EQ(describe(properties.valueForName(u"fixed")), "2");
  EXPECT_EQ(describe(properties.valueForName(u"missing")), "undefined");
  EXPECT_FALSE(properties.hasName(u"missing"));

  // Overwriting changes the value only, but removing a name gives up its place. After the removal
  // the order is fixed, b; writing a again puts it at the end.
  properties.setValue(number(5), u"a");
  properties.setValue(number(6), u"b");
  properties.removeValueForName(u"a");
  properties.setValue(number(7), u"a");
  EXPECT_EQ(properties.allNames(), (std::vector<std::u16string>{u"fixed", u"b", u"a"}));

  // From here on the whole map refuses changes: overwriting a, adding c and removing b all have no
  // effect.
  properties.makeImmutable();
  EXPECT_TRUE(properties.isImmutable());
  properties.setValue(number(8), u"a");
  properties.setValue(number(9), u"c");
  properties.removeValueForName(u"b");
  EXPECT_EQ(describe(properties.valueForName(u"a")), "7");
  EXPECT_FALSE(properties.hasName(u"c"));
  EXPECT_TRUE(properties.hasName(u"b"));
}

TEST(MSRPPropertyMapTest, ManyNamesKeepTheirOrderAndValues) {
  MSRPPropertyMap properties;
  std::vector<std::u16string> names;
  for (int i = 0; i < 100; ++i) {
    // 37 and 100 share no factor, so i * 37 % 100 takes each number from 0 to 99 once, in
    // scattered order: p0, p37, p74, p11. All names differ, and their order of insertion is not a
    // sorted one.
    names.push_back(ns::toUtf16("p" + std::to_string((i * 37) % 100)));
    properties.setValue(number(i), names.back());
  }
  // Takes a name out of the middle, p70, so that the later ones have to remain findable and in
  // order; the list of expected names is cut at the same place.
  properties.removeValueForName(names[10]);
  names.erase(names.begin() + 10);
  EXPECT_EQ(properties.allNames(), names);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(properties.hasName(names[i]));
    // The value was the index at insertion. Past the gap the names have moved down by one, so
    // names[10] is now the one stored with 11.
    EXPECT_EQ(describe(properties.valueForName(names[i])), std::to_string(i < 10 ? i : i + 1));
  }
  // p10 is in the map, but a longer name that begins with it must not match.
  EXPECT_FALSE(properties.hasName(u"p10x"));
}

}  // namespace

namespace {

// Strict equality differs from isEqualToRuntimeValue in two rows: two NaNs are unequal, and so are
// two maps with the same contents. Booleans still go by value, so one made afresh equals the
// shared one.
TEST(MSRPValueRoutinesTest, StrictEqualityKindsAndArgumentCounts) {
  auto shared = map({});
  struct Case {
    const char* what;
    MSRPValueRef a, b;
    bool strictlyEqual;
  } cases[] = {
      {"two NaNs", number(kNaN), number(kNaN), false},
      {"1 and 1", number(1), number(1), true},
      {"1 and true", number(1), boolean(true), false},
      {"a made false and the shared false", MSRPMake<MSRPBooleanValue>(false), boolean(false), true},
      {"equal strings", string(u"a"), string(u"a"), true},
      {"two empty maps", map({}), map({}), false},
      {"a map and itself", shared, shared, true},
      {"undefined and undefined", MSRPUndefinedValue::sharedInstance(), MSRPUndefinedValue::sharedInstance(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ns::Error error;
    EXPECT_EQ(MSRPStrictEquals(*c.a, *c.b, error), c.strictlyEqual);
    EXPECT_EQ(errorCode(error), 0);
  }

  // An array index is a whole number from 0 up, and -0 counts as one. A text that reads as such a
  // number qualifies as well, so "3" is both a string and an index, whereas true is no index
  // although it converts to 1.
  struct Kind {
    const char* what;
    MSRPValueRef value;
    bool stringOrObject, arrayIndex;
  } kinds[] = {
      {"0", number(0), false, true},          {"-0", number(-0.0), false, true},
      {"2.5", number(2.5), false, false},     {"-1", number(-1), false, false},
      {"Infinity", number(kInfinity), false, false},
      {"the string 3", string(u"3"), true, true}, {"the string x", string(u"x"), true, false},
      {"true", boolean(true), false, false},  {"an array", array({}), true, false},
      {"a map", map({}), true, false},        {"a function", function(u"f"), true, false},
      {"null", MSRPNullValue::sharedInstance(), false, false},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(MSRPIsStringOrObjectValue(*k.value), k.stringOrObject);
    EXPECT_EQ(MSRPIsArrayIndexValue(*k.value), k.arrayIndex);
  }

  // Two arguments meet an exact count of 2, a minimum of 1 and a maximum of 2, which shows that
  // the maximum is inclusive. One error serves the three checks, since a check that passes leaves
  // it unset.
  MSRPValueList two = {number(1), number(2)};
  ns::Error error;
  EXPECT_TRUE(MSRPCheckArgumentCount(two, 2, error));
  EXPECT_TRUE(MSRPCheckMinimumArgumentCount(two, 1, error));
  EXPECT_TRUE(MSRPCheckMaximumArgumentCount(two, 2, error));
  EXPECT_EQ(errorCode(error), 0);
  // Every limit here is one off from the two arguments given. The checks are wrapped in functions
  // so that the loop can hand each a fresh error and see that it sets 9 by itself.
  std::function<bool(ns::Error&)> failing[] = {
      [&](ns::Error& e) { return MSRPCheckArgumentCount(two, 1, e); },
      [&](ns::Error& e) { return MSRPCheckMinimumArgumentCount(two, 3, e); },
      [&](ns::Error& e) { return MSRPCheckMaximumArgumentCount(two, 1, e); },
  };
  for (const auto& check : failing) {
    ns::Error failure;
    EXPECT_FALSE(check(failure));
    EXPECT_EQ(errorCode(failure), 9);
  }
}

}  // namespace
