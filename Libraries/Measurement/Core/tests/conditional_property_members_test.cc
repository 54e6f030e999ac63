// A conditional user property, a plain record defined in its header,
// answers its stored events to the runtime as any other class does: its
// registration lives with its destructor, which every program that makes
// one links.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Libraries/Measurement/Core/MSRConditionalUserProperty.h"
#include "Libraries/Measurement/Core/MSREvent.h"
#include "Libraries/TelemetryFoundation/ZULSwizzler.h"

namespace {

TEST(ConditionalPropertyMembersTest, AnswersItsEventsInDeclarationOrder) {
  auto property = std::make_shared<MSRConditionalUserProperty>();
  auto triggered = MSREvent::initWithOrigin("app", false, "triggered", 1, 0, {});
  auto expired = MSREvent::initWithOrigin("app", false, "expired", 1, 0, {});
  property->setExpiredEvent(expired);
  property->setTriggeredEvent(triggered);
  EXPECT_EQ(ZULSwizzler::ivarObjectsForObject(*property),
            (std::vector<std::shared_ptr<const void>>{triggered, expired}));
}

}  // namespace
