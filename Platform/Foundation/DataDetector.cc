#include "Platform/Foundation/DataDetector.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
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
// sentence around it. Searched as that one expression, every place of a
// long word starts the mail address's run of letters again, so a word of n
// letters costs n² steps; and the engine keeps a step for every label of a
// host and every letter of a domain, so that a long one ran out of room
// and lost the links from there on. LinkFinder finds the same links in
// steps linear in the text, with expressions that loop over one class of
// characters only.
constexpr const char16_t* kWebStart = uR"((?:https?|ftp)://[^\s<>"]|www\.[^\s<>"])";
constexpr const char16_t* kWeb = uR"((?:https?|ftp)://[^\s<>"]+|www\.[^\s<>"]+)";
constexpr const char16_t* kMailRun = uR"([A-Za-z0-9._%+-]+)";
constexpr const char16_t* kDomain = uR"([A-Za-z0-9.-]+)";
constexpr const char16_t* kDomainDot = uR"(\.[A-Za-z]{2})";
constexpr const char16_t* kLetters = uR"([A-Za-z]+)";
constexpr const char16_t* kHostStart = uR"(\b[A-Za-z0-9])";
constexpr const char16_t* kLabel = uR"([A-Za-z0-9-]+)";
constexpr const char16_t* kTopLevel = uR"(\.(?:com|org|net|edu|gov|io|info|de|uk|fr|ch|eu)\b)";
constexpr const char16_t* kPath = uR"(/[^\s<>"]*)";

enum Piece { WebStart, Web, MailRun, Domain, DomainDot, Letters, HostStart, Label, TopLevel, Path, kPieces };

// A phone number: seven or more digits, with an optional "+" before them and
// single separators between them, not part of a longer word.
constexpr const char* kPhonePattern = R"((?<![\w+.])\+?\(?\d[\d ().-]*\d(?!\w))";

const RegularExpression& phoneExpression() {
  static const auto phone = RegularExpression::make(kPhonePattern);
  return *phone;
}

// Compiled once; a compiled pattern makes matchers on any thread.
const std::array<std::unique_ptr<icu::RegexPattern>, kPieces>& linkPieces() {
  static const auto pieces = [] {
    std::array<std::unique_ptr<icu::RegexPattern>, kPieces> compiled;
    const char16_t* sources[kPieces] = {kWebStart, kWeb,      kMailRun, kDomain,   kDomainDot,
                                        kLetters,  kHostStart, kLabel,  kTopLevel, kPath};
    for (size_t i = 0; i < kPieces; ++i) {
      UParseError parseError;
      UErrorCode status = U_ZERO_ERROR;
      compiled[i].reset(icu::RegexPattern::compile(icu::UnicodeString(sources[i]), UREGEX_CASE_INSENSITIVE,
                                                   parseError, status));
      if (U_FAILURE(status)) compiled[i].reset();
    }
    return compiled;
  }();
  return pieces;
}

// Finds the links of one text in order, each kind searched on its own and
// only where it can start:
// - a web address starts at its scheme or "www."; it is matched in whole
//   only where it is the link found.
// - a mail address matches at a place exactly when the run of its
//   characters from there ends at "@" and the domain after that has a dot
//   with two letters after it (the last such dot ends the match, after its
//   letters); so every place of one run matches or none does, and only the
//   first place of each run that ends at "@" is tried.
// - a host is tried at the first place of each stretch of labels joined by
//   single dots: it matches there when a known domain (ending a word)
//   follows one of the stretch's dots, up to the last such domain; and so
//   it would from any later place in the stretch before that dot. Where it
//   fails, the rest of the stretch fails too and is passed over.
// Each kind remembers where it matches next, which holds until a link
// found ends past it. Every character is so looked at a few times at most.
// The matchers see the whole text (transparent bounds), so \b and the
// classes judge each place as the one expression does.
class LinkFinder {
 public:
  explicit LinkFinder(std::u16string_view text)
      : text_(text), input_(false, text.data(), static_cast<int32_t>(text.size())) {
    const auto& pieces = linkPieces();
    for (size_t i = 0; i < kPieces; ++i) {
      UErrorCode status = U_ZERO_ERROR;
      if (pieces[i]) matchers_[i].reset(pieces[i]->matcher(input_, status));
      if (U_FAILURE(status) || !matchers_[i]) {
        failed_ = true;
        return;
      }
      matchers_[i]->useTransparentBounds(true);
      matchers_[i]->useAnchoringBounds(false);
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
    size_t end = web.start == start ? matchEnd(Web, start).value_or(start + 1)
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
  static const Found& remember(Found& found, size_t from, size_t start, size_t end = 0) {
    found = Found{from, start, end, true};
    return found;
  }

  // Makes `piece` search from `at` up to `limit` (the text's end by default).
  bool searchFrom(Piece piece, size_t at, size_t limit = kNowhere) {
    limit = std::min(limit, text_.size());
    if (at > limit) return false;
    UErrorCode status = U_ZERO_ERROR;
    matchers_[piece]->region(static_cast<int64_t>(at), static_cast<int64_t>(limit), status);
    return U_SUCCESS(status);
  }
  // The next match of `piece` in its search.
  bool find(Piece piece, size_t* start, size_t* end) {
    icu::RegexMatcher& m = *matchers_[piece];
    UErrorCode status = U_ZERO_ERROR;
    if (!m.find(status) || U_FAILURE(status)) return false;
    *start = static_cast<size_t>(m.start64(status));
    *end = static_cast<size_t>(m.end64(status));
    return U_SUCCESS(status);
  }
  // The end of the match of `piece` that starts exactly at `at`, if any.
  std::optional<size_t> matchEnd(Piece piece, size_t at) {
    icu::RegexMatcher& m = *matchers_[piece];
    UErrorCode status = U_ZERO_ERROR;
    if (!searchFrom(piece, at) || !m.lookingAt(status) || U_FAILURE(status)) return std::nullopt;
    size_t end = static_cast<size_t>(m.end64(status));
    return U_SUCCESS(status) ? std::optional<size_t>(end) : std::nullopt;
  }

  const Found& nextWeb(size_t from) {
    if (stillNext(webNext_, from)) return webNext_;
    size_t start, end;
    if (searchFrom(WebStart, from) && find(WebStart, &start, &end)) return remember(webNext_, from, start);
    return remember(webNext_, from, kNowhere);
  }

  const Found& nextMail(size_t from) {
    if (stillNext(mailNext_, from)) return mailNext_;
    size_t start, at;
    if (searchFrom(MailRun, from)) {
      while (find(MailRun, &start, &at)) {
        if (at >= text_.size() || text_[at] != u'@') continue;
        if (auto end = mailEnd(at)) return remember(mailNext_, from, start, *end);
      }
    }
    return remember(mailNext_, from, kNowhere);
  }

  // Where the address whose "@" is at `at` ends, if its domain makes one.
  std::optional<size_t> mailEnd(size_t at) {
    auto domainEnd = matchEnd(Domain, at + 1);
    if (!domainEnd || !searchFrom(DomainDot, at + 2, *domainEnd)) return std::nullopt;
    std::optional<size_t> last;
    for (size_t dot, end; find(DomainDot, &dot, &end);) last = dot;
    if (!last) return std::nullopt;
    return matchEnd(Letters, *last + 1);
  }

  const Found& nextHost(size_t from) {
    if (stillNext(hostNext_, from)) return hostNext_;
    size_t start, end;
    for (size_t at = from; searchFrom(HostStart, at) && find(HostStart, &start, &end);) {
      size_t stretchEnd = endOfLabels(start);
      if (auto hostEnd = this->hostEnd(start, stretchEnd)) return remember(hostNext_, from, start, *hostEnd);
      at = stretchEnd;
    }
    return remember(hostNext_, from, kNowhere);
  }

  // The end of the labels joined by single dots that start at `at`.
  size_t endOfLabels(size_t at) {
    size_t end = matchEnd(Label, at).value_or(at + 1);
    while (end + 1 < text_.size() && text_[end] == u'.') {
      auto label = matchEnd(Label, end + 1);
      if (!label) break;
      end = *label;
    }
    return end;
  }

  // The end of the host that starts at `start` with the labels up to
  // `stretchEnd`: after its last known domain, and the path after that.
  std::optional<size_t> hostEnd(size_t start, size_t stretchEnd) {
    if (!searchFrom(TopLevel, start + 1, stretchEnd)) return std::nullopt;
    std::optional<size_t> last;
    for (size_t dot, end; find(TopLevel, &dot, &end);) last = end;
    if (!last || *last >= text_.size() || text_[*last] != u'/') return last;
    return matchEnd(Path, *last);
  }

  std::u16string_view text_;
  icu::UnicodeString input_;  // the matchers read it: it outlives them
  std::array<std::unique_ptr<icu::RegexMatcher>, kPieces> matchers_;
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

// Room for the links of a text of `length` characters, `count` of them
// found in its first `searched`: what the whole text holds at that rate,
// and an eighth more; at least half again as many, at most four times.
// Links come evenly in most texts, so a long list is made once at about
// its size rather than moved through ever larger ones and their fresh
// pages.
size_t roomForLinks(size_t count, size_t searched, size_t length) {
  size_t projected = searched > 0 ? static_cast<size_t>(double(count) * double(length) / double(searched)) : 0;
  return std::clamp(projected + projected / 8, count + count / 2, 4 * count);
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
      if (r.length == 0) continue;
      if (links.size() == links.capacity() && links.size() >= 64) links.reserve(roomForLinks(links.size(), from, text.size()));
      links.push_back({kTextCheckingTypeLink, r});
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
  // Merged from the back into the links' own list: a text of many links
  // fills no second list, nor a merge's buffer.
  size_t i = links.size(), j = phones.size();
  links.resize(i + j);
  for (size_t k = links.size(); j > 0;) {
    if (i > 0 && links[i - 1].range.location > phones[j - 1].range.location) links[--k] = links[--i];
    else links[--k] = phones[--j];
  }
  return links;
}

std::vector<TextCheckingResult> DataDetector::matches(std::string_view utf8) const {
  std::u16string text = toUtf16(utf8);
  return matches(std::u16string_view(text));
}

}  // namespace ns
