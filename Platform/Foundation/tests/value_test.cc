/*
 * Pins down how Dictionary and Value behave: key order, lookup, copying, equality, and conversion
 * between numbers and text. The Dictionary cases change a map step by step and compare it with the
 * expected keys, while the Value cases compare single results. Each case builds its own data.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/Value.h"

namespace ns {
namespace {

TEST(DictionaryTest, KeepsInsertionOrderAndReplacesInPlace) {
  Dictionary d;
  d.set("b", 1);
  d.set("a", 2);
  d.set("c", 3);
  d.set("a", 4);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(d.find("a")->integerValue(), 4);
  EXPECT_TRUE(d.remove("b"));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(d.find("c")->integerValue(), 3);
  EXPECT_EQ(d.find("b"), nullptr);
}

// Small maps are searched in order and large ones through an index; a map
// that grows past the small size (by set or by appending new keys, with or
// without room reserved) and shrinks back answers the same all along.
TEST(DictionaryTest, GrowingAndShrinkingAcrossTheIndexedSize) {
  Dictionary d;
  d.reserve(8);
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) {
    keys.push_back("key number " + std::to_string(i));
    if (i % 2) {
      d.appendNew(keys.back(), i);
    } else {
      d.set(keys.back(), i);
    }
    // The first key's value changes on every pass, so the loop below starts at 1 and this key is
    // checked on its own.
    d.set(keys.front(), -i);  // replaced in place, never added again
    ASSERT_EQ(d.size(), keys.size());
    for (size_t k = 1; k < keys.size(); ++k) ASSERT_EQ(d.find(keys[k])->integerValue(), static_cast<int64_t>(k));
    ASSERT_EQ(d.find(keys.front())->integerValue(), -i);
    ASSERT_EQ(d.find("absent"), nullptr);
  }
  EXPECT_EQ(d.keys(), keys);
  Dictionary copy = d;
  // Removes the odd keys from the end and looks up the even neighbour each time. For i = 1 that
  // neighbour is the first key, last set to -39 when i was 39; for i = 39 it is key 38, still
  // holding 38.
  for (int i = 39; i >= 1; i -= 2) {
    EXPECT_TRUE(d.remove(keys[static_cast<size_t>(i)]));
    EXPECT_FALSE(d.contains(keys[static_cast<size_t>(i)]));
    EXPECT_EQ(d.find(keys[static_cast<size_t>(i) - 1])->integerValue(), i == 1 ? -39 : i - 1);
  }
  EXPECT_EQ(d.size(), 20u);
  // Indexing with a missing key adds it at the end, after the 20 keys that remain.
  d["late"] = Value(7);
  EXPECT_EQ(d.keys().back(), "late");
  EXPECT_EQ(copy.size(), 40u);
  EXPECT_EQ(copy.find(keys[39])->integerValue(), 39);
  EXPECT_FALSE(copy == d);
}

TEST(ValueTest, NullIsDistinctFromAbsent) {
  Dictionary d{{"k", Value()}};
  // A stored null still gives a pointer, so callers must test both the pointer and isNull().
  ASSERT_NE(d.find("k"), nullptr);
  EXPECT_TRUE(d.find("k")->isNull());
  EXPECT_EQ(d.find("missing"), nullptr);
}

TEST(ValueTest, NumbersRememberTheirKind) {
  EXPECT_EQ(Value(true).numberKind(), Value::NumberKind::Bool);
  EXPECT_EQ(Value(3).numberKind(), Value::NumberKind::Int);
  EXPECT_EQ(Value(3.0f).numberKind(), Value::NumberKind::Float);
  EXPECT_EQ(Value(3.0).numberKind(), Value::NumberKind::Double);
  EXPECT_EQ(Value(uint64_t(18446744073709551615ull)).unsignedValue(), 18446744073709551615ull);
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(1));
  // Both sides have the same 64 bits, so equality has to take signedness into account and not just
  // compare the raw integers.
  EXPECT_FALSE(Value(uint64_t(18446744073709551615ull)) == Value(-1));
}

TEST(ValueTest, DeepCopyAndEquality) {
  Value v(Dictionary{{"list", Value(Array{Value(1), Value("two"), Value(Data{1, 2})})}});
  Value copy = v;
  // Changes a nested list through the copy; the original must keep its three elements, so copying
  // can't share inner containers visibly.
  copy.asDictionary()->find("list")->asArray()->push_back(Value(3));
  EXPECT_FALSE(v == copy);
  EXPECT_EQ(v.find("list")->asArray()->size(), 3u);
  // Dictionary equality ignores order.
  EXPECT_EQ(Value(Dictionary{{"a", 1}, {"b", 2}}), Value(Dictionary{{"b", 2}, {"a", 1}}));
}

struct StringNumberCase {
  const char* text;
  int64_t integer;
  double real;
  bool boolean;
};

TEST(ValueTest, StringToNumberRules) {
  // Number parsing skips leading spaces and stops at the first character that doesn't fit, so "
  // -17abc" gives -17. Integers beyond the 64-bit range clamp to its ends while the double keeps
  // the magnitude. The boolean is not just a nonzero test: "YES" and " t" are true although their
  // integer is 0.
  const StringNumberCase cases[] = {
      {"42", 42, 42, true},
      {"  -17abc", -17, -17, true},
      {"abc", 0, 0, false},
      {"", 0, 0, false},
      {"+3.75", 3, 3.75, true},
      {"99999999999999999999", INT64_MAX, 1e20, true},
      {"-99999999999999999999", INT64_MIN, -1e20, true},
      {"YES", 0, 0, true},
      {"yes", 0, 0, true},
      {"true", 0, 0, true},
      {"NO", 0, 0, false},
      {"0", 0, 0, false},
      {"007", 7, 7, true},
      {" t", 0, 0, true},
  };
  for (const auto& c : cases) {
    Value v(c.text);
    EXPECT_EQ(v.integerValue(), c.integer) << c.text;
    EXPECT_DOUBLE_EQ(v.doubleValue(), c.real) << c.text;
    EXPECT_EQ(v.boolValue(), c.boolean) << c.text;
  }
}

}  // namespace
}  // namespace ns
