// A kept notification's age, as its card and `screen` give it: the largest
// whole unit that has passed (days, hours, minutes), "now" under a minute.
#include <gtest/gtest.h>

#include "Apps/quillbox/KeptNotifications.h"
#include "Platform/Foundation/Clock.h"

namespace quillbox {
namespace {

TEST(KeptNotificationsAgeTest, TheLargestWholeUnitPassedOrNow) {
  const ns::Date came = ns::Date::fromUnixTime(1797500000);
  const struct {
    double seconds;
    const char* age;
  } cases[] = {
      {0, "now"},         {59, "now"},           {60, "1m ago"},       {150, "2m ago"},       {3599, "59m ago"},
      {3600, "1h ago"},   {7199, "1h ago"},      {86399, "23h ago"},   {86400, "1d ago"},     {3 * 86400 + 5, "3d ago"},
      {-30, "now"},  // a date ahead of the clock (it was set back) is no age
  };
  for (const auto& c : cases) {
    ns::Clock::useVirtual(came.addingTimeInterval(c.seconds));
    EXPECT_EQ(KeptNotifications::age(un::Notification{came, {}}), c.age) << c.seconds << " s";
  }
  ns::Clock::useReal();
}

}  // namespace
}  // namespace quillbox
