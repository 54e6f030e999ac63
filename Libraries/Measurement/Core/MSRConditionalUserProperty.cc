/*
 * Gives the record's destructor a home and tells the runtime which fields hold objects: the three
 * events, and none of the plain strings, numbers or flags.
 */
#include "Libraries/Measurement/Core/MSRConditionalUserProperty.h"

#include "Platform/Runtime/ClassMembers.h"

MSRConditionalUserProperty::~MSRConditionalUserProperty() = default;

const bool MSRConditionalUserProperty::runtimeClass_ = rt::registerClassMembers<MSRConditionalUserProperty>(
    {rt::objectMember("triggeredEvent_", &MSRConditionalUserProperty::triggeredEvent_),
     rt::objectMember("timedOutEvent_", &MSRConditionalUserProperty::timedOutEvent_),
     rt::objectMember("expiredEvent_", &MSRConditionalUserProperty::expiredEvent_)});
