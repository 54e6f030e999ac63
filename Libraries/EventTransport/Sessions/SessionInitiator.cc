/*
 * Compares the time of the last backgrounding with the time of activation and runs the stored
 * start action when the gap exceeds the timeout. The mutex guards the action and the background
 * time.
 */
#include "Libraries/EventTransport/Sessions/SessionInitiator.h"

#include <utility>

#include "Platform/Foundation/Clock.h"
#include "Platform/Runtime/ClassMembers.h"

SessionInitiator::SessionInitiator(std::shared_ptr<SettingsProtocol> settings, Clock currentTime)
    : settings_(std::move(settings)), currentTime_(currentTime ? std::move(currentTime) : Clock(ns::Clock::now)) {}

void SessionInitiator::setInitiateSessionStart(std::function<void()> initiateSessionStart) {
  std::lock_guard lock(mutex_);
  initiateSessionStart_ = std::move(initiateSessionStart);
}

void SessionInitiator::initiateSessionStart() {
  // The action is copied under the lock and run outside it, so it may itself call
  // setInitiateSessionStart without a deadlock.
  std::function<void()> start;
  {
    std::lock_guard lock(mutex_);
    start = initiateSessionStart_;
  }
  if (start) start();
}

void SessionInitiator::appBackgrounded() {
  ns::Date now = currentTime_();
  std::lock_guard lock(mutex_);
  backgroundTime_ = now;
}

void SessionInitiator::appForegrounded() {
  ns::Date now = currentTime_();
  ns::Date backgroundTime;
  {
    std::lock_guard lock(mutex_);
    backgroundTime = backgroundTime_;
  }
  // Before any backgrounding the interval is negative, which no timeout of 0 or more lets through.
  if (now.timeIntervalSince(backgroundTime) > settings_->sessionTimeout()) initiateSessionStart();
}

const bool SessionInitiator::runtimeClass_ = rt::registerClassMembers<SessionInitiator>(
    {rt::objectMember("settings_", &SessionInitiator::settings_)});
