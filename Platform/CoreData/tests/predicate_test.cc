#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include "Platform/CoreData/AsciiNeedle.h"
#include "Platform/CoreData/CodePointFolds.h"
#include "Platform/CoreData/TextMatching.h"
#include "Platform/CoreData/tests/TestModel.h"

namespace cd::testing {
namespace {

using Op = Predicate::Operator;

// The same predicate must give the same answer from SQL in the store, from
// memory for changed objects, and from evaluate().
class PredicateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Stack s(makeModel(), path);
    auto work = insertFolder(*s.context, "Work", 0);
    insertFolder(*s.context, "Empty", 1);
    auto home = insertFolder(*s.context, "Home", 2);
    struct Row {
      const char* title;
      const char* string;  // nullptr: nil
      int order;
      double reminder;     // 0: nil
      std::shared_ptr<ManagedObject> folder;
    };
    const Row rows[] = {
        {"cafe", "Meet at the Café Müller", 0, 100, work},
        {"empty", "", 1, 0, work},
        {"nil", nullptr, 2, 300, home},
        {"upper", "CAFE SOCIETY", 3, 0, home},
        {"loose", "no folder", -1, 200, nullptr},
    };
    for (const Row& r : rows) {
      auto note = insertNote(*s.context, r.title, r.order, r.folder);
      if (r.string) note->setValue("string", ns::Value(r.string));
      if (r.reminder) note->setValue("reminderDate", ns::Value(ns::Date(r.reminder)));
    }
    ASSERT_TRUE(s.context->save(nullptr));
  }

  TemporaryDirectory dir;
  std::string path = dir.file("Notes.sqlite");
};

TEST_F(PredicateTest, StoreMemoryAndEvaluateAgree) {
  Stack s(makeModel(), path);
  auto folders = *s.context->executeFetchRequest(FetchRequest("Folder"), nullptr);
  auto folder = [&](const std::string& title) {
    for (auto& f : folders) {
      if (f->value("title").stringValue() == title) return f;
    }
    return std::shared_ptr<ManagedObject>();
  };
  auto notes = *s.context->executeFetchRequest(FetchRequest("Note"), nullptr);
  auto note = [&](const std::string& title) {
    for (auto& n : notes) {
      if (n->value("title").stringValue() == title) return n;
    }
    return std::shared_ptr<ManagedObject>();
  };
  const unsigned cd = Predicate::CaseInsensitive | Predicate::DiacriticInsensitive;
  struct Case {
    std::string name;
    PredicatePtr predicate;
    std::vector<std::string> expected;  // sorted by title
  };
  const std::vector<Case> cases = {
      {"title == cafe", Predicate::compare("title", Op::EqualTo, ns::Value("cafe")), {"cafe"}},
      {"title == CAFE (exact)", Predicate::compare("title", Op::EqualTo, ns::Value("CAFE")), {}},
      {"string == nil", Predicate::compare("string", Op::EqualTo, ns::Value()), {"nil"}},
      {"string != nil", Predicate::compare("string", Op::NotEqualTo, ns::Value()), {"cafe", "empty", "loose", "upper"}},
      {"string != '' keeps nil", Predicate::compare("string", Op::NotEqualTo, ns::Value("")),
       {"cafe", "loose", "nil", "upper"}},
      {"displayOrder >= 0", Predicate::compare("displayOrder", Op::GreaterThanOrEqualTo, ns::Value(0)),
       {"cafe", "empty", "nil", "upper"}},
      {"displayOrder <= 1.5", Predicate::compare("displayOrder", Op::LessThanOrEqualTo, ns::Value(1.5)),
       {"cafe", "empty", "loose"}},
      {"reminderDate <= date excludes nil",
       Predicate::compare("reminderDate", Op::LessThanOrEqualTo, ns::Value(ns::Date(200))), {"cafe", "loose"}},
      {"reminderDate > date", Predicate::compare("reminderDate", Op::GreaterThan, ns::Value(ns::Date(200))), {"nil"}},
      {"folder == Work", Predicate::compare("folder", Op::EqualTo, folder("Work")), {"cafe", "empty"}},
      {"folder == nil", Predicate::compare("folder", Op::EqualTo, std::shared_ptr<ManagedObject>()), {"loose"}},
      {"folder != nil (literal)", Predicate::compare("folder", Op::NotEqualTo, nullptr), {"cafe", "empty", "nil", "upper"}},
      {"reminderDate != nil (literal)", Predicate::compare("reminderDate", Op::NotEqualTo, nullptr),
       {"cafe", "loose", "nil"}},
      {"folder != Work", Predicate::compare("folder", Op::NotEqualTo, folder("Work")), {"loose", "nil", "upper"}},
      {"folder == Empty", Predicate::compare("folder", Op::EqualTo, folder("Empty")), {}},
      {"self == upper", Predicate::self(Op::EqualTo, note("upper")), {"upper"}},
      {"folder.displayOrder == 2", Predicate::compare("folder.displayOrder", Op::EqualTo, ns::Value(2)),
       {"nil", "upper"}},
      {"string CONTAINS[cd] cafe", Predicate::contains("string", "cafe", cd), {"cafe", "upper"}},
      {"string CONTAINS[cd] MULLER", Predicate::contains("string", "MULLER", cd), {"cafe"}},
      {"string CONTAINS[c] cafe", Predicate::contains("string", "cafe", Predicate::CaseInsensitive), {"upper"}},
      {"string CONTAINS Café", Predicate::contains("string", "Café"), {"cafe"}},
      {"string CONTAINS '' matches nothing", Predicate::contains("string", "", cd), {}},
      {"title ==[c] CAFE", Predicate::compare("title", Op::EqualTo, ns::Value("CAFE"), Predicate::CaseInsensitive),
       {"cafe"}},
      {"order >= 0 AND (string == nil OR string == '')",
       Predicate::andPredicate({Predicate::compare("displayOrder", Op::GreaterThanOrEqualTo, ns::Value(0)),
                                Predicate::orPredicate({Predicate::compare("string", Op::EqualTo, ns::Value()),
                                                        Predicate::compare("string", Op::EqualTo, ns::Value(""))})}),
       {"empty", "nil"}},
      {"reminderDate != nil AND reminderDate <= 250",
       Predicate::andPredicate({Predicate::compare("reminderDate", Op::NotEqualTo, ns::Value()),
                                Predicate::compare("reminderDate", Op::LessThanOrEqualTo, ns::Value(ns::Date(250)))}),
       {"cafe", "loose"}},
      {"NOT (displayOrder < 1)", Predicate::notPredicate(Predicate::compare("displayOrder", Op::LessThan, ns::Value(1))),
       {"empty", "nil", "upper"}},
      {"NOT (reminderDate <= date) keeps nil",
       Predicate::notPredicate(Predicate::compare("reminderDate", Op::LessThanOrEqualTo, ns::Value(ns::Date(200)))),
       {"empty", "nil", "upper"}},
      {"NOT (string CONTAINS[cd] cafe)", Predicate::notPredicate(Predicate::contains("string", "cafe", cd)),
       {"empty", "loose", "nil"}},
      {"AND with a key-path part", Predicate::andPredicate({Predicate::compare("folder.title", Op::EqualTo, ns::Value("Home")),
                                                            Predicate::compare("displayOrder", Op::LessThan, ns::Value(3))}),
       {"nil"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetchTitles(*s.context, "Note", c.predicate), c.expected) << "store: " << c.name;
    std::vector<std::string> evaluated;
    for (const auto& n : notes) {
      if (c.predicate->evaluate(*n)) evaluated.push_back(n->value("title").stringValue());
    }
    std::sort(evaluated.begin(), evaluated.end());
    EXPECT_EQ(evaluated, c.expected) << "evaluate: " << c.name;
  }
  // Every object changed in memory: the same answers come from memory.
  for (auto& n : notes) n->setValue("timeStamp", ns::Value(ns::Date(1)));
  for (const auto& c : cases) {
    EXPECT_EQ(fetchTitles(*s.context, "Note", c.predicate), c.expected) << "memory: " << c.name;
    FetchRequest count("Note");
    count.setPredicate(c.predicate);
    EXPECT_EQ(s.context->countForFetchRequest(count, nullptr), c.expected.size()) << "count: " << c.name;
  }
}

// Folding for matching, also where ASCII meets other text: a mark after an
// ASCII letter composes with it (or is dropped with the accents), and case
// folding that yields ASCII ("ß") or comes from it stays exact.
TEST(TextMatchingTest, FoldsAcrossAsciiAndOtherText) {
  struct Case {
    const char* text;
    bool ci, di;
    const char* folded;
  };
  const Case cases[] = {
      {"Crème BRÛLÉE at the Lighthouse", true, true, "creme brulee at the lighthouse"},
      {"CAFE\u0301 au lait", true, true, "cafe au lait"},
      {"CAFE\u0301 au lait", true, false, "caf\u00e9 au lait"},
      {"Cafe\u0301", false, true, "Cafe"},
      {"A\u030A and a\u030A", false, false, "A\u030A and a\u030A"},
      {"A\u030A and a\u030A", true, false, "\u00e5 and \u00e5"},
      {"x=\u0338y", false, true, "x=y"},
      {"x=\u0338y", true, false, "x\u2260y"},
      {"STRASSE Stra\u00dfe", true, false, "strasse strasse"},
      {"\u00c9t\u00e9 \uD55C\uAE00 ok", true, true, "ete \u1112\u1161\u11ab\u1100\u1173\u11af ok"},
      {"plain ASCII, Mixed Case!", true, true, "plain ascii, mixed case!"},
      {"", true, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foldForMatching(c.text, c.ci, c.di), c.folded) << c.text << " " << c.ci << c.di;
  }
}

// Ignoring diacritics, a text folds one code point at a time from tables:
// the same as ICU's folding of the whole text, for every code point of the
// first four planes and the fourteenth, among ASCII, marks before and after
// them, and other scripts, and alone at the text's end after a few ASCII
// letters (where its fold is copied to the byte, not a slot at a time);
// and bytes that are no UTF-8 fold as ICU has them.
TEST(TextMatchingTest, FoldingACodePointAtATimeAgreesWithFoldingTheWhole) {
  const auto utf8 = [](char32_t c) {
    icu::UnicodeString s(static_cast<UChar32>(c));
    std::string out;
    return s.toUTF8String(out);
  };
  const std::pair<char32_t, char32_t> ranges[] = {{0x80, 0x40000}, {0xE0000, 0xE1000}};
  for (const auto& [from, to] : ranges) {
    for (char32_t c = from; c < to; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::string text = std::string("Ab").substr(0, c % 3) + utf8(c);
      for (bool ci : {false, true}) {
        ASSERT_EQ(foldForMatching(text, ci, true), detail::foldWithIcu(text, ci, true))
            << "U+" << std::hex << static_cast<uint32_t>(c) << " at the end, ci " << ci;
      }
    }
    for (char32_t first = from; first < to; first += 64) {
      std::string text = "A\u0301";
      for (char32_t c = first; c < first + 64; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        text += utf8(c);
        if (c % 3 == 0) text += "\u0308x";
      }
      for (bool ci : {false, true}) {
        ASSERT_EQ(foldForMatching(text, ci, true), detail::foldWithIcu(text, ci, true))
            << "block from U+" << std::hex << static_cast<uint32_t>(first) << " ci " << ci;
      }
    }
  }
  for (const std::string bad : {"caf\xc3", "\xe2\x82 \u00e9", "\xed\xa0\x80\u00c9", "\xf4\x90\x80\x80", "\xc0\xaf" "A"}) {
    for (bool ci : {false, true}) EXPECT_EQ(foldForMatching(bad, ci, true), detail::foldWithIcu(bad, ci, true)) << bad;
  }
}

// The tables fold every code point of UTF-8 up to the edges of each form
// (a long note with one of them is not sent whole to ICU), and refuse the
// bytes just past those edges, which ICU replaces: overlong forms,
// surrogates, a four-byte form cut short, and leads no UTF-8 has. Alone,
// and between ASCII, where the fold is copied a slot at a time.
TEST(TextMatchingTest, TheTablesFoldUtf8ToTheEdgesOfEachFormAndRefuseWhatLiesPast) {
  const struct {
    const char* bytes;
    bool utf8;
  } cases[] = {
      {"\xdf\xbf", true},           // U+07FF
      {"\xe0\xa0\x80", true},       // U+0800
      {"\xe3\x80\x80", true},       // U+3000
      {"\xe4\x80\x80", true},       // U+4000
      {"\xe9\xbf\xbf", true},       // U+9FFF
      {"\xea\x80\x80", true},       // U+A000
      {"\xed\x9f\xbf", true},       // U+D7FF
      {"\xee\x80\x80", true},       // U+E000
      {"\xef\xbf\xbf", true},       // U+FFFF
      {"\xf0\x90\x80\x80", true},   // U+10000
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xe0\x9f\xbf", false},      // U+07FF in three bytes
      {"\xe0\x81\x81", false},      // "A" in three bytes
      {"\xed\xa0\x80", false},      // U+D800
      {"\xed\xbf\xbf", false},      // U+DFFF
      {"\xf4\x80\x80", false},      // U+100000 cut short
      {"\xf0\x9f\x98", false},      // U+1F600 cut short
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf8\x80\x80", false},      // a lead of five bytes
      {"\xff\xbf\xbf", false},      // a lead of none
  };
  for (const auto& c : cases) {
    for (const std::string text : {std::string(c.bytes), "Ab" + std::string(c.bytes) + "cdEf"}) {
      for (bool ci : {false, true}) {
        std::string out(detail::kMostFoldedBytesPerByte * text.size(), '\0');
        const size_t size = detail::foldIgnoringDiacritics(text, ci, out.data());
        const std::string icu = detail::foldWithIcu(text, ci, true);
        if (c.utf8) {
          ASSERT_NE(size, std::string_view::npos) << text << " ci " << ci;
          EXPECT_EQ(out.substr(0, size), icu) << text << " ci " << ci;
        } else {
          EXPECT_EQ(size, std::string_view::npos) << text << " ci " << ci;
        }
        EXPECT_EQ(foldForMatching(text, ci, true), icu) << text << " ci " << ci;
      }
    }
  }
}

// Searching in place agrees with searching the folded copy, for every
// combination of options, ASCII text or not.
TEST(TextMatchingTest, ContainsAgreesWithSearchingTheFoldedText) {
  const char* texts[] = {"Walked to the LIGHTHOUSE and back", "Walked to the lighthouse caf\u00e9", "Lighthouse",
                         "light house", "STRASSE", "cafe\u0301", ""};
  const char* needles[] = {"lighthouse", "LightHouse", "caf\u00e9", "cafe", "stra\u00dfe", "e", "\u0301", "house and"};
  for (const char* text : texts) {
    for (const char* needle : needles) {
      for (bool ci : {false, true}) {
        for (bool di : {false, true}) {
          const std::string folded = foldForMatching(needle, ci, di);
          const bool expected = !folded.empty() && foldForMatching(text, ci, di).find(folded) != std::string::npos;
          EXPECT_EQ(containsForMatching(text, folded, ci, di), expected) << text << " / " << needle << " " << ci << di;
        }
      }
    }
  }
}

// A needle of ASCII is looked for in a fold where each character of
// U+3000 to U+9FFF stands as one byte: for every one of them, between ASCII
// letters, alone and in runs, at a text's end and cut short, the search
// finds what searching ICU's fold of the whole text finds (the marks that
// fold to nothing join the letters around them; the others part them);
// so do bytes that are no UTF-8 within a run of them, and the Kelvin sign
// before one, which folds to ASCII.
TEST(TextMatchingTest, AnAsciiNeedleIsFoundAsInTheWholeFoldAmongChineseAndJapanese) {
  const auto utf8 = [](char32_t c) {
    icu::UnicodeString s(static_cast<UChar32>(c));
    std::string out;
    return s.toUTF8String(out);
  };
  const auto found = [](const std::string& text, const std::string& needle, bool ci) {
    return detail::foldWithIcu(text, ci, true).find(foldForMatching(needle, ci, true)) != std::string::npos;
  };
  for (char32_t c = 0x3000; c <= 0x9FFF; ++c) {
    const std::string one = utf8(c);
    for (const std::string& text : {"aB" + one + "Cd", "x" + one + one + "BC", one + "bc" + one}) {
      for (bool ci : {false, true}) {
        ASSERT_EQ(containsForMatching(text, foldForMatching("bc", ci, true), ci, true), found(text, "bc", ci))
            << "U+" << std::hex << static_cast<uint32_t>(c) << " in " << text << " ci " << ci;
      }
    }
  }
  const struct {
    std::string text;
    const char* needle;
  } cases[] = {
      {"\u304c\u3099LIGHT\u3099HOUSE\u6f22", "lighthouse"},
      {"LIGHT\u304cHOUSE", "lighthouse"},
      {"\u706f\u53f0 Lighthouse \u5b88", "lighthouse \u5b88"},
      {"\u706f\u53f0Lighthouse", "\u53f0light"},
      {"caf\u00e9\u3002\u30ab\u30d5\u30a7", "cafe"},
      {"ab\xe3\x81", "ab"},
      {"ab\xe3\x81" "cd", "bc"},
      {"ab\xe4\xb8\x41" "cd", "ab"},
      {"\xe3\x81\x8b" "ab", "ab"},
      {"\u304b\xe3" "abc", "ab"},
      {"\u212a" "B", "kb"},
      {"L\u304b\u304d", "l\u304b"},
      {"\u304b\u212a" "B", "kb"},
  };
  for (const auto& c : cases) {
    for (bool ci : {false, true}) {
      EXPECT_EQ(containsForMatching(c.text, foldForMatching(c.needle, ci, true), ci, true), found(c.text, c.needle, ci))
          << c.text << " / " << c.needle << " ci " << ci;
    }
  }
}

// Runs of kana and ideographs, passed over many at a time where they are
// whole, as long and as short as those passes and the bytes they leave
// over: a needle just after one is found, as it is after letters of other
// ranges put between, and a byte of one put out of place (by an ASCII
// letter, the needle's first) leaves a text that is no UTF-8 to ICU.
TEST(TextMatchingTest, ANeedleAfterARunOfKanaAndIdeographsIsFoundAndABrokenOneIsNoUtf8) {
  // The first and last leads of the range and some between, punctuation
  // and a mark that folds to nothing among them.
  const std::string wide[] = {"\u3000", "\u304b", "\u4e00", "\u5b57", "\u6f22", "\u7530",
                              "\u8a9e", "\u9fff", "\u3002", "\u3099", "\u9f8d"};
  const auto icuFinds = [](const std::string& text) {
    return detail::foldWithIcu(text, true, true).find("lx") != std::string::npos;
  };
  for (size_t length = 0; length <= 24; ++length) {
    std::string run;
    for (size_t k = 0; k < length; ++k) run += wide[(k * 7 + length) % std::size(wide)];
    for (const std::string& before : {std::string("a"), std::string(31, 'a')}) {
      const std::string whole = before + run + "Lx";
      EXPECT_EQ(detail::findAsciiNeedle(whole, "lx", true).found, detail::AsciiNeedleSearch::Yes) << length;
      EXPECT_TRUE(containsForMatching(whole, "lx", true, true)) << length;
      for (size_t at = 0; at < run.size(); ++at) {
        std::string broken = before + run + "Lx";
        broken[before.size() + at] = 'l';
        EXPECT_EQ(detail::findAsciiNeedle(broken, "lx", true).found, detail::AsciiNeedleSearch::NotFoldable)
            << length << " broken at " << at;
        EXPECT_EQ(containsForMatching(broken, "lx", true, true), icuFinds(broken)) << length << " broken at " << at;
        if (at % 3 != 0) continue;
        // Letters of other ranges, the two leads beside E3 to E9 among
        // them, and an ASCII letter, between two characters of the run.
        for (const char* other : {"\u00e9", "\u20ac", "\ua000", "\uac00", "\U0001f600", "l", "lq"}) {
          const std::string text = before + run.substr(0, at) + other + run.substr(at) + "Lx";
          EXPECT_EQ(detail::findAsciiNeedle(text, "lx", true).found, detail::AsciiNeedleSearch::Yes)
              << length << " " << other << " at " << at;
          EXPECT_TRUE(containsForMatching(text, "lx", true, true)) << length << " " << other << " at " << at;
          EXPECT_FALSE(containsForMatching(before + run.substr(0, at) + other + run.substr(at), "lx", true, true))
              << length << " " << other << " at " << at;
        }
        // The Kelvin sign, whose lead is the one below the range, folds to
        // ASCII: a match begins there.
        std::string kana;
        for (size_t k = 0; k < length; ++k) kana += "\u304b";
        const std::string kelvin = before + kana.substr(0, at) + "\u212aX" + kana.substr(at);
        EXPECT_EQ(detail::findAsciiNeedle(kelvin, "kx", true).found, detail::AsciiNeedleSearch::Yes)
            << length << " at " << at;
      }
      // Cut short before the needle.
      if (!run.empty()) {
        for (size_t cut : {1u, 2u}) {
          const std::string text = before + run.substr(0, run.size() - cut) + "Lx";
          EXPECT_EQ(detail::findAsciiNeedle(text, "lx", true).found, detail::AsciiNeedleSearch::NotFoldable) << length;
          EXPECT_EQ(containsForMatching(text, "lx", true, true), icuFinds(text)) << length;
        }
      }
    }
  }
}

// A long text is searched a piece of 64 KiB at a time: a word that
// straddles a cut between pieces, written in accents and kana, is found at
// every place around the cut, and one broken by a character is not.
TEST(TextMatchingTest, FindsAWordAcrossTheCutsOfALongText) {
  const std::string filler = "\u00e9t\u00e9 \u304c\u6f22 ";  // 2 + 1 + 2 + 1 + 3 + 3 + 1 bytes
  std::string base;
  while (base.size() < (64u << 10) - 40) base += filler;
  for (size_t extra = 0; extra < 60; ++extra) {
    std::string text = base + std::string(extra, 'x') + " CAF\u00c9 \u304c\u304e ";
    EXPECT_TRUE(containsForMatching(text, foldForMatching("cafe \u304b\u304d", true, true), true, true)) << extra;
    EXPECT_FALSE(containsForMatching(text, foldForMatching("cafe \u304b\u304f", true, true), true, true)) << extra;
  }
}

// ASCII is lowered eight bytes at a time: every ASCII byte, at every place
// in a word and in the bytes after the last whole one, folds as itself
// lowered, and a byte that is not ASCII anywhere sends the text to ICU.
TEST(TextMatchingTest, LowersEveryAsciiByteWhereverItLies) {
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  for (size_t shift = 0; shift < 8; ++shift) {
    const std::string text = std::string(shift, '.') + ascii + std::string(7 - shift, 'Q');
    std::string lowered = text;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(foldForMatching(text, true, false), lowered) << shift;
    EXPECT_EQ(foldForMatching(text, false, false), text) << shift;
  }
  const std::string filler = "The quick brown fox jumps over the lazy dog. ";
  for (size_t at = 0; at <= filler.size(); ++at) {
    std::string text = filler;
    text.insert(at, "LightHouse");
    EXPECT_TRUE(containsForMatching(text, "lighthouse", true, true)) << at;
    EXPECT_FALSE(containsForMatching(text, "lighthouse", false, true)) << at;
    EXPECT_TRUE(containsForMatching(text, "LightHouse", false, false)) << at;
  }
  // Other text anywhere around, or inside, the word at 20: "\u20ac" (three
  // bytes, folding to itself) or "\u00c9" (two, folding to "e" or "\u00e9").
  std::string text = filler;
  text.insert(20, "LightHouse");
  for (size_t at = 0; at <= text.size(); ++at) {
    std::string euro = text;
    euro.insert(at, "\u20ac");
    EXPECT_EQ(containsForMatching(euro, "lighthouse", true, true), at <= 20 || at >= 30) << at;
    std::string accented = text;
    accented.insert(at, "\u00c9");
    EXPECT_EQ(containsForMatching(accented, "elighthouse", true, true), at == 20) << at;
    EXPECT_EQ(containsForMatching(accented, "\u00e9lighthouse", true, false), at == 20) << at;
  }
}

// A needle of ASCII is looked for in the text itself, not in its fold: it
// finds what searching ICU's fold of the whole text finds, in texts made at
// random of pieces that fold in every way that matters (ASCII of both
// cases; letters that fold to ASCII, to several letters, or to nothing;
// kana, ideographs; bytes that are no UTF-8) and at their every cut.
TEST(TextMatchingTest, AnAsciiNeedleLookedForInPlaceFindsWhatTheWholeFoldHolds) {
  const std::string pieces[] = {"l", "L", "i", "I", "gh", "T", "house", " ", "s", "S", "\u00c9", "e\u0301",
                                "\u212a", "\ufb02", "\u00df", "\u0130", "\u1e37", "\u3099", "\u304c", "\u6f22",
                                "\uff4c", "\u20ac", "\xe3\x81", "\xff", "k"};
  const char* needles[] = {"lighthouse", "fl", "li", "ss", "k", "ighthouse", "e", "house s", "lk", "\u00e9"};
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
    for (const char* needle : needles) {
      for (bool ci : {false, true}) {
        const std::string folded = foldForMatching(needle, ci, true);
        const bool expected = detail::foldWithIcu(text, ci, true).find(folded) != std::string::npos;
        ASSERT_EQ(containsForMatching(text, folded, ci, true), expected) << text << " / " << needle << " ci " << ci;
      }
    }
  }
}

// A text that begins the needle at every byte without holding it is
// compared only so far, then folded and searched from there: what lies
// past that point is still found, in place or not.
TEST(TextMatchingTest, ATextThatKeepsBeginningTheNeedleIsFoldedFromWhereComparingStopped) {
  const std::string many(5000, 'a');
  const struct {
    std::string text;
    bool found;
  } cases[] = {
      {many, false},
      {many + "aaab", true},
      {many + "AA\u00c1B", true},
      {many + "aa\u3099ab", true},
      {"aaaab" + many, true},
      {many + "\xff" "aaaab", true},
      {many + "\xff" "aaab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsForMatching(c.text, "aaaab", true, true), c.found) << c.text.substr(many.size() - 2);
  }
  EXPECT_EQ(detail::findAsciiNeedle(many, "aaaab", true).found, detail::AsciiNeedleSearch::LeftAt);
  EXPECT_EQ(detail::findAsciiNeedle(std::string(200, 'a'), "aaaab", true).found, detail::AsciiNeedleSearch::No);
}

// Comparing may cost twice the bytes looked at and 1024 more before the
// search hands over: "aab" in a run of "a" costs three compares at each
// byte, so the search stops at the first byte past 1024 with three times
// as many compares as bytes before it beyond the text that costs nothing.
// What cannot begin the needle costs nothing (text of other letters, a
// first letter not followed by the second, the other case of a letter
// where case matters); nor does a needle that compares two bytes a place.
TEST(TextMatchingTest, ComparingHandsOverOnceItCostsTwiceTheBytesLookedAtAndAThousandMore) {
  const std::string nul(1, '\0');
  const struct {
    std::string free;  // costs no compare of "aab"
    bool ci;
  } prefixes[] = {
      {"", false},
      {"", true},
      {[] {
         std::string s;
         for (int k = 0; k < 100; ++k) s += "\u20ac";
         return s;
       }(),
       true},
      {[] {
         std::string s;
         for (int k = 0; k < 100; ++k) s += "aA";
         return s;
       }(),
       false},
      {[] {
         std::string s;
         for (int k = 0; k < 40; ++k) s += "abababab\u00e9";
         return s;
       }(),
       true},
  };
  for (const auto& p : prefixes) {
    const std::string text = p.free + std::string(4000, 'a');
    size_t at = p.free.size();
    while (3 * (at - p.free.size()) <= 2 * at + 1024) ++at;
    const auto search = detail::findAsciiNeedle(text, "aab", p.ci);
    EXPECT_EQ(search.found, detail::AsciiNeedleSearch::LeftAt) << p.free.size() << " ci " << p.ci;
    EXPECT_EQ(search.at, at) << p.free.size() << " ci " << p.ci;
  }
  EXPECT_EQ(detail::findAsciiNeedle(std::string(5000, 'a'), "ab", true).found, detail::AsciiNeedleSearch::No);
  EXPECT_EQ(detail::findAsciiNeedle(std::string(5000, '\0'), nul + "b", false).found, detail::AsciiNeedleSearch::No);
  // A needle that begins with NUL costs what any other does.
  const auto nuls = detail::findAsciiNeedle(std::string(5000, '\0'), nul + nul + "b", false);
  EXPECT_EQ(nuls.found, detail::AsciiNeedleSearch::LeftAt);
  EXPECT_EQ(nuls.at, 1025u);
}

// Where comparing hands over, the needle's first letter stands: text
// that cannot begin it (a letter whose fold goes on with the needle, a
// mark that folds to nothing, the other case where case matters) is passed
// over without asking, however much the match before it compared.
TEST(TextMatchingTest, ComparingHandsOverOnlyWhereTheNeedleMayBegin) {
  const struct {
    const char* block;
    const char* folded;  // the block folded
    bool ci;
  } cases[] = {
      {"a\u00e9\u00e9", "aee", true}, {"a\u3099b", "ab", true}, {"a\u07ebb", "ab", false},
      {"aAA", "aAA", false},          {"a\u00df", "ass", true},
  };
  for (const auto& c : cases) {
    std::string needle;
    for (int k = 0; k < 8; ++k) needle += c.folded;
    needle += "x";
    size_t handedOver = 0;
    std::string text;
    for (int blocks = 1; blocks <= 700; ++blocks) {
      text += c.block;
      const auto search = detail::findAsciiNeedle(text, needle, c.ci);
      if (search.found == detail::AsciiNeedleSearch::No) continue;
      ASSERT_EQ(search.found, detail::AsciiNeedleSearch::LeftAt) << c.block << " " << blocks;
      ASSERT_EQ(text[search.at], 'a') << c.block << " " << blocks << " at " << search.at;
      ++handedOver;
    }
    EXPECT_GT(handedOver, 0u) << c.block;
  }
}

// Each letter of two bytes is looked at once for what it is to a needle's
// first letter, then known by its code point: for every one of U+0080 to
// U+07FF, between ASCII letters, before and after the needle's first letter
// and again later in the same text, the search finds what searching ICU's
// fold of the whole text finds, with the thread's buffers of searches of
// other kinds in use before and after.
TEST(TextMatchingTest, AnAsciiNeedleIsFoundAsInTheWholeFoldAmongEveryLetterOfTwoBytes) {
  const std::string other = std::string(5000, 'a') + "Caf\u00e9 LIGHTHOUSE \u304b";
  const auto otherSearches = [&] {
    EXPECT_TRUE(containsForMatching(other, foldForMatching("caf\u00e9", true, false), true, false));
    EXPECT_TRUE(containsForMatching(other, foldForMatching("\u304b", true, true), true, true));
    EXPECT_TRUE(containsForMatching(std::string(2000, 'A'), "aaaa", true, false));
  };
  otherSearches();
  const auto utf8 = [](char32_t c) {
    icu::UnicodeString s(static_cast<UChar32>(c));
    std::string out;
    return s.toUTF8String(out);
  };
  for (const char* needle : {"ss", "e", "ae", "ka"}) {
    for (bool ci : {false, true}) {
      const std::string folded = foldForMatching(needle, ci, true);
      for (char32_t c = 0x80; c < 0x800; ++c) {
        const std::string one = utf8(c);
        for (const std::string& text : {"x" + one + "sS", one + "a" + one + "e" + one, "k" + one + "A" + one}) {
          const bool expected = detail::foldWithIcu(text, ci, true).find(folded) != std::string::npos;
          const auto search = detail::findAsciiNeedle(text, folded, ci);
          ASSERT_EQ(search.found, expected ? detail::AsciiNeedleSearch::Yes : detail::AsciiNeedleSearch::No)
              << "U+" << std::hex << static_cast<uint32_t>(c) << " in " << text << " / " << needle << " ci " << ci;
        }
      }
    }
  }
  otherSearches();
}

// A letter of two bytes that cannot begin the needle costs nothing where
// it ends the text too: a search whose compares pass the budget just
// before it (each "s" costs three compares of "ssx", the "\u00df" folding
// to "ss" five) ends there without a match, while one that may begin it
// ("\u015b" folds to "s") is where comparing hands over.
TEST(TextMatchingTest, ALastLetterThatCannotBeginTheNeedleIsPassedOverAtTheBudgetsEdge) {
  const std::string before = std::string(1024, 's') + "\u00df";
  const auto passed = detail::findAsciiNeedle(before + "\u00e9", "ssx", true);
  EXPECT_EQ(passed.found, detail::AsciiNeedleSearch::No);
  const auto handedOver = detail::findAsciiNeedle(before + "\u015b", "ssx", true);
  EXPECT_EQ(handedOver.found, detail::AsciiNeedleSearch::LeftAt);
  EXPECT_EQ(handedOver.at, before.size());
  EXPECT_FALSE(containsForMatching(before + "\u00e9", "ssx", true, true));
  EXPECT_FALSE(containsForMatching(before + "\u015b", "ssx", true, true));
}

// A first letter that the needle's second does not follow cannot begin a
// match: the passes over many bytes at a time go on past it wherever they
// end, and only the last sixteen bytes of a text are looked at one by one.
// After 1,026 "a" searched for "aab" (three compares at each place but the
// last) the compares stand exactly at the budget of the last "a", so a look
// there hands over: with sixteen bytes or more after it ("c", then others),
// none is taken, however the passes of thirty-two and sixteen bytes fall.
TEST(TextMatchingTest, AFirstLetterThatCannotBeginTheNeedleIsPassedOverWhereverThePassesEnd) {
  const struct {
    char letter;
    bool ci;
  } runs[] = {{'a', false}, {'a', true}, {'A', true}};
  std::string filler;  // no "a" in either case
  while (filler.size() < 70) filler += "The quick brown fox jumps over the old dog; 0123456789 ";
  for (const auto& r : runs) {
    const std::string run(1026, r.letter);
    for (size_t after = 0; after <= 70; ++after) {
      const std::string text = run + "c" + filler.substr(0, after);
      const auto search = detail::findAsciiNeedle(text, "aab", r.ci);
      if (after >= 15) {
        EXPECT_EQ(search.found, detail::AsciiNeedleSearch::No) << after << " ci " << r.ci << " at " << search.at;
      } else {
        EXPECT_EQ(search.found, detail::AsciiNeedleSearch::LeftAt) << after << " ci " << r.ci;
        EXPECT_EQ(search.at, 1025u) << after << " ci " << r.ci;
      }
      EXPECT_FALSE(containsForMatching(text, "aab", r.ci, true)) << after << " ci " << r.ci;
      EXPECT_TRUE(containsForMatching(text + "AaB", "aab", true, true)) << after;
    }
  }
}

// A character of U+3000 to U+9FFF parts a needle at every ASCII byte it
// may go on with, NUL too.
TEST(TextMatchingTest, KanaAndIdeographsMatchNoAsciiByteOfTheNeedle) {
  const std::string nul(1, '\0');
  for (const std::string one : {"\u304b", "\u6f22", "\u3000"}) {
    for (const std::string& needle : {"l" + nul, "l" + nul + "x", std::string("lx"), nul}) {
      for (const std::string& text : {"l" + one, "l" + one + "x", one}) {
        for (bool ci : {false, true}) {
          EXPECT_EQ(detail::findAsciiNeedle(text, needle, ci).found, detail::AsciiNeedleSearch::No)
              << text << " ci " << ci << " needle of " << needle.size();
          EXPECT_FALSE(containsForMatching(text, needle, ci, true)) << text << " ci " << ci;
        }
      }
    }
  }
}

// Only text that is no UTF-8 is handed to ICU: letters of two bytes and
// others are looked at in place, while a byte that begins or continues a
// sequence where none can stand, or a sequence cut or broken, is not
// passed over (ICU makes each a replacement character, and the letters
// around it are still found).
TEST(TextMatchingTest, AnAsciiNeedleHandsToIcuOnlyTextThatIsNoUtf8) {
  const struct {
    std::string text;
    const char* needle;
    detail::AsciiNeedleSearch::Found found;
  } cases[] = {
      {"caf\u00e9 \u00e0 Paris, \u00c9t\u00e9", "x", detail::AsciiNeedleSearch::No},
      {"\u20ac 5, \u00a3 4", "x", detail::AsciiNeedleSearch::No},
      {"\u00ab\u00e9\u00bb", "e", detail::AsciiNeedleSearch::Yes},
      {"\u00ab\u00e9\u00bb", "x", detail::AsciiNeedleSearch::No},
      {"x\x80y", "a", detail::AsciiNeedleSearch::NotFoldable},
      {"x\xc3" "ay", "a", detail::AsciiNeedleSearch::NotFoldable},
      {"x\xc3" "ay", "b", detail::AsciiNeedleSearch::NotFoldable},
      {"x\xe3" "a\x81y", "a", detail::AsciiNeedleSearch::NotFoldable},
      {"x\xe3\x81" "a\x81y", "a", detail::AsciiNeedleSearch::NotFoldable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::findAsciiNeedle(c.text, c.needle, true).found, c.found) << c.text << " / " << c.needle;
    const bool expected = detail::foldWithIcu(c.text, true, true).find(c.needle) != std::string::npos;
    EXPECT_EQ(containsForMatching(c.text, c.needle, true, true), expected) << c.text << " / " << c.needle;
  }
}

// Ignoring case, a match is found whatever case its first two letters
// have, for the letters at both ends of the alphabet and for the signs
// beside them (which have no other case), in the pass over sixteen bytes
// at a time and in the bytes after it.
TEST(TextMatchingTest, AMatchBeginsWithEitherCaseOfItsFirstTwoLetters) {
  for (const char* pair : {"ab", "zy", "AZ", "ZA", "@[", "`{", "ma"}) {
    std::string needle = foldForMatching(pair, true, true);
    needle += "q";
    std::string written = pair;
    written += "Q";
    for (size_t before : {0u, 5u, 40u}) {
      for (size_t after : {0u, 3u, 30u}) {
        const std::string text = std::string(before, '.') + written + std::string(after, '.');
        EXPECT_TRUE(containsForMatching(text, needle, true, true)) << text << " / " << needle;
      }
    }
  }
}

// A text is read within its own bytes, also where they end at the end of
// the memory that can be read (a view of a longer text, or a value of the
// store, need not end in a terminator).
TEST(TextMatchingTest, ATextIsReadOnlyWithinItsBytes) {
  const long page = sysconf(_SC_PAGESIZE);
  void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
  char* const end = static_cast<char*>(pages) + page;
  const std::string texts[] = {"the lighthouse", "LIGHTHOUSE keeper l", "\u304b\u304d\xe3\x81", "caf\u00e9 L", "ll", "l", "",
                               "l caf\u00e9", "l \u304b\u304d", "l caf\xc3", "l\u304b",
                               // Long enough for the passes of sixteen and thirty-two bytes.
                               "keeper of the old stone tower by the sea, who kept its lamp lit every night, l",
                               // And for the passes over kana and ideographs, five and ten at a time,
                               // to the text's end and to a character cut short there.
                               "l\u706f\u53f0\u5b88\u306f\u591c\u660e\u3051\u306b\u5d16\u6cbf\u3044\u3092",
                               "l\u706f\u53f0\u5b88\u306f\u591c\u660e\u3051\u306b\u5d16\u6cbf\xe3"};
  for (const std::string& text : texts) {
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      std::memcpy(end - cut, text.data() + text.size() - cut, cut);
      const std::string_view tail(end - cut, cut);
      for (const char* needle : {"lighthouse", "l", "ll", "le"}) {
        const bool expected = detail::foldWithIcu(std::string(tail), true, true).find(needle) != std::string::npos;
        EXPECT_EQ(containsForMatching(tail, needle, true, true), expected) << tail << " / " << needle;
      }
    }
  }
  // So is a needle.
  for (const char* needle : {"l", "ll", "lighthouse"}) {
    const size_t size = std::strlen(needle);
    std::memcpy(end - size, needle, size);
    for (const char* text : {"the lighthouse keeper", "caf\u00e9", "l"}) {
      const bool expected = detail::foldWithIcu(text, true, true).find(needle) != std::string::npos;
      EXPECT_EQ(containsForMatching(text, std::string_view(end - size, size), true, true), expected) << text << " / " << needle;
    }
  }
  munmap(pages, 2 * page);
}

TEST_F(PredicateTest, UnknownKeysAreProgrammingErrors) {
  Stack s(makeModel(), path);
  FetchRequest request("Note");
  request.setPredicate(Predicate::compare("nope", Op::EqualTo, ns::Value(1)));
  EXPECT_THROW(s.context->executeFetchRequest(request, nullptr), ns::Exception);
  request.setPredicate(nullptr);
  request.setSortDescriptors({SortDescriptor("folder.nope", true)});
  EXPECT_THROW(s.context->executeFetchRequest(request, nullptr), ns::Exception);
}

TEST_F(PredicateTest, FormatReadsLikeThePredicate) {
  auto p = Predicate::andPredicate(
      {Predicate::compare("displayOrder", Op::GreaterThanOrEqualTo, ns::Value(0)),
       Predicate::orPredicate({Predicate::compare("string", Op::EqualTo, ns::Value()),
                               Predicate::contains("string", "x", Predicate::CaseInsensitive | Predicate::DiacriticInsensitive)})});
  EXPECT_EQ(p->predicateFormat(), "displayOrder >= 0 AND (string == nil OR string CONTAINS[cd] \"x\")");
}

}  // namespace
}  // namespace cd::testing
