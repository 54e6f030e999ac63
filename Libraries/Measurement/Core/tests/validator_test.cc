// The name and value rules, and how an event's parameters are cleaned:
// what is dropped, trimmed and recorded as "_err", "_ev" and "_el".
#include <gtest/gtest.h>

#include <functional>

#include "Libraries/Measurement/Core/MSRDataTypeValidator.h"
#include "Libraries/Measurement/Storage/tests/StorageTestSupport.h"

namespace msr_testing {
namespace {

std::string letters(size_t count) { return std::string(count, 'a'); }

// Wraps validators with different signatures in one Check type, so that a single table can hold
// names, origins, property values and currency codes. Limits are tested in pairs, the longest
// accepted length and one more, to pin the exact boundary.
TEST(MSRDataTypeValidatorTest, NamesAndValues) {
  ns::testing::TemporaryDevice device;
  MonitorRecorder monitor;
  using Check = std::function<bool(int64_t*)>;
  auto string = [](std::string text) { return ns::Value(std::move(text)); };
  auto publicEvent = [&](std::string name) -> Check {
    // The name is captured by copy because the check runs long after publicEvent has returned; a
    // reference to its parameter would dangle. The local value exists because the validator takes
    // a pointer and so needs an object with an address.
    return [=](int64_t* code) { ns::Value v = string(name); return MSRDataTypeValidator::isValidPublicEventName(&v, code); };
  };
  auto forwarded = [&](std::string origin) -> Check {
    return [=](int64_t* code) { ns::Value v = string(origin); return MSRDataTypeValidator::isValidForwardedEventOrigin(&v, code); };
  };
  auto internalOrigin = [&](std::string origin) -> Check {
    return [=](int64_t* code) { ns::Value v = string(origin); return MSRDataTypeValidator::isValidInternalEventOrigin(&v, code); };
  };
  auto propertyValue = [](std::string name, size_t length) -> Check {
    return [=](int64_t* code) {
      // The value is built from the requested length, so the number in a case is exactly the
      // length under test. The limit depends on the property name: "_id" accepts 256 letters,
      // "_fot" accepts 36.
      return MSRDataTypeValidator::isValidInternalUserAttributeValue(MSRValue::initWithString(letters(length)), name, code);
    };
  };
  auto currency = [](std::string text) -> Check {
    return [=](int64_t* code) { return MSRDataTypeValidator::isValidCurrencyCode(MSRValue::initWithString(text), code); };
  };
  auto parameterName = [&](std::string name) -> Check {
    return [=](int64_t* code) { ns::Value v = string(name); return MSRDataTypeValidator::isValidPublicEventParameterName(&v, code); };
  };
  auto publicValue = [](size_t length) -> Check {
    return [=](int64_t* code) {
      return MSRDataTypeValidator::isValidPublicEventParameterValue(MSRValue::initWithString(letters(length)), code);
    };
  };
  // Two cases start with U+1D400, one scalar value but two UTF-16 units. With 39 letters it makes
  // 40 scalars and 41 units, and passes the event name limit of 40, so names are measured in
  // scalars. With "US" it makes 3 scalars but 4 units, and fails as a currency code.
  struct Case {
    const char* name;
    Check check;
    bool answer;
    // Expected in the code argument after the call, also on success, where it must be 0. A failure
    // can be silent: an empty property value gives code 1 without a message, while an empty event
    // name gives code 1 with message 13001.
    int64_t failureCode;
    int64_t messageCode;  // 0: no message
    const char* message;
  } cases[] = {
      {"40 letters", publicEvent(letters(40)), true, 0, 0, nullptr},
      {"41 letters", publicEvent(letters(41)), false, 2, 13000,
       "Event name is too long. The maximum supported length is 40"},
      {"two letters", publicEvent("ab"), true, 0, 0, nullptr},
      {"a hyphen", publicEvent("a-b"), false, 3, 13002,
       "Event name must contain only letters, numbers, or underscores"},
      {"a leading digit", publicEvent("1ab"), false, 3, 13003, "Event name must start with a letter"},
      {"screen_view", publicEvent("screen_view"), true, 0, 0, nullptr},
      {"first_open", publicEvent("first_open"), false, 4, 13006, "Event name is reserved. Ignoring event"},
      {"ad_impression", publicEvent("ad_impression"), true, 0, 0, nullptr},
      {"a reserved prefix", publicEvent("dozaveve_x"), false, 4, 13007,
       "Event name uses reserved prefix. Ignoring event"},
      {"a parameter with a reserved prefix", parameterName("za_x"), false, 4, 13008,
       "Parameter name uses reserved prefix. Ignoring parameter"},
      {"an empty name", publicEvent(""), false, 1, 13001, "Event name is required and can't be empty"},
      {"a letter outside the basic plane counts 1", publicEvent("\U0001D400" + letters(39)), true, 0, 0, nullptr},
      {"a combining mark", publicEvent("e\u0301"), false, 3, 13002,
       "Event name must contain only letters, numbers, or underscores"},
      {"a forwarded origin", forwarded("app+ztm"), true, 0, 0, nullptr},
      {"an origin not forwarded", forwarded("app"), false, 6, 0, nullptr},
      {"an internal origin", internalOrigin("app"), true, 0, 0, nullptr},
      {"_id at 256", propertyValue("_id", 256), true, 0, 0, nullptr},
      {"_id at 257", propertyValue("_id", 257), false, 2, 13000,
       "User property value is too long. The maximum supported length is 256"},
      {"another property at 36", propertyValue("_fot", 36), true, 0, 0, nullptr},
      {"another property at 37", propertyValue("_fot", 37), false, 2, 13000,
       "User property value is too long. The maximum supported length is 36"},
      {"an empty property value", propertyValue("_fot", 0), false, 1, 0, nullptr},
      {"a public value at 100", publicValue(100), true, 0, 0, nullptr},
      {"a public value at 101", publicValue(101), false, 2, 13000,
       "Event parameter value is too long. The maximum supported length is 100"},
      {"usd", currency("usd"), true, 0, 0, nullptr},
      {"US1", currency("US1"), false, 9, 13012,
       "Event parameter value must contain a 3-letter ISO_4217 currency code. value"},
      {"a letter outside the basic plane is two currency units", currency("\U0001D400US"), false, 9, 13012,
       "Event parameter value must contain a 3-letter ISO_4217 currency code. value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by the whole table, so messages of the previous case have to go
    // before the next check.
    monitor.clear();
    // Starts at a value no case expects, which proves that the validator writes the code itself,
    // including the 0 of a success.
    int64_t code = -1;
    EXPECT_EQ(c.check(&code), c.answer);
    EXPECT_EQ(code, c.failureCode);
    // Has to stand between the check and the reading of the messages; a message still pending
    // would let the silent cases pass wrongly.
    MSRMonitorWaitForTesting();
    auto messages = monitor.messages();
    if (c.messageCode == 0) {
      EXPECT_TRUE(messages.empty());
    } else {
      // Asserted rather than expected, because messages[0] below would read past the end of an
      // empty list. A failure here ends the whole test, so later cases do not run.
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].code, c.messageCode);
      EXPECT_EQ(messages[0].message, c.message);
    }
  }
}

}  // namespace
}  // namespace msr_testing

// Readable failures.
void PrintTo(const MSRValue& value, std::ostream* out) { *out << value.description(); }

namespace msr_testing {
namespace {

MSRValue str(std::string text) { return MSRValue::initWithString(std::move(text)); }
MSRValue i64(int64_t value) { return MSRValue::initWithInt64(value); }

// Builds items "sku0", "sku1" and so on, each with the given number of custom parameters. The
// custom names are padded to two digits so that text order equals number order: "c02" sorts before
// "c10", where "c2" would not.
ns::Value itemArray(size_t count, size_t customParameters = 0) {
  ns::Array items;
  for (size_t i = 0; i < count; ++i) {
    ns::Dictionary item{{"item_id", ns::Value(ns::format("sku%zu", i))}};
    for (size_t j = 0; j < customParameters; ++j) item.set(ns::format("c%02zu", j), ns::Value(1));
    items.push_back(ns::Value(std::move(item)));
  }
  return ns::Value(std::move(items));
}

TEST(MSRValidatedEventParametersTest, DropsTrimsAndRecordsTheFirstProblem) {
  ns::testing::TemporaryDevice device;
  MonitorRecorder monitor;
  MSRParameterInput publicTooMany;
  MSRValueMap keptPublic;
  // Fills p00 to p25, 26 names, but expects just p00 to p24, so p25 is the one dropped. The
  // padding matters here too, since the survivors are chosen by sort order.
  for (int i = 0; i < 26; ++i) {
    publicTooMany.emplace(ns::format("p%02d", i), ns::Value(i));
    if (i < 25) keptPublic.emplace(ns::format("p%02d", i), i64(i));
  }
  // An internal name on top of the 26 public ones. It has to survive, and it must not push out p24
  // by taking one of the 25 places.
  publicTooMany.emplace("_si", ns::Value(4));
  keptPublic.emplace("_si", i64(4));
  keptPublic.emplace("_err", i64(5));

  std::string long300(300, 'e');

  // One input with the event it belongs to. The result is checked by a function, since some cases
  // compare the complete map, which also proves that nothing else was added, while others look at
  // a few entries of a large result.
  struct Case {
    const char* name;
    MSRParameterInput input;
    std::string eventName;
    bool isPublic;
    // Some of these functions hold references to keptPublic and long300, so both must be declared
    // before the table and outlive the loop.
    std::function<void(const MSRValueMap&)> expect;
  } cases[] = {
      {"26 public parameters keep the 25 sorting first; internal ones are not counted", publicTooMany, "shop", false,
       [&](const MSRValueMap& out) { EXPECT_EQ(out, keptPublic); }},
      {"201 items keep 200", {{"items", itemArray(201)}}, "purchase", true,
       [](const MSRValueMap& out) {
         EXPECT_EQ(out.at("items").arrayValue()->size(), 200u);
         // The items were numbered from 0, so "sku199" at the end shows that the 201st item was
         // cut and the first 200 kept their order.
         EXPECT_EQ(out.at("items").arrayValue()->back().at("item_id"), str("sku199"));
         EXPECT_EQ(out.at("_err"), i64(17));
         // Names the parameter that was too long, not the event.
         EXPECT_EQ(out.at("_ev"), str("items"));
       }},
      {"an array on an event that sells nothing", {{"items", itemArray(1)}, {"n", ns::Value(1)}}, "level_up", true,
       [](const MSRValueMap& out) {
         // The array is dropped, and the unrelated "n" stays. For error 21 "_ev" holds the event
         // name, whereas error 20 in the next case puts the parameter name there.
         EXPECT_EQ(out, (MSRValueMap{{"n", i64(1)}, {"_err", i64(21)}, {"_ev", str("level_up")}}));
       }},
      {"an array not named items", {{"goods", itemArray(1)}}, "purchase", true,
       [](const MSRValueMap& out) { EXPECT_EQ(out, (MSRValueMap{{"_err", i64(20)}, {"_ev", str("goods")}})); }},
      {"_ev as a plain string is kept whole", {{"_ev", ns::Value(long300)}}, "_err", false,
       [&](const MSRValueMap& out) { EXPECT_EQ(out, (MSRValueMap{{"_ev", str(long300)}, {"_el", i64(300)}})); }},
      {"_ev as a value is trimmed", {{"_ev", str(long300)}}, "_err", false,
       [&](const MSRValueMap& out) {
         // The first 256 characters stay and "..." is added, which makes 259, while "_el" keeps
         // the original 300. The plain string of the case before is left at 300 characters but
         // still gets "_el". Neither case adds an "_err".
         EXPECT_EQ(out, (MSRValueMap{{"_ev", str(std::string(256, 'e') + "...")}, {"_el", i64(300)}}));
       }},
      {"item custom parameters over 27", {{"items", itemArray(1, 28)}}, "purchase", true,
       [](const MSRValueMap& out) {
         const MSRValueMap& item = out.at("items").arrayValue()->front();
         EXPECT_EQ(item.size(), 29u) << "item_id, 27 custom parameters and \"_err\"";
         EXPECT_EQ(item.count("c27"), 0u) << "the last in order goes";
         // The problem is recorded inside the item that had too many parameters.
         EXPECT_EQ(item.at("_err"), i64(28));
       }},
      {"a too long value, then a reserved name: only the first problem", 
       {{"a", ns::Value(std::string(101, 'x'))}, {"za_b", ns::Value(1)}}, "shop", true,
       [](const MSRValueMap& out) {
         // Both parameters are dropped, but "a" sorts before "za_b", so its error 4 is written
         // first and the later error 14 does not replace it. "_el" is the length of the rejected
         // value, 101 against a limit of 100.
         EXPECT_EQ(out, (MSRValueMap{{"_err", i64(4)}, {"_ev", str("a")}, {"_el", i64(101)}}));
       }},
      {"a reserved name is error 14", {{"za_b", ns::Value(1)}, {"ok", ns::Value("y")}}, "shop", true,
       [](const MSRValueMap& out) {
         // There is no "_el", because the name was at fault and not a length. "ok" is untouched by
         // the problem of its neighbour.
         EXPECT_EQ(out, (MSRValueMap{{"_err", i64(14)}, {"_ev", str("za_b")}, {"ok", str("y")}}));
       }},
      {"a public event's own error parameters are bad names, and its first problem is recorded",
       {{"A", ns::Value(std::string(101, 'x'))}, {"_err", i64(99)}, {"_ev", str("mine")}, {"_el", i64(7)},
        {"za_b", ns::Value(1)}, {"ok", ns::Value("y")}},
       "shop", true,
       [](const MSRValueMap& out) {
         // "A" sorts before "_" in byte order, so its too long value is met before the three
         // underscore names. Those are rejected as public names, which is why 99, "mine" and 7 are
         // gone and the recorded problem takes their places.
         EXPECT_EQ(out, (MSRValueMap{{"_err", i64(4)}, {"_ev", str("A")}, {"_el", i64(101)}, {"ok", str("y")}}));
       }},
      {"a public event's own _err is the first problem when nothing comes before it",
       {{"_err", i64(99)}, {"za_b", ns::Value(1)}, {"ok", ns::Value("y")}}, "shop", true,
       [](const MSRValueMap& out) {
         // Here "_err" sorts first and is itself the first problem: error 3 for a bad name, with
         // "_ev" naming the rejected parameter. The later "za_b" is dropped without a record of
         // its own.
         EXPECT_EQ(out, (MSRValueMap{{"_err", i64(3)}, {"_ev", str("_err")}, {"ok", str("y")}}));
       }},
      {"an internal event's own error parameters are its first problem",
       {{"_err", i64(13)}, {"_ev", str("first_open")}, {"a-b", ns::Value(1)}}, "_err", false,
       [](const MSRValueMap& out) {
         // Internal events may carry these names, so 13 and "first_open" are kept. The bad name
         // "a-b" is dropped, and its problem must not overwrite the one already there.
         EXPECT_EQ(out, (MSRValueMap{{"_err", i64(13)}, {"_ev", str("first_open")}}));
       }},
      {"200 items are not too many", {{"items", itemArray(200)}}, "purchase", true,
       [](const MSRValueMap& out) {
         // The accepted side of the limit that the case with 201 items crosses.
         EXPECT_EQ(out.at("items").arrayValue()->size(), 200u);
         EXPECT_FALSE(out.contains("_err"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = MSRValidatedEventParameters(c.input, c.eventName, c.isPublic, false);
    // Stops before the dereference below if no map came back.
    ASSERT_TRUE(out.has_value());
    c.expect(*out);
  }
  // An empty input gives no map at all, unlike an input whose parameters are all rejected, which
  // still gives a map holding the error.
  EXPECT_EQ(MSRValidatedEventParameters(MSRParameterInput{}, "shop", true, false), std::nullopt);

  // "value" without "currency" on a conversion.
  MSRValueMap conversion{{"value", MSRValue::initWithDouble(9.99)}};
  // Changes the map in place: "value" is removed and error 19 is recorded, with "_ev" naming the
  // parameter that was absent.
  EXPECT_FALSE(MSRValidateValueAndCurrency(conversion));
  EXPECT_EQ(conversion, (MSRValueMap{{"_err", i64(19)}, {"_ev", str("currency")}}));
}

}  // namespace
}  // namespace msr_testing
