#include "Platform/Foundation/DataDetector.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "Platform/Foundation/RegularExpression.h"
#include "Platform/Foundation/StringUtf16.h"

namespace ns {

namespace {

// A link is the leftmost match of one expression, case-insensitive, of
// three kinds (at one place, the first kind that matches):
//   a web address: (?:https?|ftp)://[^\s<>"]+ | www\.[^\s<>"]+
//   a mail address: [A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}
//   a host with a common top-level domain and an optional path:
//     \b[A-Za-z0-9][A-Za-z0-9-]*(?:\.[A-Za-z0-9-]+)*\.(?:com|...)\b(?:/[^\s<>"]*)?
// then anything up to white space, less trailing punctuation that ends the
// sentence around it. Searched as one expression, every place of a long
// word starts the mail address's run of letters again, so a word of n
// letters costs n² steps; LinkFinder finds the same matches in steps
// linear in the text.
constexpr const char16_t* kWebStart = uR"((?:https?|ftp)://[^\s<>"]|www\.[^\s<>"])";
constexpr const char16_t* kWeb = uR"((?:https?|ftp)://[^\s<>"]+|www\.[^\s<>"]+)";
constexpr const char16_t* kMailRun = uR"([A-Za-z0-9._%+-]++)";
constexpr const char16_t* kMail = uR"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})";
constexpr const char16_t* kHostRun = uR"(\b[A-Za-z0-9][A-Za-z0-9-]*+(?:\.[A-Za-z0-9-]++)*+)";
constexpr const char16_t* kHost =
    uR"(\b[A-Za-z0-9][A-Za-z0-9-]*(?:\.[A-Za-z0-9-]+)*\.(?:com|org|net|edu|gov|io|info|de|uk|fr|ch|eu)\b(?:/[^\s<>"]*)?)";

// A phone number: seven or more digits, with an optional "+" before them and
// single separators between them, not part of a longer word.
constexpr const char* kPhonePattern = R"((?<![\w+.])\+?\(?\d[\d ().-]*\d(?!\w))";

const RegularExpression& phoneExpression() {
  static const auto phone = RegularExpression::make(kPhonePattern);
  return *phone;
}

// Compiled once; a compiled pattern makes matchers on any thread.
struct LinkPatterns {
  std::unique_ptr<icu::RegexPattern> webStart, web, mailRun, mail, hostRun, host;
};

const LinkPatterns& linkPatterns() {
  static const LinkPatterns patterns = [] {
    auto compile = [](const char16_t* pattern) {
      UParseError parseError;
      UErrorCode status = U_ZERO_ERROR;
      return std::unique_ptr<icu::RegexPattern>(
          icu::RegexPattern::compile(icu::UnicodeString(pattern), UREGEX_CASE_INSENSITIVE, parseError, status));
    };
    return LinkPatterns{compile(kWebStart), compile(kWeb), compile(kMailRun),
                        compile(kMail), compile(kHostRun), compile(kHost)};
  }();
  return patterns;
}

// Finds the links of one text in order, each kind searched on its own and
// only where it can start:
// - a web address starts at its scheme or "www."; it is matched in whole
//   only where it is the link found.
// - a mail address matches at a place exactly when the run of its
//   characters from there ends at "@" and the domain after it matches; so
//   every place of one run matches or none does, and only the first place
//   of each run that ends at "@" is tried.
// - a host is tried at the first place of each stretch of labels and dots;
//   it matches there when a known domain follows one of the stretch's
//   dots, and then so it would from any later place in the stretch before
//   that dot. So where it fails, the rest of the stretch fails too and is
//   passed over.
// Each kind remembers where it matches next, which holds until a link
// found ends past it. Every character is so looked at a few times at most.
// The matchers see the whole text (transparent bounds), so \b and the
// classes judge each place as the one expression does.
class LinkFinder {
 public:
  explicit LinkFinder(std::u16string_view text)
      : text_(text), input_(false, text.data(), static_cast<int32_t>(text.size())) {
    const LinkPatterns& patterns = linkPatterns();
    for (auto [matcher, pattern] : {std::pair{&webStart_, &patterns.webStart}, {&web_, &patterns.web},
                                    {&mailRun_, &patterns.mailRun}, {&mail_, &patterns.mail},
                                    {&hostRun_, &patterns.hostRun}, {&host_, &patterns.host}}) {
      UErrorCode status = U_ZERO_ERROR;
      if (*pattern) matcher->reset((*pattern)->matcher(input_, status));
      if (U_FAILURE(status) || !*matcher) {
        matcher->reset();
        failed_ = true;
        continue;
      }
      (*matcher)->useTransparentBounds(true);
      (*matcher)->useAnchoringBounds(false);
    }
  }

  // The next link at or after `from` (which never goes back), or none.
  std::optional<Range> next(size_t from) {
    if (failed_) return std::nullopt;
    const Found& web = nextWeb(from);
    const Found& mail = nextMail(from);
    const Found& host = nextHost(from);
    size_t start = std::min({web.start, mail.start, host.start});
    if (start == kNowhere) return std::nullopt;
    size_t end = web.start == start ? matchEnd(*web_, start).value_or(start + 1)
                 : mail.start == start ? mail.end
                                       : host.end;
    return Range{start, std::max(end, start + 1) - start};
  }

 private:
  static constexpr size_t kNowhere = SIZE_MAX;
  // Where one kind matches next, as found from `from`: it stays the next
  // one from any later place up to its start.
  struct Found {
    size_t from = 0, start = 0, end = 0;
    bool known = false;
  };
  static bool stillNext(const Found& found, size_t from) {
    return found.known && found.from <= from && (found.start == kNowhere || found.start >= from);
  }
  Found& remember(Found& found, size_t from, size_t start, size_t end = 0) {
    found = Found{from, start, end, true};
    return found;
  }

  // Makes `m` search from `at` to the end of the text.
  bool searchFrom(icu::RegexMatcher& m, size_t at) {
    UErrorCode status = U_ZERO_ERROR;
    m.region(static_cast<int64_t>(at), static_cast<int64_t>(text_.size()), status);
    return U_SUCCESS(status);
  }
  bool find(icu::RegexMatcher& m, size_t* start, size_t* end) {
    UErrorCode status = U_ZERO_ERROR;
    if (!m.find(status) || U_FAILURE(status)) return false;
    *start = static_cast<size_t>(m.start64(status));
    *end = static_cast<size_t>(m.end64(status));
    return U_SUCCESS(status);
  }
  // The end of `m`'s match starting exactly at `at`, if there is one.
  std::optional<size_t> matchEnd(icu::RegexMatcher& m, size_t at) {
    UErrorCode status = U_ZERO_ERROR;
    if (!searchFrom(m, at) || !m.lookingAt(status) || U_FAILURE(status)) return std::nullopt;
    size_t end = static_cast<size_t>(m.end64(status));
    return U_SUCCESS(status) ? std::optional<size_t>(end) : std::nullopt;
  }

  const Found& nextWeb(size_t from) {
    if (stillNext(webNext_, from)) return webNext_;
    size_t start, end;
    if (searchFrom(*webStart_, from) && find(*webStart_, &start, &end)) return remember(webNext_, from, start);
    return remember(webNext_, from, kNowhere);
  }

  const Found& nextMail(size_t from) {
    if (stillNext(mailNext_, from)) return mailNext_;
    size_t start, end;
    if (!searchFrom(*mailRun_, from)) return remember(mailNext_, from, kNowhere);
    while (find(*mailRun_, &start, &end)) {
      if (end >= text_.size() || text_[end] != u'@') continue;
      if (auto matched = matchEnd(*mail_, start)) return remember(mailNext_, from, start, *matched);
    }
    return remember(mailNext_, from, kNowhere);
  }

  const Found& nextHost(size_t from) {
    if (stillNext(hostNext_, from)) return hostNext_;
    size_t start, end;
    if (!searchFrom(*hostRun_, from)) return remember(hostNext_, from, kNowhere);
    while (find(*hostRun_, &start, &end)) {
      // The search goes on after the stretch.
      if (std::find(text_.begin() + start, text_.begin() + end, u'.') == text_.begin() + end) continue;
      if (auto matched = matchEnd(*host_, start)) return remember(hostNext_, from, start, *matched);
    }
    return remember(hostNext_, from, kNowhere);
  }

  std::u16string_view text_;
  icu::UnicodeString input_;  // the matchers read it: it outlives them
  std::unique_ptr<icu::RegexMatcher> webStart_, web_, mailRun_, mail_, hostRun_, host_;
  Found webNext_, mailNext_, hostNext_;
  bool failed_ = false;
};

bool isTrailingPunctuation(char16_t c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')' || c == '\'';
}

size_t digitCount(std::u16string_view text, Range range) {
  return static_cast<size_t>(std::count_if(text.begin() + range.location, text.begin() + range.location + range.length,
                                           [](char16_t c) { return c >= '0' && c <= '9'; }));
}

}  // namespace

std::vector<TextCheckingResult> DataDetector::matches(std::u16string_view text) const {
  std::vector<TextCheckingResult> links;
  if (types_ & kTextCheckingTypeLink) {
    LinkFinder finder(text);
    for (size_t from = 0;;) {
      std::optional<Range> m = finder.next(from);
      if (!m) break;
      from = m->end();
      Range r = *m;
      while (r.length > 0 && isTrailingPunctuation(text[r.location + r.length - 1])) --r.length;
      if (r.length > 0) links.push_back({kTextCheckingTypeLink, r});
    }
  }
  std::vector<TextCheckingResult> phones;
  if (types_ & kTextCheckingTypePhoneNumber) {
    // Both come in text order, so the links a number might fall in are
    // passed once.
    auto link = links.begin();
    for (const auto& m : phoneExpression().matches(text)) {
      Range r = m.range();
      size_t digits = digitCount(text, r);
      if (digits < 7 || digits > 15) continue;
      while (link != links.end() && link->range.end() <= r.location) ++link;
      bool inLink = link != links.end() && link->range.location < r.end();
      if (!inLink) phones.push_back({kTextCheckingTypePhoneNumber, r});
    }
  }
  std::vector<TextCheckingResult> out;
  out.reserve(links.size() + phones.size());
  std::merge(links.begin(), links.end(), phones.begin(), phones.end(), std::back_inserter(out),
             [](const TextCheckingResult& a, const TextCheckingResult& b) { return a.range.location < b.range.location; });
  return out;
}

std::vector<TextCheckingResult> DataDetector::matches(std::string_view utf8) const {
  std::u16string text = toUtf16(utf8);
  return matches(std::u16string_view(text));
}

}  // namespace ns
