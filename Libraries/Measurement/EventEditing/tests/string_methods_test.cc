// The string methods: the documented cases and departures as one table,
// texts with surrogate pairs and combining marks, the device locale, the
// regular expressions' errors and match limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Libraries/Measurement/EventEditing/tests/EvaluatorTestSupport.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace {

using namespace msrptest;

// Each call starts from a zero instruction count, so a long table of calls on one runtime does not
// add up against a single budget.
class MSRPStringCommandEvaluatorTest : public ::testing::Test {
 protected:
  // The method's result on the text with the argument values, as a run of
  // its own.
  MSRPValueRef call(const std::u16string& text, const std::u16string& method, const MSRPValueList& arguments,
                    ns::Error& error) {
    runtime_.resetInstructionCount();
    // The activation is a local, so it lasts until the method has run and its value has been
    // returned.
    MSRPHeapActivation activation = runtime_.activateHeap();
    return string(text)->applyWithName(method, arguments, runtime_.getRunScope(), error);
  }
  // An error takes precedence over the returned value, so a table row can expect either in one
  // string: "error 9" for a failure, "'a'" for a string, "2" for a number. The quotes keep the
  // string '1' apart from the number 1.
  std::string result(const std::u16string& text, const std::u16string& method, const MSRPValueList& arguments) {
    ns::Error error;
    MSRPValueRef value = call(text, method, arguments, error);
    return errorCode(error) != 0 ? "error " + std::to_string(errorCode(error)) : describe(value);
  }

  MSRPRuntime runtime_;
};

// Lets a row pass undefined explicitly, which for charAt, lastIndexOf and substring must act like
// an argument left out.
MSRPValueRef undefinedValue() { return MSRPUndefinedValue::sharedInstance(); }

TEST_F(MSRPStringCommandEvaluatorTest, MethodsAndTheirDepartures) {
  // Positions are UTF-16 units: in "x\U0001F600y\U0001F600" the pairs take units 1-2 and 4-5, so
  // the last one is found at 4. Several rows differ from standard JavaScript: searching for an
  // empty text gives -1, "$&" in a replacement is literal, match returns the whole match without
  // its groups, and surplus arguments are error 9. A name that cannot be called, "length"
  // included, is error 17.
  struct Case {
    std::u16string text;
    std::u16string method;
    // The value types matter here: hasOwnProperty takes both the string "1" and the number 1 as an
    // index, while 1.5 is no index at all.
    MSRPValueList arguments;
    // Written in the notation of describe(), with arrays in brackets, so an empty array "[]" and
    // an array of one empty string "['']" stay distinct.
    std::string expected;
  } cases[] = {
      {u"abc", u"charAt", {number(-1)}, "''"},
      {u"abc", u"charAt", {number(3)}, "''"},
      {u"abc", u"charAt", {}, "'a'"},
      {u"abc", u"charAt", {undefinedValue()}, "'a'"},
      {u"abc", u"charAt", {number(1e300)}, "''"},
      {u"abc", u"charAt", {number(-1e300)}, "''"},
      {u"abc", u"charAt", {number(1.9)}, "'b'"},
      {u"abc", u"charAt", {number(1), number(2)}, "error 9"},
      {u"ab", u"concat", {number(1), string(u"c")}, "'ab1c'"},
      {u"abc", u"hasOwnProperty", {string(u"1")}, "true"},
      {u"abc", u"hasOwnProperty", {number(1)}, "true"},
      {u"abc", u"hasOwnProperty", {number(1.5)}, "false"},
      {u"abc", u"hasOwnProperty", {number(3)}, "false"},
      {u"abc", u"hasOwnProperty", {string(u"length")}, "true"},
      {u"abc", u"hasOwnProperty", {string(u"x")}, "false"},
      {u"abcabc", u"indexOf", {string(u"c"), number(-5)}, "2"},
      {u"abcabc", u"indexOf", {string(u"c"), number(3)}, "5"},
      {u"abcabc", u"indexOf", {string(u"c"), number(1e300)}, "-1"},
      {u"abcabc", u"lastIndexOf", {string(u"c"), number(4)}, "2"},
      {u"abcabc", u"lastIndexOf", {string(u"c")}, "5"},
      {u"abcabc", u"lastIndexOf", {string(u"c"), undefinedValue()}, "5"},
      {u"abcabc", u"lastIndexOf", {string(u"a"), number(-3)}, "0"},
      {u"abc", u"indexOf", {string(u"")}, "-1"},
      {u"abc", u"lastIndexOf", {string(u"")}, "-1"},
      {u"an undefined", u"indexOf", {}, "3"},
      // A match ends on whole characters, and canonically equal texts match.
      {u"cafe\u0301", u"indexOf", {string(u"e")}, "-1"},
      {u"cafe\u0301", u"indexOf", {string(u"\u00e9")}, "3"},
      {u"x\U0001F600y\U0001F600", u"lastIndexOf", {string(u"\U0001F600")}, "4"},
      {u"a-b-c", u"replace", {string(u"-"), string(u"+")}, "'a+b-c'"},
      {u"abc", u"replace", {string(u"x"), string(u"y")}, "'abc'"},
      {u"abc", u"replace", {string(u""), string(u"x")}, "'xabc'"},
      {u"abc", u"replace", {string(u"b")}, "'aundefinedc'"},
      {u"a-b", u"replace", {string(u"-"), string(u"$&")}, "'a$&b'"},
      {u"a,b,,c", u"split", {string(u",")}, "['a','b','','c']"},
      {u"a,b,,c", u"split", {string(u","), number(2)}, "['a','b']"},
      {u"a,b,,c", u"split", {string(u","), number(0)}, "[]"},
      {u"a,b,,c", u"split", {string(u","), number(-1)}, "['a','b','','c']"},
      {u"abc", u"split", {string(u"")}, "['a','b','c']"},
      {u"abc", u"split", {string(u""), number(2)}, "['a','b']"},
      {u"abc", u"split", {}, "['abc']"},
      {u"", u"split", {string(u",")}, "['']"},
      {u",a,", u"split", {string(u",")}, "['','a','']"},
      {u"abc", u"substring", {number(2), number(0)}, "'ab'"},
      {u"abc", u"substring", {number(-1e300), number(1e300)}, "'abc'"},
      {u"abc", u"substring", {undefinedValue(), number(1)}, "'a'"},
      {u"abc", u"slice", {number(2), number(0)}, "''"},
      {u"abc", u"slice", {number(-2)}, "'bc'"},
      {u"abc", u"slice", {number(-9), number(-1)}, "'ab'"},
      {u"x1y22", u"match", {string(u"\\d+")}, "['1']"},
      {u"x1y22", u"match", {string(u"(\\d)(\\d)")}, "['22']"},
      {u"abc", u"match", {string(u"z")}, "null"},
      {u"abc", u"match", {}, "['']"},
      {u"a.c", u"match", {string(u".")}, "['a']"},
      {u"abc", u"search", {string(u"c")}, "2"},
      {u"abc", u"search", {string(u"")}, "0"},
      {u"abc", u"search", {string(u"z")}, "-1"},
      {u"is undefined", u"search", {}, "3"},
      {u"A\u00dfi", u"toUpperCase", {}, "'ASSI'"},
      {u"\u0130X", u"toLowerCase", {}, "'i\u0307x'"},
      {u"\u2028 a b\t\n", u"trim", {}, "'a b'"},
      {u"abc", u"toString", {}, "'abc'"},
      {u"abc", u"toString", {number(1)}, "error 9"},
      {u"abc", u"trim", {number(1)}, "error 9"},
      {u"abc", u"indexOf", {string(u"a"), number(0), number(0)}, "error 9"},
      {u"abc", u"padStart", {}, "error 17"},
      {u"abc", u"length", {}, "error 17"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(result(c.text, c.method, c.arguments), c.expected)
        << ns::toUtf8(c.text) << "." << ns::toUtf8(c.method);
  }
}

TEST_F(MSRPStringCommandEvaluatorTest, PositionsCountCodeUnitsAndKeepLoneSurrogates) {
  ns::Error error;
  // Five units: 0 and 1 are the surrogate pair, 2 is "e", 3 the combining accent and 4 the space.
  // A reader of whole characters would count only three.
  std::u16string text = u"\U0001F600e\u0301 ";
  // Compares the raw units, so a lone surrogate is checked without going through a printed form.
  auto unitsOf = [](const MSRPValueRef& value) { return MSRPStaticCast<MSRPStringValue>(value)->value(); };
  EXPECT_EQ(unitsOf(call(text, u"charAt", {number(0)}, error)), std::u16string(1, u'\xD83D'));
  EXPECT_EQ(unitsOf(call(text, u"charAt", {number(3)}, error)), u"\u0301");
  // The end -1 counts back from length 5 to 4, so units 1 to 3 are taken, and the slice begins
  // with the second half of the pair.
  EXPECT_EQ(unitsOf(call(text, u"slice", {number(1), number(-1)}, error)), u"\xDE00" u"e\u0301");
  // A half pair survives trimming, case mapping and splitting.
  std::u16string lone = u" \xDE00x ";
  EXPECT_EQ(unitsOf(call(lone, u"trim", {}, error)), u"\xDE00x");
  EXPECT_EQ(unitsOf(call(lone, u"toUpperCase", {}, error)), u" \xDE00X ");
  EXPECT_EQ(describe(call(u"a\xDE00" u"b", u"split", {string(u"\xDE00")}, error)), "['a','b']");
  // Index 4 is the last unit. It exists only if units are counted, since the text has fewer whole
  // characters than that.
  EXPECT_EQ(describe(call(text, u"hasOwnProperty", {number(4)}, error)), "true");
  // All the calls above share this error, so one check at the end covers them.
  EXPECT_EQ(errorCode(error), 0);
}

// ASCII texts are searched and case-mapped without the platform's text
// services, with the platform's answers all the same: a text that ends in
// a character outside ASCII ("\u00e9", which decomposes) takes the
// platform's way, and nothing found in or mapped from the ASCII before it
// may differ.
TEST_F(MSRPStringCommandEvaluatorTest, AsciiTextsAnswerAsThePlatformDoes) {
  auto unitsOf = [](const MSRPValueRef& value) { return MSRPStaticCast<MSRPStringValue>(value)->value(); };
  // The texts aim at places where a plain unit search could differ: "aaaa" has overlapping matches
  // of "aa", and "\r\n" is a single character to Unicode, so looking for "\n" alone inside it
  // tests the whole-character rule. The empty text and a search longer than any text cover the
  // bounds.
  const std::u16string texts[] = {u"abcabc", u"aaaa", u"a-b-c", u"\r\n\r\n", u"x", u"", u"Mixed Case @Text "};
  const std::u16string searches[] = {u"a", u"bc", u"aa", u"c", u"\n", u"\r\n", u"zz", u"abcabcabc", u"@", u" "};
  for (const std::u16string& text : texts) {
    for (const std::u16string& search : searches) {
      SCOPED_TRACE(ns::toUtf8(text) + " / " + ns::toUtf8(search));
      // The first list leaves the start out. The others put it before the text, inside it and past
      // its end.
      std::vector<MSRPValueList> argumentLists = {{string(search)}};
      for (double start : {-1.0, 0.0, 1.0, 2.0, 3.0, 100.0}) argumentLists.push_back({string(search), number(start)});
      for (const MSRPValueList& arguments : argumentLists) {
        for (const char16_t* method : {u"indexOf", u"lastIndexOf"}) {
          EXPECT_EQ(result(text, method, arguments), result(text + u"\u00e9", method, arguments));
        }
      }
      ns::Error error;
      std::u16string replaced = unitsOf(call(text, u"replace", {string(search), string(u"+")}, error));
      // Only the first match is replaced and the added letter stays at the end, so appending it to
      // the ASCII result must give the other result exactly.
      EXPECT_EQ(replaced + u"\u00e9",
                unitsOf(call(text + u"\u00e9", u"replace", {string(search), string(u"+")}, error)));
      EXPECT_EQ(errorCode(error), 0);
    }
  }
  std::u16string ascii;
  // Covers all 128 ASCII units, NUL and the control characters included, so the mapping is shown
  // to leave non-letters alone too.
  for (char16_t unit = 0; unit < 0x80; ++unit) ascii += unit;
  ns::Error error;
  EXPECT_EQ(unitsOf(call(ascii, u"toLowerCase", {}, error)) + u"\u00e9",
            unitsOf(call(ascii + u"\u00c9", u"toLowerCase", {}, error)));
  EXPECT_EQ(unitsOf(call(ascii, u"toUpperCase", {}, error)) + u"\u00c9",
            unitsOf(call(ascii + u"\u00e9", u"toUpperCase", {}, error)));
  EXPECT_EQ(errorCode(error), 0);
}

TEST_F(MSRPStringCommandEvaluatorTest, TheLocaleFormsFollowTheDevice) {
  ns::DeviceFacts facts;
  facts.localeIdentifier = "tr_TR";
  // The facts must be filled in before this line, and the device must stay in scope while the
  // methods below run.
  ns::testing::TemporaryDevice device(facts);
  EXPECT_EQ(result(u"istanbul", u"toLocaleUpperCase", {}), "'\u0130STANBUL'");
  EXPECT_EQ(result(u"ISTANBUL", u"toLocaleLowerCase", {}), "'\u0131stanbul'");
  EXPECT_EQ(result(u"istanbul", u"toUpperCase", {}), "'ISTANBUL'");
}

TEST_F(MSRPStringCommandEvaluatorTest, RegularExpressionFailuresAreThePlatformsErrors) {
  for (std::u16string method : {u"match", u"search"}) {
    SCOPED_TRACE(ns::toUtf8(method));
    ns::Error invalid;
    // A failure is reported through the error, with undefined as the value. That keeps it apart
    // from a search without a match, which gives null for match and -1 for search.
    EXPECT_EQ(call(u"abc", method, {string(u"(")}, invalid), MSRPUndefinedValue::sharedInstance());
    EXPECT_EQ(invalid.domain(), ns::kCocoaErrorDomain);
    EXPECT_EQ(invalid.code(), 2048);

    // Exponential backtracking stops at the match limit: an error, never
    // "no match".
    ns::Error stopped;
    // The closing "!" keeps "$" from matching after the run of "a", so the pattern tries ever more
    // ways to divide the run between its two plus signs. A run of 100 can be divided in 2^99 ways.
    std::u16string text(100, u'a');
    text += u"!";
    EXPECT_EQ(call(text, method, {string(u"(a+)+$")}, stopped), MSRPUndefinedValue::sharedInstance());
    EXPECT_EQ(stopped.domain(), ns::kCocoaErrorDomain);
    EXPECT_EQ(stopped.code(), 2048);
    // Domain and code are the same as for the invalid pattern, so only the description tells the
    // two failures apart.
    EXPECT_NE(stopped.userInfo().find("NSLocalizedDescription")->stringValue().find("limit"), std::string::npos);
  }
  // Under the limit a long text is searched whole.
  std::u16string text(1048575, u'a');
  // The text is now 1048576 units long, and its only "ab" starts at the last "a", index 1048574. A
  // search that gave up early would answer -1.
  text += u"b";
  EXPECT_EQ(result(text, u"search", {string(u"ab")}), "1048574");
  EXPECT_EQ(result(text, u"match", {string(u"b$")}), "['b']");
}

TEST_F(MSRPStringCommandEvaluatorTest, MadeStringsAreBounded) {
  // Just over half the cap: one such text is allowed, but two joined are not.
  std::u16string half(MSRPMaxStringLength / 2 + 1, u'a');
  EXPECT_EQ(result(half, u"concat", {string(half)}), "error 20");
  // Replacing one "a" makes the result a unit shorter than the concatenation above. With an even
  // cap that is still one unit too many.
  EXPECT_EQ(result(half, u"replace", {string(u"a"), string(half)}), "error 20");
  // "ß" upper-cases to two units, past the cap.
  EXPECT_EQ(result(std::u16string(MSRPMaxStringLength, u'\u00df'), u"toUpperCase", {}), "error 20");
  // A near-match at every position of the longest text is found in one
  // pass (comparing at every position would take minutes).
  std::u16string text(MSRPMaxStringLength, u'a');
  // Half the cap long and differing from the text only in its last unit, so a plain comparison
  // would run nearly the whole pattern at each position before failing.
  std::u16string pattern(MSRPMaxStringLength / 2 - 1, u'a');
  pattern += u"b";
  EXPECT_EQ(result(text, u"indexOf", {string(pattern)}), "-1");
  EXPECT_EQ(result(text, u"lastIndexOf", {string(pattern)}), "-1");
  // Nothing is replaced, so the full text comes back. The 2 extra are the quotes that describe()
  // adds.
  EXPECT_EQ(result(text, u"replace", {string(pattern), string(u"")}).size(), MSRPMaxStringLength + 2);
}

}  // namespace
