/*
 * Reads a stored date and, when it lies past the clock's now, overwrites it with now, so the next
 * read finds nothing to correct.
 */
#include "Libraries/AppSupportKit/StoredDate.h"

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/UserDefaults.h"

std::optional<ns::Date> storedDateNotInTheFuture(std::string_view key) {
  auto defaults = ns::UserDefaults::standardUserDefaults();
  std::optional<ns::Date> date = defaults->dateForKey(key);
  ns::Date now = ns::Clock::now();
  if (!date || !(now < *date)) return date;
  defaults->setObject(ns::Value(now), key);
  defaults->synchronize();
  return now;
}
