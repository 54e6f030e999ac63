/*
 * Exercises attributed text through its public calls: counting characters, splitting and merging
 * runs, passing attributes on during edits, and rejecting bad ranges. Most expectations are one
 * line of text from runsOf(), where "Tag x@2+5" means that value over five units from index 2.
 * Elsewhere an edited text is compared with one built directly from a list of runs, or the stored
 * attribute dictionaries are counted by address to see whether they are shared.
 */
#include "Platform/Foundation/AttributedString.h"

#include <gtest/gtest.h>

#include <vector>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/testing/AttributeSets.h"

namespace ns {
namespace {

// An attribute object compared by its contents, as fonts and colours are.
class Tag : public AttributeObject {
 public:
  explicit Tag(std::string name) : name_(std::move(name)) {}
  // The cast gives null for an attribute object of another class, which then compares unequal.
  bool isEqual(const AttributeObject& other) const override {
    auto* tag = dynamic_cast<const Tag*>(&other);
    return tag && tag->name_ == name_;
  }
  // Built from the name alone, so that objects equal by isEqual() also hash alike.
  size_t hash() const override { return std::hash<std::string>()(name_); }
  std::string description() const override { return "Tag " + name_; }

 private:
  std::string name_;
};

// Makes a new object on each call: two tag("x") values are equal but have different addresses,
// which the sharing tests below depend on.
AttributeValue tag(const std::string& name) { return std::make_shared<Tag>(name); }

// "value@location+length" for each run of `name`, "-" for absent values.
std::string runsOf(const AttributedString& text, const std::string& name) {
  std::string out;
  text.enumerateAttribute(name, Range{0, text.length()}, 0,
                          [&](const AttributeValue& value, Range range, bool*) {
                            if (!out.empty()) out += " ";
                            out += (value.isNil() ? std::string("-") : value.description()) + "@" +
                                   std::to_string(range.location) + "+" +
                                   std::to_string(range.length);
                          });
  return out;
}

TEST(AttributedStringTest, CountsUtf16AndKeepsUtf8) {
  // The emoji takes two UTF-16 units, so the length is 1+2+1+1 = 5. The literal is split because a
  // b straight after \x80 would be read as another hexadecimal digit.
  AttributedString text("a\xF0\x9F\x98\x80" "b\xC3\xA9");  // a, an emoji, b, e-acute
  EXPECT_EQ(text.length(), 5u);
  EXPECT_EQ(text.string(), "a\xF0\x9F\x98\x80" "b\xC3\xA9");
  // The a is unit 0 and the emoji units 1 and 2, so index 3 is the b.
  EXPECT_EQ(text.attributedSubstring(Range{3, 2}).string(), "b\xC3\xA9");
  // The byte FF cannot occur in UTF-8; it comes back as U+FFFD, encoded as EF BF BD.
  AttributedString broken("x\xFFy");
  EXPECT_EQ(broken.string(), "x\xEF\xBF\xBDy");
}

TEST(AttributedStringTest, RunsAreEnumeratedLongestIncludingAbsent) {
  AttributedString text("0123456789");
  text.addAttribute("A", tag("x"), Range{2, 3});
  text.addAttribute("A", tag("x"), Range{5, 2});  // meets the first: one run
  text.addAttribute("B", 1, Range{4, 1});         // splits runs, not A's
  EXPECT_EQ(runsOf(text, "A"), "-@0+2 Tag x@2+5 -@7+3");
  EXPECT_EQ(runsOf(text, "B"), "-@0+4 1@4+1 -@5+5");

  Range effective;
  EXPECT_EQ(text.attributeAtIndex("A", 3, &effective), tag("x"));
  EXPECT_EQ(effective, (Range{2, 5}));
  // The optional last range clips the answer: A runs over units 2 to 6, but only 3 and 4 lie
  // within the limit.
  text.attributeAtIndex("A", 3, &effective, Range{3, 2});
  EXPECT_EQ(effective, (Range{3, 2}));
  // Asks about all attributes together, so B, present on unit 4 alone, narrows the range to that
  // unit although A's value goes on at both sides.
  text.attributesAtIndex(4, &effective);
  EXPECT_EQ(effective, (Range{4, 1}));

  std::string reversed;
  // Range{1, 8} cuts the text into pieces starting at 1, 2 and 7, and the reverse order hands them
  // out last first.
  text.enumerateAttribute("A", Range{1, 8}, kEnumerationReverse,
                          [&](const AttributeValue&, Range range, bool*) {
                            reversed += std::to_string(range.location) + " ";
                          });
  EXPECT_EQ(reversed, "7 2 1 ");
}

TEST(AttributedStringTest, EqualityIsByValue) {
  EXPECT_EQ(AttributeValue(1.5).value()->doubleValue(), 1.5);
  EXPECT_TRUE(AttributeValue(true).value()->isBool());
  EXPECT_EQ(AttributeValue(1), AttributeValue(true));  // numbers compare by value
  EXPECT_NE(AttributeValue(1), AttributeValue());
  EXPECT_NE(AttributeValue("x"), tag("x"));

  AttributedString a("hello", {{"A", tag("x")}});
  AttributedString b("hello", {{"A", tag("x")}});
  EXPECT_EQ(a, b);
  b.addAttribute("A", tag("y"), Range{1, 1});
  EXPECT_NE(a, b);
  // The change to y had split the text into three runs. Equality returns only if setting x again
  // counts as the one run that a has.
  b.addAttribute("A", tag("x"), Range{1, 1});  // back to the same runs
  EXPECT_EQ(a, b);
  b.removeAttribute("A", Range{0, 5});
  EXPECT_NE(a, b);
  EXPECT_EQ(b, AttributedString("hello"));
  EXPECT_NE(AttributedString("hello"), AttributedString("hellO"));
}

// Equal but for one attribute: runs that differ only in it count as one on
// either side, and every other attribute and character still counts.
TEST(AttributedStringTest, EqualityIgnoringOneAttribute) {
  // Fills the text with the same letter throughout, so that two texts of equal length can differ
  // only in their runs. The summed length matches the run list, as withRuns() demands.
  auto text = [](std::vector<std::pair<size_t, TextAttributes>> runs) {
    std::vector<AttributedString::Run> built;
    size_t length = 0;
    for (auto& [n, attributes] : runs) {
      built.push_back({n, attributes});
      length += n;
    }
    return AttributedString::withRuns(std::u16string(length, u'a'), built);
  };
  TextAttributes bold{{"F", tag("bold")}};
  TextAttributes boldRed{{"F", tag("bold")}, {"C", tag("red")}};
  TextAttributes boldBlue{{"F", tag("bold")}, {"C", tag("blue")}};
  TextAttributes plainRed{{"F", tag("plain")}, {"C", tag("red")}};
  struct Case {
    const char* name;
    AttributedString a, b;
    bool equal;
  };
  // With C left out, bold red, bold blue and bold are one run, so three runs can equal a single
  // one. Where the boundary differs, the third character has F on one side only, and that still
  // counts.
  std::vector<Case> cases = {
      {"colour added", text({{2, bold}, {2, {}}}), text({{2, boldRed}, {2, {{"C", tag("red")}}}}), true},
      {"colours differ run by run", text({{1, boldRed}, {1, boldBlue}, {2, bold}}), text({{4, bold}}), true},
      {"font differs", text({{2, bold}, {2, {}}}), text({{2, boldRed}, {2, plainRed}}), false},
      {"run boundary differs", text({{2, bold}, {2, {}}}), text({{3, boldRed}, {1, {}}}), false},
      {"one run more", text({{4, bold}}), text({{2, boldRed}, {2, plainRed}}), false},
      {"other characters", AttributedString("abcd", bold), AttributedString("abce", boldRed), false},
  };
  for (const auto& c : cases) {
    // Asked both ways round, because the two sides may be cut into different runs and the answer
    // must not depend on which one leads.
    EXPECT_EQ(c.a.equalsIgnoringAttribute(c.b, "C"), c.equal) << c.name;
    EXPECT_EQ(c.b.equalsIgnoringAttribute(c.a, "C"), c.equal) << c.name;
  }
  AttributedString empty;
  EXPECT_TRUE(empty.equalsIgnoringAttribute(AttributedString(), "C"));
}

TEST(AttributedStringTest, ReplacedCharactersInheritAttributes) {
  struct Case {
    Range range;
    const char* insert;
    const char* expectedRuns;
  };
  // "ab" has A=x, "cd" has A=y.
  const Case cases[] = {
      {{1, 2}, "ZZ", "Tag x@0+3 Tag y@3+1"},  // first replaced character's
      {{2, 0}, "ZZ", "Tag x@0+4 Tag y@4+2"},  // the one before
      {{0, 0}, "ZZ", "Tag x@0+4 Tag y@4+2"},  // the one after, at the start
      {{4, 0}, "Z", "Tag x@0+2 Tag y@2+3"},   // at the end
      {{0, 4}, "", ""},
  };
  // Each case starts from a new text, since the edit changes it. In the first, b and c are
  // replaced and ZZ takes b's x, giving three units of x and one of y. In the last everything is
  // deleted and no run remains.
  for (const Case& c : cases) {
    AttributedString text("ab", {{"A", tag("x")}});
    text.append(AttributedString("cd", {{"A", tag("y")}}));
    text.replaceCharacters(c.range, std::string_view(c.insert));
    EXPECT_EQ(runsOf(text, "A"), c.expectedRuns) << c.range.location << "+" << c.range.length;
  }

  AttributedString text("abc");
  // An attributed replacement brings its own attributes instead of inheriting: only X and Y carry
  // B.
  text.replaceCharacters(Range{1, 1}, AttributedString("XY", {{"B", 2}}));
  EXPECT_EQ(text.string(), "aXYc");
  EXPECT_EQ(runsOf(text, "B"), "-@0+1 2@1+2 -@3+1");
  // Source and target are the same object, so the inserted text must be what it was before the
  // edit: a, then aXYc, then XYc.
  text.insert(text, 1);  // itself
  EXPECT_EQ(text.string(), "aaXYcXYc");
}

// Characters typed anywhere merge with the runs around them as any
// replacement merges: a run of their own, a run lengthened, or one split;
// a run merging into them at its start takes their attributes' object.
TEST(AttributedStringTest, InsertedCharactersMergeWithTheRunsAroundThem) {
  // Six single units that withRuns() joins into xx, yy, xx. Three typed values at seven places
  // cover the start, the end, the boundaries and the inside of runs.
  const std::vector<std::string> base = {"x", "x", "y", "y", "x", "x"};
  for (const std::string typed : {"x", "y", "z"}) {
    for (size_t at = 0; at <= base.size(); ++at) {
      std::vector<AttributedString::Run> runs;
      for (const auto& name : base) runs.push_back({1, {{"A", tag(name)}}});
      AttributedString text = AttributedString::withRuns(u"aabbcc", runs);
      text.replaceCharacters(Range{at, 0}, AttributedString("Z", {{"A", tag(typed)}}));
      // The expected text is made without the edit: the typed unit goes into the plain run list,
      // which is then built anew. A y typed at 2 gives x over 2, y over 3 and x over 2; an x typed
      // at 3 splits the y run.
      runs.insert(runs.begin() + static_cast<ptrdiff_t>(at), {1, {{"A", tag(typed)}}});
      std::u16string characters = u"aabbcc";
      characters.insert(at, u"Z");
      EXPECT_EQ(text, AttributedString::withRuns(characters, runs)) << typed << " at " << at;
      EXPECT_EQ(runsOf(text, "A"), runsOf(AttributedString::withRuns(characters, runs), "A")) << typed << " at " << at;
    }
  }
  // Returns the object itself, so the comparisons below are by address; by value all these tags
  // are equal.
  auto objectAt = [](const AttributedString& text, size_t index) { return text.attributeAtIndex("A", index).object(); };
  AttributedString original("a", {{"A", tag("picture")}});
  AttributedString equal("Z", {{"A", tag("picture")}});
  AttributedString before = original, after = original;
  // Typed in front, the new run comes first and the old one joins it, so the original character at
  // index 1 now holds the typed object. Typed behind, the new character takes the original's
  // object.
  before.replaceCharacters(Range{0, 0}, equal);
  after.replaceCharacters(Range{1, 0}, equal);
  EXPECT_EQ(objectAt(before, 1), objectAt(equal, 0));
  EXPECT_EQ(objectAt(after, 1), objectAt(original, 0));
}

TEST(AttributedStringTest, BlockMayChangeTheRunItIsGiven) {
  AttributedString text("aabbcc");
  text.addAttribute("A", tag("x"), Range{2, 2});
  text.beginEditing();
  // The block swaps presence and absence of A. The inverted result appears only if each range is
  // handed out once, as it stood before the block altered it.
  text.enumerateAttribute("A", Range{0, text.length()}, 0,
                          [&](const AttributeValue& value, Range range, bool*) {
                            text.removeAttribute("A", range);
                            if (value.isNil()) text.addAttribute("A", tag("n"), range);
                          });
  text.endEditing();
  EXPECT_EQ(runsOf(text, "A"), "Tag n@0+2 -@2+2 Tag n@4+2");
  EXPECT_FALSE(text.isEditing());
}

TEST(AttributedStringTest, TextsAreBuiltFromRuns) {
  auto text = AttributedString::withRuns(u"aabbcc", {{2, {{"A", tag("x")}}},
                                                     {2, {{"A", tag("x")}, {"N", AttributeValue()}}},
                                                     {0, {{"A", tag("y")}}},
                                                     {2, {}}});
  // The zero-length run with y leaves no trace and does not keep its neighbours apart.
  EXPECT_EQ(runsOf(text, "A"), "Tag x@0+4 -@4+2");
  Range effective;
  text.attributesAtIndex(0, &effective);
  EXPECT_EQ(effective, (Range{0, 4}));  // equal neighbours merged, nil values dropped
  // The runs cover two units of a three-unit text, which is refused.
  EXPECT_THROW(AttributedString::withRuns(u"abc", {{2, {}}}), Exception);
  // Lengths whose sum wraps around to the text's length.
  EXPECT_THROW(AttributedString::withRuns(u"abc", {{SIZE_MAX, {}}, {4, {}}}), Exception);
  EXPECT_TRUE(AttributedString::withRuns(u"", {}) == AttributedString());
}

// A long text with a few kinds of formatting holds each kind once, however
// many runs carry it: when read from runs, and after a change to all of it.
TEST(AttributedStringTest, RunsShareEqualAttributes) {
  std::vector<AttributedString::Run> runs;
  std::u16string characters;
  for (int i = 0; i < 3000; ++i) {
    characters += u"word ";
    // Every run gets a newly made tag and no two neighbours are equal. The 3000 runs therefore
    // cannot merge, and only a comparison by contents can bring the stored dictionaries down to
    // three.
    runs.push_back({5, {{"A", tag(i % 3 == 0 ? "bold" : i % 3 == 1 ? "plain" : "italic")}}});
  }
  AttributedString text = AttributedString::withRuns(characters, std::move(runs));
  EXPECT_EQ(ns::testing::storedAttributeSets(text), 3u);
  // Adding C turns each of the three dictionaries into another, and the new ones must be shared
  // across runs as well.
  text.addAttribute("C", tag("red"), Range{0, text.length()});
  EXPECT_EQ(ns::testing::storedAttributeSets(text), 3u);
  EXPECT_EQ(runsOf(text, "C"), "Tag red@0+15000");
  // Unit 7 lies inside the second word, so the typed characters take that word's attributes and
  // add no fourth dictionary.
  text.replaceCharacters(Range{7, 0}, std::string_view("typed"));
  EXPECT_EQ(ns::testing::storedAttributeSets(text), 3u);

  // Equal attachments stay apart: each may carry a file name of its own.
  AttributedString attachments = AttributedString::withRuns(
      u"abc", {{1, {{kAttachmentAttributeName, tag("picture")}}}, {1, {}}, {1, {{kAttachmentAttributeName, tag("picture")}}}});
  std::vector<std::shared_ptr<const AttributeObject>> objects;
  attachments.enumerateAttribute(kAttachmentAttributeName, Range{0, 3}, 0,
                                 [&](const AttributeValue& value, Range, bool*) {
                                   if (value) objects.push_back(value.object());
                                 });
  ASSERT_EQ(objects.size(), 2u);
  // Compares addresses: the two tags have the same name, yet both objects must survive.
  EXPECT_NE(objects[0], objects[1]);
}

// One attribute changed over a whole text, run by run: a nil result
// removes it, neighbours made equal merge, and shared sets stay shared.
TEST(AttributedStringTest, AttributesChangeRunByRun) {
  std::vector<AttributedString::Run> runs;
  std::u16string characters;
  for (int i = 0; i < 3000; ++i) {
    characters += u"word ";
    // The runs cycle through bold, plain and no A at all; the third kind carries B, so it has a
    // dictionary of its own.
    runs.push_back({5, i % 3 == 2 ? TextAttributes{{"B", 1}} : TextAttributes{{"A", tag(i % 3 ? "plain" : "bold")}}});
  }
  AttributedString text = AttributedString::withRuns(characters, std::move(runs));
  int asked = 0;
  text.changeAttribute("A", [&](const AttributeValue& value) {
    ++asked;
    if (value.isNil()) return tag("none");
    return value == tag("bold") ? AttributeValue() : tag("PLAIN");
  });
  // The function is asked once for each distinct dictionary, not once for each of the 3000 runs.
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(ns::testing::storedAttributeSets(text), 3u);
  EXPECT_EQ(runsOf(text, "A").substr(0, 45), "-@0+5 Tag PLAIN@5+5 Tag none@10+5 -@15+5 Tag ");
  // B has to go first: left on every third run, it would keep the text from becoming a single run
  // once A is the same everywhere.
  text.changeAttribute("B", [](const AttributeValue&) { return AttributeValue(); });
  text.changeAttribute("A", [](const AttributeValue&) { return tag("one"); });
  EXPECT_EQ(text.runCount(), 1u);
  EXPECT_TRUE(text == AttributedString(characters, {{"A", tag("one")}}));
}

TEST(AttributedStringTest, OutOfRangeIsAProgrammingError) {
  AttributedString text("abc");
  // Index 3 equals the length, so there is no character to ask about.
  EXPECT_THROW(text.attributesAtIndex(3), Exception);
  EXPECT_THROW(text.attributedSubstring(Range{2, 2}), Exception);
  // An empty range may sit at the end of the text but not beyond it: {4, 0} throws here, while {3,
  // 0} is accepted below.
  EXPECT_THROW(text.addAttribute("A", 1, Range{4, 0}), Exception);
  EXPECT_THROW(text.replaceCharacters(Range{1, 5}, std::string_view("x")), Exception);
  // A nil value cannot be added; taking an attribute away is a separate call.
  EXPECT_THROW(text.addAttribute("A", AttributeValue(), Range{0, 1}), Exception);
  // No beginEditing() came before, so there is nothing to end.
  EXPECT_THROW(text.endEditing(), Exception);
  EXPECT_NO_THROW(text.addAttribute("A", 1, Range{3, 0}));
  AttributedString empty;
  int calls = 0;
  // An empty text has no runs, not one empty run, so the block is not called.
  empty.enumerateAttribute("A", Range{0, 0}, 0, [&](auto&, Range, bool*) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace ns
