// User properties and conditional user properties on the real file.
#include "Libraries/Measurement/Storage/MSRDataKind.h"
#include "Libraries/Measurement/Storage/tests/DatabaseTestSupport.h"

namespace msr_testing {
namespace {

// Writes user properties and conditional user properties through the database on the worker, then
// checks both what its queries return and what sqlite3 finds in the file. setProperty() and
// store() are the usual way in and expect success, so tests of refusals call the database
// directly. namesOf() reduces a returned list to names, which lets one comparison cover content
// and order. Times are given relative to kNow, and the test of timeouts moves ns::Clock forward to
// make stored rows age.
class DatabasePropertiesTest : public ClockedDatabaseTest {
 protected:

  // Waits on success, so a refused property fails here under its own name and not later in a
  // confusing list comparison.
  void setProperty(const std::string& name, const MSRValue& value, double at = kNow, const std::string& origin = "app") {
    worker([&] {
      ns::Error error;
      EXPECT_TRUE(database_->updateUserAttribute(MSRUserAttribute::initWithOrigin(origin, name, value, at), &error))
          << name << ": " << error.description();
    });
  }

  // A failed query (nullopt) and an empty result both give an empty list. A test that cares about
  // the difference has to compare the optional with nullopt itself.
  static std::vector<std::string> namesOf(const std::optional<std::vector<std::shared_ptr<MSRUserAttribute>>>& list) {
    std::vector<std::string> names;
    if (list) {
      for (const auto& attribute : *list) names.push_back(attribute->name());
    }
    return names;
  }

  // The same holds here: expecting an empty list would also pass if the query failed.
  static std::vector<std::string> namesOf(
      const std::optional<std::vector<std::shared_ptr<MSRConditionalUserProperty>>>& list) {
    std::vector<std::string> names;
    if (list) {
      for (const auto& property : *list) names.push_back(property->name());
    }
    return names;
  }

  // A conditional property waiting for "purchase", created `age` seconds ago.
  static std::shared_ptr<MSRConditionalUserProperty> waiting(const std::string& name, double age, double timeout,
                                                             const std::string& origin = "app") {
    auto property = std::make_shared<MSRConditionalUserProperty>();
    property->setName(name);
    property->setOrigin(origin);
    property->setValue(MSRValue::initWithString("gold"));
    // Age and timeout together decide the state: with age 10 and timeout 5 the property ran out
    // five seconds before kNow, with age 2 it has three seconds left.
    property->setCreationTimestamp(kNow - age);
    property->setTriggerTimeout(timeout);
    // Time to live counts from the trigger, not from creation, so this hour plays no part while
    // the property is still waiting.
    property->setTimeToLive(3600);
    property->setTriggerEventName("purchase");
    return property;
  }

  void store(const std::shared_ptr<MSRConditionalUserProperty>& property) {
    worker([&] {
      ns::Error error;
      EXPECT_TRUE(database_->updateConditionalUserProperty(property, &error)) << error.description();
    });
  }
};

TEST_F(DatabasePropertiesTest, ValuesKeepTheirTypes) {
  setProperty("zero", MSRValue::initWithInt64(0));
  setProperty("half", MSRValue::initWithDouble(1.5));
  setProperty("food", MSRValue::initWithString("pie"));
  // typeof() shows the storage class in the file, which is how a value's type is remembered: 0 has
  // to stay an integer and 1.5 a real. Ordering by rowid gives the order of storing.
  EXPECT_EQ(sqlite(path_, "SELECT name, typeof(value), value, origin, set_timestamp FROM user_attributes ORDER BY rowid"),
            "zero|integer|0|app|1700000000.0\nhalf|real|1.5|app|1700000000.0\nfood|text|pie|app|1700000000.0");
  worker([&] {
    ns::Error error;
    auto half = database_->userAttributeWithName("half", &error);
    ASSERT_NE(half, nullptr) << error.description();
    EXPECT_EQ(half->value(), MSRValue::initWithDouble(1.5));
    EXPECT_EQ(database_->userAttributeWithName("zero", &error)->value(), MSRValue::initWithInt64(0));
    EXPECT_EQ(database_->userAttributeWithName("food", &error)->value(), MSRValue::initWithString("pie"));
    // A missing name gives null and leaves the error empty. That empty error is how a caller tells
    // "not there" from "could not be read", since both return null.
    EXPECT_EQ(database_->userAttributeWithName("missing", &error), nullptr);
    EXPECT_TRUE(error.domain().empty()) << error.description();

    // The value rule refuses an empty string before the database sees it.
    auto empty = MSRUserAttribute::initWithOrigin("app", "empty", MSRValue::initWithString(""), kNow);
    EXPECT_EQ(empty, nullptr);
    // The refused value has already made the attribute null, so the database gets a null property
    // and has to answer false without writing a row.
    EXPECT_FALSE(database_->updateUserAttribute(empty, &error));
  });
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM user_attributes WHERE name = 'empty'"), "0");
}

// The table holds 1,000 properties: the thousandth is stored, a further
// new one refused, and a stored one may still change in a full table.
TEST_F(DatabasePropertiesTest, TheThousandthPropertyIsStoredTheNextNewOneRefused) {
  // Fills the table with p1 to p999, each holding its own number, by one statement past the
  // database's own limit check.
  sqlite(path_, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 999) "
                "INSERT INTO user_attributes (origin, name, value, set_timestamp) SELECT 'app', 'p' || x, x, 1 FROM n");
  ASSERT_EQ(sqlite(path_, "SELECT count(*) FROM user_attributes"), "999");
  // The cases build on each other, so their order matters: 999 rows plus "thousandth" makes 1000,
  // "one_more" finds the table full, and "p1" replaces a row, which leaves the count at 1000.
  struct Case {
    const char* name;
    bool stored;
    const char* count;
  } cases[] = {{"thousandth", true, "1000"}, {"one_more", false, "1000"}, {"p1", true, "1000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker([&] {
      ns::Error error;
      auto attribute = MSRUserAttribute::initWithOrigin("app", c.name, MSRValue::initWithInt64(7), kNow);
      EXPECT_EQ(database_->updateUserAttribute(attribute, &error), c.stored) << error.description();
    });
    EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM user_attributes"), c.count);
    // p1 held 1 before, so reading 7 proves the update took place in the full table. A refused
    // name has no row, and the query prints nothing.
    EXPECT_EQ(sqlite(path_, std::string("SELECT value FROM user_attributes WHERE name = '") + c.name + "'"),
              c.stored ? "7" : "");
  }
}

TEST_F(DatabasePropertiesTest, ThePublicListingLeavesOutInternalAndReservedNames) {
  // Six of the eight names are left out of the public listing: two begin with an underscore, the
  // others are a reserved name or carry a reserved prefix. "Za_kept" differs from "za_z" by its
  // capital letter and so shows that the prefixes are compared with case.
  for (const char* name : {"favorite_food", "_fot", "user_id", "dozaveve_x", "zorori_y", "za_z", "Za_kept", "_ltv_USD"}) {
    setProperty(name, MSRValue::initWithInt64(1));
  }
  worker([&] {
    ns::Error error;
    EXPECT_EQ(namesOf(database_->userAttributesIncludingInternal(false, &error)),
              (std::vector<std::string>{"favorite_food", "Za_kept"}));
    EXPECT_EQ(namesOf(database_->userAttributesIncludingInternal(true, &error)).size(), 8u);
    // The count follows a looser rule than the listing: it drops only the two names with a leading
    // underscore, so 8 - 2 = 6, although the listing shows just two.
    EXPECT_EQ(database_->publicUserAttributeCount(&error), 6) << "names not beginning with _";
    EXPECT_EQ(database_->userAttributeCountForOrigin("app", &error), 8);
    EXPECT_EQ(database_->userAttributeCountForOrigin("auto", &error), 0);
    EXPECT_EQ(database_->containsUserAttributeWithName("za_z", &error), true);
    // The lookup by name respects case as well, so a differently written name counts as absent,
    // with the answer false and not a failure.
    EXPECT_EQ(database_->containsUserAttributeWithName("ZA_Z", &error), false);
    EXPECT_TRUE(database_->deleteUserAttributeWithName("za_z", &error));
    EXPECT_EQ(database_->containsUserAttributeWithName("za_z", &error), false);
  });
}

// "_" is no wildcard and case matters: only names beginning with "_ltv_"
// are lifetime values, newest first.
TEST_F(DatabasePropertiesTest, OnlyLifetimeValuesAreListedAsSuch) {
  // The four names that are not lifetime values would all match the SQL pattern LIKE '_ltv_%',
  // where "_" stands for any one character and ASCII case is ignored: in "altvalue" the first "a"
  // and the one after "ltv" fill the two gaps. A query using LIKE here would list them.
  setProperty("_ltv_USD", MSRValue::initWithDouble(3.5), kNow - 20);
  setProperty("altvalue", MSRValue::initWithInt64(1), kNow - 5);
  setProperty("ALTV_X", MSRValue::initWithInt64(1), kNow - 5);
  setProperty("_LTV_EUR", MSRValue::initWithInt64(1), kNow - 5);
  setProperty("xltvy", MSRValue::initWithInt64(1), kNow - 5);
  // Stored last but also set ten seconds later than the USD value, so it comes first in the
  // newest-first list.
  setProperty("_ltv_EUR", MSRValue::initWithDouble(1.25), kNow - 10);
  worker([&] {
    ns::Error error;
    EXPECT_EQ(namesOf(database_->allLifetimeValueUserAttributes(&error)),
              (std::vector<std::string>{"_ltv_EUR", "_ltv_USD"}));
  });
  // One unreadable lifetime value fails the list; the general listing skips it.
  ASSERT_EQ(sqlite(path_, "UPDATE user_attributes SET value = X'00' WHERE name = '_ltv_EUR'"), "");
  worker([&] {
    ns::Error error;
    // The lifetime list answers nullopt and not a shorter list, so a caller cannot take a partial
    // set of totals for the whole.
    EXPECT_EQ(database_->allLifetimeValueUserAttributes(&error), std::nullopt);
    // Six properties are stored and one of them cannot be read, which leaves five.
    EXPECT_EQ(namesOf(database_->userAttributesIncludingInternal(true, &error)).size(), 5u);
  });
}

TEST_F(DatabasePropertiesTest, AConditionalPropertyIsStoredWithItsEvents) {
  auto property = waiting("tier", 0, 5);
  property->setActive(true);
  property->setTriggeredTimestamp(kNow);
  // The origin has no field of its own in the stored event. It becomes the parameter "_o", placed
  // before the event's other parameters, as the decoded text below shows.
  property->setTriggeredEvent(MSREvent::initWithOrigin("app", false, "set", kNow, 0,
                                                       {{"level", MSRValue::initWithInt64(3)}}));
  property->setExpiredEvent(MSREvent::initWithOrigin("auto", false, "gone", kNow + 1, 0, {}));
  store(property);
  EXPECT_EQ(sqlite(path_, "SELECT name, origin, value, active, trigger_event_name, timed_out_event IS NULL, "
                          "typeof(triggered_event) FROM conditional_properties"),
            "tier|app|gold|1|purchase|1|blob");
  // Read as hex because the encoded event may hold zero bytes and line breaks, which would not
  // come through the shell's text output unharmed.
  std::string hex = sqlite(path_, "SELECT hex(triggered_event) FROM conditional_properties");
  std::string bytes;
  // Turns each pair of digits back into one byte, so "0A" becomes 10. Testing i + 1 keeps substr
  // from taking half a pair at the end.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  // protoc decodes the bytes without help from the database's own parser, so an error made alike
  // in writing and reading would still show. The time is stored in milliseconds: 1700000000
  // seconds become 1700000000000.
  EXPECT_EQ(protoc("--decode=msrpb.Event UploadMessages.proto", bytes),
            "params {\n  name: \"_o\"\n  string_value: \"app\"\n}\nparams {\n  name: \"level\"\n  int_value: 3\n}\n"
            "name: \"set\"\ntimestamp_millis: 1700000000000\n");
  worker([&] {
    ns::Error error;
    auto back = database_->conditionalUserPropertyWithName("tier", &error);
    ASSERT_NE(back, nullptr) << error.description();
    EXPECT_EQ(back->origin(), "app");
    EXPECT_EQ(back->value(), MSRValue::initWithString("gold"));
    EXPECT_TRUE(back->isActive());
    EXPECT_EQ(back->triggerEventName(), "purchase");
    EXPECT_EQ(back->triggerTimeout(), 5);
    EXPECT_EQ(back->timeToLive(), 3600);
    EXPECT_EQ(back->triggeredTimestamp(), kNow);
    ASSERT_NE(back->triggeredEvent(), nullptr);
    EXPECT_EQ(back->triggeredEvent()->name(), "set");
    EXPECT_EQ(back->triggeredEvent()->parameters().at("level"), MSRValue::initWithInt64(3));
    ASSERT_NE(back->expiredEvent(), nullptr);
    // The origin comes back as "auto" although the property itself has "app": each stored event
    // keeps its own.
    EXPECT_EQ(back->expiredEvent()->origin(), "auto");
    // The column is NULL because no such event was set, and that reads back as null, not as an
    // empty event or an error.
    EXPECT_EQ(back->timedOutEvent(), nullptr);
    EXPECT_TRUE(database_->deleteConditionalUserPropertyWithName("tier", &error));
    EXPECT_EQ(database_->conditionalUserPropertyWithName("tier", &error), nullptr);
  });
}

TEST_F(DatabasePropertiesTest, TimedOutTriggeredAndExpiredFollowTheClock) {
  // Three states at kNow: "late" is 10 seconds old with 5 allowed, "early" is 2 seconds old and
  // still waiting, and "living" was triggered 100 seconds ago with 50 to live, so it expired 50
  // seconds ago.
  store(waiting("late", 10, 5));
  store(waiting("early", 2, 5));
  auto active = waiting("living", 0, 5);
  active->setActive(true);
  active->setTriggeredTimestamp(kNow - 100);
  active->setTimeToLive(50);
  store(active);
  worker([&] {
    ns::Error error;
    EXPECT_EQ(namesOf(database_->timedOutConditionalUserPropertiesWithError(&error)), std::vector<std::string>{"late"});
    // All three wait for "purchase", but "late" has run out of time and "living" is already
    // active, so neither can be triggered again.
    EXPECT_EQ(namesOf(database_->triggeredConditionalUserPropertiesWithEventName("purchase", &error)),
              std::vector<std::string>{"early"});
    EXPECT_EQ(namesOf(database_->triggeredConditionalUserPropertiesWithEventName("other", &error)),
              std::vector<std::string>{});
    EXPECT_EQ(namesOf(database_->expiredConditionalUserPropertiesWithError(&error)), std::vector<std::string>{"living"});
  });
  // "early" is now 2 + 4 = 6 seconds old, past its 5, so it moves from the triggered list to the
  // timed-out one without any write to the table. "living" is only 4 seconds past its creation and
  // is active anyway.
  ns::Clock::advance(4);
  worker([&] {
    ns::Error error;
    EXPECT_EQ(namesOf(database_->timedOutConditionalUserPropertiesWithError(&error)),
              (std::vector<std::string>{"late", "early"}));
    EXPECT_EQ(namesOf(database_->triggeredConditionalUserPropertiesWithEventName("purchase", &error)),
              std::vector<std::string>{});
  });
}

// Prefix and origin are compared exactly: "%" and "_" are ordinary
// characters and case matters.
TEST_F(DatabasePropertiesTest, ListingsByPrefixAndOriginMatchExactly) {
  // The names and origins are near misses of each other: "axb" and "A_B" would match the prefix
  // "a_" if it were used in a LIKE pattern, and "APP" would match "app" if case were ignored.
  store(waiting("a_b", 0, 5));
  store(waiting("axb", 0, 5));
  store(waiting("A_B", 0, 5));
  store(waiting("a_c", 0, 5, "auto"));
  store(waiting("z", 0, 5, "APP"));
  // An empty prefix or origin means no restriction, so two empty ones list everything in the order
  // of storing. When both are given, both must match: "a_" with "app" drops "a_c", whose origin is
  // "auto".
  struct Case {
    const char* prefix;
    const char* origin;
    std::vector<std::string> names;
  } cases[] = {
      {"", "", {"a_b", "axb", "A_B", "a_c", "z"}},
      {"a_", "", {"a_b", "a_c"}},
      {"a_", "app", {"a_b"}},
      {"", "app", {"a_b", "axb", "A_B"}},
      {"", "%", {}},
      {"%", "", {}},
      {"", "ap_", {}},
  };
  worker([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.prefix) + " / " + c.origin);
      ns::Error error;
      EXPECT_EQ(namesOf(database_->conditionalUserPropertiesWithPrefix(c.prefix, c.origin, &error)), c.names);
    }
  });
}

TEST_F(DatabasePropertiesTest, ACorruptStoredEventFailsEveryListHoldingIt) {
  store(waiting("fine", 0, 5));
  store(waiting("broken", 0, 5));
  // Written by the shell, so the damage skips the checks on the way in and only the reading side
  // meets it.
  ASSERT_EQ(sqlite(path_, "UPDATE conditional_properties SET triggered_event = X'0A05FF' WHERE name = 'broken'"), "");
  worker([&] {
    ns::Error error;
    // The condition is true for every row, so the list must include the broken one. An empty
    // condition would be refused before any row is read.
    EXPECT_EQ(database_->conditionalUserPropertiesWithCondition("1 == 1", {}, &error), std::nullopt);
    EXPECT_EQ(describe(error), measurementError(2, "Failed to parse event from data"));
    // Cleared between calls, since a leftover code 2 would make the next check pass even if that
    // call set no error.
    error = {};
    EXPECT_EQ(database_->triggeredConditionalUserPropertiesWithEventName("purchase", &error), std::nullopt);
    EXPECT_EQ(error.code(), 2);
    error = {};
    // Null comes with code 2 here, whereas a name that does not exist gives null with no error.
    EXPECT_EQ(database_->conditionalUserPropertyWithName("broken", &error), nullptr);
    EXPECT_EQ(error.code(), 2);
    // The damage stays with its row: a lookup that does not touch it still works.
    EXPECT_NE(database_->conditionalUserPropertyWithName("fine", &error), nullptr);
  });
  // A stored event that is not data at all.
  ASSERT_EQ(sqlite(path_, "UPDATE conditional_properties SET triggered_event = 'text' WHERE name = 'broken'"), "");
  worker([&] {
    ns::Error error;
    EXPECT_EQ(database_->conditionalUserPropertiesWithPrefix("", "", &error), std::nullopt);
    // A text value in the column is caught before parsing, so the message differs from that for
    // bytes that do not parse, while the code stays 2.
    EXPECT_EQ(describe(error), measurementError(2, "Failed to convert data to an event. Data must be a NSData instance"));
  });
}

TEST_F(DatabasePropertiesTest, RefusedArguments) {
  // Each object breaks just one rule, so the expected message shows which check refused it. They
  // are built here because the setters accept these values and the refusal comes only when the
  // database is asked to store them.
  auto noName = waiting("", 0, 5);
  auto noOrigin = waiting("n", 0, 5, "");
  auto noValue = waiting("n", 0, 5);
  noValue->setValue(std::nullopt);
  // Each entry holds a label, the call, and the expected code and message; has_value() turns the
  // optional results into the yes or no the table needs. Arguments refused by a query give code 1,
  // while a property that cannot be turned into a table row gives code 3.
  expectRefused({
      {"count of no origin", [](MSRDatabase& d, ns::Error* e) { return d.userAttributeCountForOrigin("", e).has_value(); },
       1, "Received empty user property origin for count query"},
      {"exists of no name", [](MSRDatabase& d, ns::Error* e) { return d.containsUserAttributeWithName("", e).has_value(); },
       1, "Received empty user property name for exists query"},
      {"no property", [](MSRDatabase& d, ns::Error* e) { return d.updateUserAttribute(nullptr, e); }, 3,
       "Received empty user property for getting dictionary representation"},
      {"a property of no origin",
       [](MSRDatabase& d, ns::Error* e) {
         // The expected message speaks of the empty origin and not of a missing property, so the
         // attribute is created despite it. An empty string value, by contrast, already fails when
         // the attribute is made.
         return d.updateUserAttribute(MSRUserAttribute::initWithOrigin("", "n", MSRValue::initWithInt64(1), 0), e);
       },
       3, "Received user property with empty origin for getting dictionary representation"},
      {"no conditional property", [](MSRDatabase& d, ns::Error* e) { return d.updateConditionalUserProperty(nullptr, e); },
       3, "Received empty conditional user property for getting dictionary representation"},
      {"a conditional property of no name",
       [&](MSRDatabase& d, ns::Error* e) { return d.updateConditionalUserProperty(noName, e); }, 3,
       "Received conditional user property with empty name for getting dictionary representation"},
      {"a conditional property of no origin",
       [&](MSRDatabase& d, ns::Error* e) { return d.updateConditionalUserProperty(noOrigin, e); }, 3,
       "Received conditional user property with empty origin for getting dictionary representation"},
      {"a conditional property of no value",
       [&](MSRDatabase& d, ns::Error* e) { return d.updateConditionalUserProperty(noValue, e); }, 3,
       "Received conditional user property with nil value for getting dictionary representation"},
      {"triggered by no event",
       [](MSRDatabase& d, ns::Error* e) { return d.triggeredConditionalUserPropertiesWithEventName("", e).has_value(); },
       1, "Received nil/empty event name for querying triggered conditional user properties"},
      {"no condition",
       [](MSRDatabase& d, ns::Error* e) { return d.conditionalUserPropertiesWithCondition("", {}, e).has_value(); }, 1,
       "Received empty condition for querying a conditional user property"},
  });
  // Adds up both tables, so a single 0 proves that no refused call left a row behind.
  EXPECT_EQ(sqlite(path_, "SELECT (SELECT count(*) FROM user_attributes) + (SELECT count(*) FROM conditional_properties)"),
            "0");
}

TEST_F(DatabasePropertiesTest, ValueObjectsAreValidatedWithTheKindsLabel) {
  struct Case {
    const char* name;
    // Can hold a real value, nothing at all, or some other object, which are the three outcomes
    // tested: valid, failure 1 and failure 5.
    MSRValueCandidate object;
    int64_t kind;
    bool valid;
    int64_t failureCode;
    int64_t messageCode;
    std::string message;
  } cases[] = {
      {"a value", MSRValue::initWithInt64(1), 5, true, 0, 0, ""},
      {"nothing", std::monostate(), 4, false, 1, 13004, "User property name cannot be nil"},
      {"nothing of an unknown kind", std::monostate(), 12, false, 1, 13004, "Object cannot be nil"},
      {"a string object", ns::Value("x"), 9, false, 5, 13005,
       "Conditional user property value must be a MSRValue instance. value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    monitor_.clear();
    // Starts at a number no case expects, so the valid case also proves that success writes 0
    // instead of leaving the variable alone.
    int64_t failureCode = 99;
    EXPECT_EQ(MSRValidateValueObject(c.object, c.kind, &failureCode), c.valid);
    EXPECT_EQ(failureCode, c.failureCode);
    auto messages = monitor_.messages();
    if (c.valid) {
      EXPECT_TRUE(messages.empty());
      // A valid value must not log, so there is no message to look at below.
      continue;
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, 3);
    EXPECT_EQ(messages[0].code, c.messageCode);
    // The kind only chooses the words at the start of the message: 4 gives "User property name", 9
    // gives "Conditional user property value", and the unknown 12 falls back to "Object".
    EXPECT_EQ(messages[0].message, c.message);
  }
  // The second argument is appended as it stands, so a caller has to supply the leading space. A
  // negative kind falls back to "Object" just as one that is too large does.
  EXPECT_EQ(MSRDataKindLabel(0, ""), "Event name");
  EXPECT_EQ(MSRDataKindLabel(-1, " x"), "Object x");
}

}  // namespace
}  // namespace msr_testing
