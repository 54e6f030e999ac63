// Links and phone numbers found in plain text, with UTF-16 ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Platform/Foundation/DataDetector.h"
#include "Platform/Foundation/RegularExpression.h"
#include "Platform/Foundation/StringUtf16.h"

namespace {

using ns::DataDetector;

constexpr uint64_t kBoth = ns::kTextCheckingTypeLink | ns::kTextCheckingTypePhoneNumber;

// What each match covers, as text, with "L:" for a link and "P:" for a phone number.
std::vector<std::string> found(const std::string& text, uint64_t types = kBoth) {
  std::u16string units = ns::toUtf16(text);
  std::vector<std::string> out;
  for (const auto& m : DataDetector(types).matches(text))
    out.push_back((m.type == ns::kTextCheckingTypeLink ? "L:" : "P:") +
                  ns::toUtf8(std::u16string_view(units).substr(m.range.location, m.range.length)));
  return out;
}

using Strings = std::vector<std::string>;

struct Case {
  const char* text;
  Strings expected;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(found(c.text), c.expected) << "in \"" << c.text << "\"";
}

TEST(DataDetectorTest, FindsLinksOfEveryShape) {
  expectCases({
      {"see https://example.org/a?b=1.", {"L:https://example.org/a?b=1"}},
      {"go to www.example.net, then", {"L:www.example.net"}},
      {"example.com/path is fine", {"L:example.com/path"}},
      {"write to ann@example.org", {"L:ann@example.org"}},
      {"(http://a.example/x)", {"L:http://a.example/x"}},
      {"FTP://files.example/pub and HTTPS://X.ORG", {"L:FTP://files.example/pub", "L:HTTPS://X.ORG"}},
      {"WWW.Example.COM", {"L:WWW.Example.COM"}},
      {"mail first.last+tag@sub.example.co.uk!", {"L:first.last+tag@sub.example.co.uk"}},
      {"a-b.example.io/x?y=\"z\"", {"L:a-b.example.io/x?y="}},
      {"<https://example.org/q>", {"L:https://example.org/q"}},
      {"news.example.info; docs.example.de: shop.example.ch", {"L:news.example.info", "L:docs.example.de", "L:shop.example.ch"}},
      // A top-level domain must end its word, and a host must start one.
      {"example.community example.coms _example.com x_example.com", {}},
      {"example.com_x", {}},
      // Not links: no scheme, no known domain, nothing after the scheme.
      {"http:// and www. and example.xyz and mailto: and a@b", {}},
      {"file.txt version.2 e.g. i.e.", {}},
  });
}

TEST(DataDetectorTest, LinksTouchingEachOtherSplitAsTheyDid) {
  expectCases({
      // An address before a web address in one word, and after one.
      {"x@example.com-y@example.com", {"L:x@example.com", "L:-y@example.com"}},
      {"example.com+y@example.org", {"L:example.com+y@example.org"}},
      {"a.com+b.org+c.net", {"L:a.com", "L:b.org", "L:c.net"}},
      {"a.com/b.org c", {"L:a.com/b.org"}},
      {"www.x@example.com", {"L:www.x@example.com"}},
      {"www.x@example.com/path", {"L:www.x@example.com/path"}},
      {"x@example.com/path", {"L:x@example.com"}},
      {"x.www.example.com", {"L:x.www.example.com"}},
      {"a.com-b.com-c", {"L:a.com-b.com"}},
      {"a.com..b.com", {"L:a.com", "L:b.com"}},
      {"a..b.com", {"L:b.com"}},
      {"-a.com", {"L:a.com"}},
      {"foo@bar@example.com", {"L:bar@example.com"}},
      {"a@b.cd9x@y.com", {"L:a@b.cd", "L:9x@y.com"}},
      {"mail:a@b.example.org.", {"L:a@b.example.org"}},
      {"http://a.com,http://b.com", {"L:http://a.com,http://b.com"}},
      {"https://example.org/a\"https://example.org/b", {"L:https://example.org/a", "L:https://example.org/b"}},
  });
}

TEST(DataDetectorTest, FindsPhoneNumbersOfSevenDigitsOrMore) {
  expectCases({
      {"call +41 44 123 45 67 today", {"P:+41 44 123 45 67"}},
      {"call (555) 123-4567", {"P:(555) 123-4567"}},
      {"5551234", {"P:5551234"}},
      {"555.123.4567 or 555-123-4567", {"P:555.123.4567", "P:555-123-4567"}},
      {"1 2 3 4 5 6 7", {"P:1 2 3 4 5 6 7"}},
      // Too short, too long, or part of a word or a decimal number.
      {"room 12345, version 1.2.3, abc1234567", {}},
      {"1234567890123456 and 12345678901234567890", {}},
      {"x5551234 5551234x 5551234_ +.5551234", {}},
  });
}

TEST(DataDetectorTest, LinksAndNumbersTogether) {
  expectCases({
      {"Shopping: milk, eggs. Done at 5 pm.\nEnd", {}},
      {"", {}},
      // The digits of a link are the link's.
      {"https://example.com/5551234567", {"L:https://example.com/5551234567"}},
      {"5551234@example.com", {"L:5551234@example.com"}},
      {"call 5551234 or see example.org, then 5559876", {"P:5551234", "L:example.org", "P:5559876"}},
      {"www.example.com 5551234\nann@example.org (555) 123-4567",
       {"L:www.example.com", "P:5551234", "L:ann@example.org", "P:(555) 123-4567"}},
  });
  EXPECT_EQ(found("www.example.com 5551234", ns::kTextCheckingTypeLink), Strings{"L:www.example.com"});
  EXPECT_EQ(found("www.example.com 5551234", ns::kTextCheckingTypePhoneNumber), Strings{"P:5551234"});
}

TEST(DataDetectorTest, RangesAreUtf16) {
  auto matches = DataDetector(kBoth).matches(std::string("\xF0\x9F\x98\x80 www.example.com"));  // an emoji first
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].range.location, 3u);
  EXPECT_EQ(matches[0].range.length, 15u);
  expectCases({
      {"caf\xC3\xA9.com \xC3\xA9" "x@example.org", {"L:x@example.org"}},
      {"\xC3\xA9" "example.com example.com\xC3\xA9", {}},
      {"\xE2\x80\x83www.example.com\xE2\x80\x83", {"L:www.example.com"}},  // em spaces around
  });
}

// What the detector finds, as first defined: one expression for links and
// one for phone numbers, searched plainly. It takes steps of the square of
// a long word's length, so it checks short texts only.
std::vector<std::string> definedMatches(const std::string& text) {
  static const auto link = ns::RegularExpression::make(
      R"((?:(?:https?|ftp)://[^\s<>"]+|www\.[^\s<>"]+|[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"
      R"(|\b[A-Za-z0-9][A-Za-z0-9-]*(?:\.[A-Za-z0-9-]+)*\.(?:com|org|net|edu|gov|io|info|de|uk|fr|ch|eu)\b(?:/[^\s<>"]*)?))",
      ns::RegularExpression::kCaseInsensitive);
  static const auto phone = ns::RegularExpression::make(R"((?<![\w+.])\+?\(?\d[\d ().-]*\d(?!\w))");
  std::u16string units = ns::toUtf16(text);
  std::vector<std::pair<ns::Range, std::string>> found;
  for (const auto& m : link->matches(std::u16string_view(units))) {
    ns::Range r = m.range();
    while (r.length > 0 && std::u16string_view(u".,;:!?)'").find(units[r.end() - 1]) != std::u16string_view::npos)
      --r.length;
    if (r.length > 0) found.push_back({r, "L:"});
  }
  size_t links = found.size();
  for (const auto& m : phone->matches(std::u16string_view(units))) {
    ns::Range r = m.range();
    auto digits = std::count_if(units.begin() + r.location, units.begin() + r.end(), [](char16_t c) { return c >= '0' && c <= '9'; });
    bool inLink = std::any_of(found.begin(), found.begin() + links,
                              [&](const auto& l) { return ns::intersection(l.first, r).length > 0; });
    if (digits >= 7 && digits <= 15 && !inLink) found.push_back({r, "P:"});
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first.location < b.first.location; });
  std::vector<std::string> out;
  for (const auto& [r, kind] : found) out.push_back(kind + ns::toUtf8(std::u16string_view(units).substr(r.location, r.length)));
  return out;
}

// Texts put together at random from pieces of links, addresses, numbers
// and the characters around them, Unicode's odd cases among them (a long s
// and a Kelvin sign that match letters case-insensitively, a combining
// accent, a joiner, spaces that are not ASCII).
TEST(DataDetectorTest, FindsWhatTheExpressionsFindInMixedText) {
  const std::vector<std::string> pieces = {
      "www.", "http://", "https://", "ftp://", "HTTP://", ".com", ".org", ".io", ".info", ".uk", ".COM", "@", "@",
      "a", "b9", "ex", "x", "-", "-", ".", ".", "..", "+", "_", "%", " ", " ", "\n", "/", ":", ",", ")", "(",
      "555", "1234", "12", "+41", "<", ">", "\"", "'", "\xC5\xBF", "\xE2\x84\xAA", "\xCC\x81", "\xE2\x80\x8D",
      "\xC2\xA0", "\xE3\x80\x80", "\xC3\xA9", "\xF0\x9F\x98\x80", "co", "m", "de"};
  std::mt19937 random(20240611);
  for (int i = 0; i < 10000; ++i) {
    std::string text;
    for (size_t n = 1 + random() % 30; n > 0; --n) text += pieces[random() % pieces.size()];
    ASSERT_EQ(found(text), definedMatches(text)) << "in \"" << text << "\"";
  }
}

// A long word (a pasted key, a link, a base64 blob) is searched to its end
// as a short one is, with the same results.
TEST(DataDetectorTest, LongWordsGiveTheSameMatchesAsShortOnes) {
  constexpr size_t kLong = 200000;
  std::string key(kLong, 'Q');
  auto matches = DataDetector(kBoth).matches(key + " call 5551234");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].type, ns::kTextCheckingTypePhoneNumber);
  EXPECT_EQ(matches[0].range, (ns::Range{kLong + 6, 7}));

  // Addresses, host names and web addresses, each the whole word: long
  // runs of letters, labels and domains included.
  auto repeated = [](const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  for (const std::string& word :
       {std::string(kLong, 'a') + "@example.com", "ann@example." + std::string(kLong, 'x'),
        "ann@" + repeated("a.", kLong / 2) + "org", repeated("a-", kLong / 2) + "b.org", repeated("a.", kLong / 2) + "com",
        "example.com/" + std::string(kLong, 'p'), "https://example.org/" + std::string(kLong, 'z')}) {
    matches = DataDetector(kBoth).matches(word + " x");
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].range, (ns::Range{0, word.size()}));
  }

  // Labels without a known domain, and digits in no number.
  std::string dotted;
  for (size_t i = 0; i < kLong / 2; ++i) dotted += "a.";
  EXPECT_TRUE(DataDetector(kBoth).matches(dotted + "x " + std::string(kLong, '7') + "x").empty());

  // Many host names in one word, each found.
  std::string hosts;
  for (size_t i = 0; i < kLong / 6; ++i) hosts += "a.com+";
  matches = DataDetector(kBoth).matches(hosts);
  ASSERT_EQ(matches.size(), kLong / 6);
  for (size_t i = 0; i < matches.size(); ++i) ASSERT_EQ(matches[i].range, (ns::Range{6 * i, 5})) << i;
}

}  // namespace
