/*
 * Turns byte counts, dates and lists of lines into localized display text. Nothing is kept between
 * calls; a result depends on the arguments, the localization and, for ages, the current day. Both
 * message builders pass their lists through one helper, which caps how many entries are named.
 */
#include "Notes/BackupTexts.h"

#include "Libraries/AppSupportKit/NSDateUtilities.h"
#include "Notes/NTLocalized.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/StringOps.h"

namespace BackupTexts {

std::string sizeText(uint64_t bytes) {
  // The larger unit is tested first, since a size above 1048576 passes the next test too. The
  // shift drops the remainder: 2097151 bytes give 1 MB.
  if (bytes > 1048576) return ns::format(NTLocalized("%@ MB"), static_cast<unsigned long long>(bytes >> 20));
  if (bytes > 1024) return ns::format(NTLocalized("%@ KB"), static_cast<unsigned long long>(bytes >> 10));
  return ns::format(NTLocalized("%@ B"), static_cast<unsigned long long>(bytes));
}

std::string ageText(ns::Date date) {
  // A lambda, so that the time of day is formatted only in the two branches that show it.
  auto time = [&] {
    return ns::DateFormatter::localizedStringFromDate(date, ns::DateFormatterStyle::None, ns::DateFormatterStyle::Short);
  };
  if (NSDateUtilities::isToday(date)) return ns::format(NTLocalized("Today at %@"), time());
  if (NSDateUtilities::isYesterday(date)) return ns::format(NTLocalized("Yesterday at %@"), time());
  return ns::format(NTLocalized("%@ days ago"),
                    static_cast<long long>(NSDateUtilities::daysSinceDate(ns::Date::now(), date)));
}

std::string mediumDateText(ns::Date date) {
  return ns::DateFormatter::localizedStringFromDate(date, ns::DateFormatterStyle::Medium, ns::DateFormatterStyle::Medium);
}

namespace {

// `heading`, then the first ten of `lines`, one a line.
std::string namedList(std::string heading, const std::vector<std::string>& lines) {
  // Thirteen lines give ten named and 13 - 10 = 3 more; exactly ten give no closing line. The
  // subtraction is unsigned and stays behind the size check, so it cannot wrap.
  constexpr size_t kNamed = 10;
  for (size_t i = 0; i < lines.size() && i < kNamed; ++i) heading += "\n" + lines[i];
  if (lines.size() > kNamed)
    heading += "\n" + ns::format(NTLocalized("...and %@ more."), static_cast<unsigned long long>(lines.size() - kNamed));
  return heading;
}

}  // namespace

// An empty list still returns the heading alone, unlike restoreMessage, which returns an empty
// string when both its lists are empty.
std::string withoutFormattingMessage(const std::vector<std::string>& titles) {
  std::vector<std::string> quoted;
  for (const auto& title : titles) quoted.push_back("\u201c" + ns::trimmingWhitespaceAndNewlines(title) + "\u201d");
  return namedList(NTLocalized("Their formatting could not be read, so the backup holds their text without it:"), quoted);
}

std::string restoreMessage(const std::vector<std::string>& leftOut, const std::vector<std::string>& unread) {
  std::string message;
  if (leftOut.size() == 1)
    message = namedList(NTLocalized("1 chosen note could not be read and was not restored."), leftOut);
  else if (leftOut.size() > 1)
    message = namedList(ns::format(NTLocalized("%@ chosen notes could not be read and were not restored."),
                                   static_cast<unsigned long long>(leftOut.size())),
                        leftOut);
  // The line break goes in only after a first part, so a message about unread content alone does
  // not start with a blank line. Each part has its own limit of ten.
  if (!unread.empty())
    message += (message.empty() ? "" : "\n") + namedList(NTLocalized("Not in the backup as written:"), unread);
  return message;
}

}  // namespace BackupTexts
