// A data detector's matches kept through the edits of a text, searched
// again paragraph by paragraph, against a search of the whole text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Foundation/ParagraphMatches.h"
#include "Platform/Foundation/StringUtf16.h"

namespace {

constexpr uint64_t kBoth = ns::kTextCheckingTypeLink | ns::kTextCheckingTypePhoneNumber;

using Found = std::vector<std::tuple<uint64_t, size_t, size_t>>;

Found listed(const std::vector<ns::TextCheckingResult>& matches) {
  Found out;
  for (const auto& m : matches) out.emplace_back(m.type, m.range.location, m.range.length);
  return out;
}

// A long note edited at random places: words, links, addresses, numbers,
// and every paragraph end (with a line separator, which ends none), typed
// in and cut out, paragraphs joined and parted. After each few edits the
// kept matches are those of a search of the whole text.
TEST(ParagraphMatchesTest, KeptMatchesAreThoseOfTheWholeTextThroughEdits) {
  const std::vector<std::u16string> pieces = {
      u"words ", u"and ", u"www.", u"example", u".com", u".org", u"/path", u"@", u"ann", u"https://", u"555",
      u"-123-", u"4567", u"+41 ", u"(", u")", u".", u",", u" ", u"-", u"\n", u"\r\n", u"\r", u"\u2029", u"\u0085",
      u"\u2028", u"caf\u00e9", u"\U0001F600"};
  std::mt19937 random(1321);
  auto piece = [&] { return pieces[random() % pieces.size()]; };
  std::u16string text;
  while (text.size() < 120000) text += piece();

  ns::ParagraphMatches kept(kBoth);
  ns::DataDetector whole(kBoth);
  ASSERT_EQ(listed(kept.matches(text)), listed(whole.matches(std::u16string_view(text))));
  ASSERT_FALSE(kept.matches(text).empty());
  for (int edit = 1; edit <= 300; ++edit) {
    size_t at = random() % (text.size() + 1);
    size_t cut = std::min<size_t>(random() % 3 == 0 ? random() % 40 : 0, text.size() - at);
    std::u16string typed;
    for (size_t n = random() % 4; n > 0; --n) typed += piece();
    text.replace(at, cut, typed);
    kept.replaced(text, ns::Range{at, cut}, typed.size());
    if (edit % 3 == 0) {
      ASSERT_EQ(listed(kept.matches(text)), listed(whole.matches(std::u16string_view(text)))) << "after edit " << edit;
    }
  }
}

// Only the paragraphs an edit touched are searched again: a paragraph
// changed behind the matches' back keeps what was found in it.
TEST(ParagraphMatchesTest, OnlyTheEditedParagraphsAreSearchedAgain) {
  std::u16string text = u"see www.example.org\ncall 555 123 4567\nplain";
  ns::ParagraphMatches kept(kBoth);
  ASSERT_EQ(kept.matches(text).size(), 2u);

  text.replace(4, 15, std::u16string(15, u'x'));  // not told
  text += u" example.com";
  kept.replaced(text, ns::Range{43, 0}, 12);
  EXPECT_EQ(listed(kept.matches(text)),
            (Found{{ns::kTextCheckingTypeLink, 4, 15}, {ns::kTextCheckingTypePhoneNumber, 25, 12},
                   {ns::kTextCheckingTypeLink, 44, 11}}));

  // A text of another length than the edits told of, and a reset, are
  // searched whole.
  text += u"x";
  EXPECT_EQ(kept.matches(text).size(), 1u);
  text.replace(0, 4, u"www.");
  kept.reset();
  EXPECT_EQ(kept.matches(text).size(), 2u);
}

}  // namespace
