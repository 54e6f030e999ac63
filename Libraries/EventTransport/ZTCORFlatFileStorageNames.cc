/*
 * Turns event and batch attributes into file names and parses such names back. Both directions
 * rest on one rule: "-" separates the parts, so what comes before the mapping ID in an event name
 * must hold no bare "-". Escaping ensures this for the event ID and the tier, while the mapping ID
 * comes last and keeps its dashes, which the parser joins up again. The parsers split first and
 * unescape afterwards, since undoing a "%2D" earlier would create false separators.
 */
#include "Libraries/EventTransport/ZTCORFlatFileStorageNames.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"

namespace {

// Keeps empty parts, so n separators give n + 1 parts: "a--b" gives "a", "" and "b", and an empty
// text gives one empty part. The callers' checks on the number of parts count on this.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool keepsUnescaped(UChar32 c, bool keepDash) {
  if (c == '-') return keepDash;
  // Tests the Unicode general category, so accented and non-Latin letters stay readable. "%" is in
  // none of these groups and becomes "%25", which keeps the escaping reversible.
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Every character outside the letters, marks and digits (and "-" when
// `keepDash`) as the %XX of its UTF-8 bytes.
std::string escapeName(const std::string& text, bool keepDash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT has moved i past the character and gives a negative c for ill-formed UTF-8. Those
    // bytes are escaped as well, so unescaping restores them exactly.
    if (c >= 0 && keepsUnescaped(c, keepDash)) {
      out.append(text, start, i - start);
      continue;
    }
    for (int32_t b = start; b < i; ++b) {
      out += '%';
      out += kHex[bytes[b] >> 4];
      out += kHex[bytes[b] & 0xF];
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A whole decimal integer (optional sign) or nullopt.
std::optional<int64_t> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // errno catches a number outside the 64-bit range, and the end pointer catches trailing text, so
  // "12x" is refused rather than read as 12.
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

uint64_t wholeSeconds(ns::Date date) {
  double seconds = date.timeIntervalSince1970();
  // A date before 1970 becomes 0: converting a negative double to an unsigned type is undefined.
  return seconds <= 0 ? 0 : static_cast<uint64_t>(seconds);
}

}  // namespace

std::string ZTCOREscapeMappingID(const std::string& mappingID) { return escapeName(mappingID, true); }

std::string ZTCORUnescapeMappingID(const std::string& escaped) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    // An escape needs two hexadecimal digits after the "%"; a cut-off "%2" or a "%zz" is copied
    // unchanged. For "%2F" the byte is 2 * 16 + 15 = 47, which is "/".
    if (escaped[i] == '%' && i + 2 < escaped.size() && hexDigit(escaped[i + 1]) >= 0 &&
        hexDigit(escaped[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(escaped[i + 1]) * 16 + hexDigit(escaped[i + 2]));
      i += 2;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

// For ID "a-b", tier -1, expiration 1700000000.9 and mapping ID "1/2-x" the name is
// "a%2Db-%2D1-1700000000-1%2F2-x".
std::string ZTCOREventFilename(const std::string& eventID, ZTCOREventQoSTier qosTier, ns::Date expiration,
                               const std::string& mappingID) {
  // The event ID and the tier may hold a "-" (a UUID as usually written, a
  // negative tier), which would split the name elsewhere; the IDs the
  // transport makes and tiers of 0 and up are written as they are.
  return ns::format("%@%@%@%@%llu%@%@", escapeName(eventID, false), "-",
                    escapeName(std::to_string(qosTier), false), "-",
                    static_cast<unsigned long long>(wholeSeconds(expiration)), "-", ZTCOREscapeMappingID(mappingID));
}

std::string ZTCORBatchDirectoryName(ZTCORUploadTargetID target, int64_t batchID, ns::Date expiration) {
  return ns::format("%ld%@%ld%@%llu", static_cast<long>(target), "-", static_cast<long>(batchID), "-",
                    static_cast<unsigned long long>(wholeSeconds(expiration)));
}

std::optional<ZTCOREventComponents> ZTCOREventComponentsFromFilename(const std::string& name) {
  auto parts = split(name, '-');
  if (parts.size() < 4) {
    ZTCORLogDebug("The event filename could not be split: %@", name);
    return std::nullopt;
  }
  // The tier is unescaped before it is parsed, as a negative one is stored as "%2D1" and would
  // otherwise fail as a number.
  auto tier = parseInteger(ZTCORUnescapeMappingID(parts[1]));
  auto expiration = parseInteger(parts[2]);
  if (parts[0].empty() || !tier || !expiration) {
    ZTCORLogDebug("There was an error parsing the event filename components: %@", name);
    return std::nullopt;
  }
  std::string mappingID = parts[3];
  // Dashes in the mapping ID were split too: "1%2F2-x" arrives as "1%2F2" and "x" and is put
  // together again here.
  for (size_t i = 4; i < parts.size(); ++i) mappingID += "-" + parts[i];
  return ZTCOREventComponents{ZTCORUnescapeMappingID(parts[0]), *tier,
                              ns::Date::fromUnixTime(static_cast<double>(*expiration)), mappingID};
}

std::optional<ZTCORBatchComponents> ZTCORBatchComponentsFromFilename(const std::string& name) {
  auto parts = split(name, '-');
  if (parts.size() != 3) {
    ZTCORLogDebug("The batch filename could not be split: %@", name);
    return std::nullopt;
  }
  auto target = parseInteger(parts[0]);
  auto batchID = parseInteger(parts[1]);
  char* end = nullptr;
  // Read as a double, so a fractional expiration such as "12.5" is accepted, although the writer
  // above produces whole seconds.
  double expiration = std::strtod(parts[2].c_str(), &end);
  // The empty check is needed because strtod on an empty text stops at its end, which would pass
  // the end test and read as 0.
  if (!target || !batchID || parts[2].empty() || end != parts[2].c_str() + parts[2].size()) {
    ZTCORLogDebug("There was an error parsing the batch filename components: %@", name);
    return std::nullopt;
  }
  return ZTCORBatchComponents{*target, *batchID, ns::Date::fromUnixTime(expiration)};
}
