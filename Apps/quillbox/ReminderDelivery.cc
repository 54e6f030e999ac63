/*
 * Keeps a one-shot timer on the main queue at the notification center's next delivery date. When
 * it fires, the handler delivers what is due, adds it to the shared state and queues a new arming;
 * takeDelivered() later empties that list. Arrivals from a direct deliverDue() or deliverMissed()
 * call reach only their caller, not the list.
 */
#include "Apps/quillbox/ReminderDelivery.h"

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UserNotifications/UserNotificationCenter.h"

namespace quillbox {

struct ReminderDelivery::State {
  std::shared_ptr<dispatch::TimerSource> timer;
  std::vector<Arrival> delivered;
};

namespace {

void arm(const std::shared_ptr<ReminderDelivery::State>& state) {
  if (state->timer) {
    state->timer->cancel();
    state->timer.reset();
  }
  auto center = un::UserNotificationCenter::currentNotificationCenter();
  center->flush();  // what the app asked for so far counts
  auto date = center->nextDeliveryDate();
  if (!date) return;
  state->timer = dispatch::TimerSource::create(dispatch::Queue::main());
  // The state owns the timer and the timer its handler, so a strong pointer here would form a
  // cycle. Once the ReminderDelivery is gone, the lock fails and nothing is re-armed.
  std::weak_ptr<ReminderDelivery::State> weak = state;
  state->timer->setEventHandler([weak] {
    auto due = ReminderDelivery::deliverDue();
    if (auto s = weak.lock()) s->delivered.insert(s->delivered.end(), due.begin(), due.end());
    // Set for the next one once this handler has returned: arming replaces
    // the timer that runs it.
    dispatch::Queue::main()->async([weak] {
      if (auto s = weak.lock()) arm(s);
    });
  });
  state->timer->setWallTimer(*date, dispatch::TimerSource::kOneShot);
  state->timer->resume();
}

}  // namespace

ReminderDelivery::ReminderDelivery() : state_(std::make_shared<State>()) {}

ReminderDelivery::~ReminderDelivery() {
  if (state_->timer) state_->timer->cancel();
}

void ReminderDelivery::arm() { quillbox::arm(state_); }

std::vector<Arrival> ReminderDelivery::deliverDue() {
  auto center = un::UserNotificationCenter::currentNotificationCenter();
  center->flush();
  // Read once before delivering, so the center and every Arrival of the batch get the same value.
  bool front = ui::Application::shared().applicationState() == ui::ApplicationState::Active;
  std::vector<Arrival> arrived;
  for (auto& n : center->deliverDueNotifications(front)) arrived.push_back({std::move(n), front});
  return arrived;
}

std::vector<un::Notification> ReminderDelivery::deliverMissed() {
  return un::UserNotificationCenter::currentNotificationCenter()->deliverDueNotifications(false);
}

std::vector<Arrival> ReminderDelivery::takeDelivered() {
  std::vector<Arrival> out;
  out.swap(state_->delivered);
  return out;
}

}  // namespace quillbox
