/*
 * Keeps the pending and delivered notifications of an app and the person's permission answer in
 * memory, with a property list file behind them. Nothing fires by itself: a caller polls
 * deliverDueNotifications, which moves due requests from pending to delivered and tells the
 * delegate. The stored lists and the status are changed under mutex_ and written out before it is
 * released. Completion handlers for settings, permission, adding and listing run later on one
 * serial queue, in the order they were queued, while the delegate is called on the caller's thread
 * once the lock is released.
 */
#include "Platform/UserNotifications/UserNotificationCenter.h"

#include <algorithm>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/PropertyList.h"

namespace un {
namespace {

constexpr const char* kFileName = "notifications.plist";
constexpr const char* kErrorDomain = "UNErrorDomain";
constexpr int64_t kNotificationsNotAllowed = 1;
constexpr int64_t kNotificationInvalidNoDate = 1401;

// Writing and reading share these names, so renaming one makes triggers already in the file lose
// that field.
const std::pair<const char*, ns::CalendarUnit> kFields[] = {
    {"year", ns::kCalendarUnitYear},     {"month", ns::kCalendarUnitMonth},   {"day", ns::kCalendarUnitDay},
    {"hour", ns::kCalendarUnitHour},     {"minute", ns::kCalendarUnitMinute}, {"second", ns::kCalendarUnitSecond},
};

ns::Value encodeRequest(const NotificationRequest& r) {
  ns::Dictionary content{{"title", ns::Value(r.content.title)},
                         {"body", ns::Value(r.content.body)},
                         {"sound", ns::Value(r.content.defaultSound)},
                         {"interruptionLevel", ns::Value(static_cast<int>(r.content.interruptionLevel))},
                         {"userInfo", ns::Value(r.content.userInfo)}};
  ns::Dictionary out{{"identifier", ns::Value(r.identifier)}, {"content", ns::Value(std::move(content))}};
  if (r.trigger) {
    // Only fields that are set are written. A missing minute must stay missing and not come back
    // as 0, because nextTriggerDate refuses the first and accepts the second.
    ns::Dictionary components;
    for (const auto& [name, unit] : kFields)
      if (auto v = r.trigger->dateComponents.value(unit)) components.set(name, ns::Value(static_cast<long long>(*v)));
    out.set("trigger", ns::Value(ns::Dictionary{{"repeats", ns::Value(r.trigger->repeats)},
                                                {"components", ns::Value(std::move(components))}}));
  }
  return ns::Value(std::move(out));
}

// Lenient by design of its checks: only a value that is no dictionary is refused, and a missing
// key leaves the default of NotificationRequest, such as Active for the interruption level.
std::optional<NotificationRequest> decodeRequest(const ns::Value& v) {
  if (!v.isDictionary()) return std::nullopt;
  NotificationRequest r;
  if (const ns::Value* id = v.find("identifier")) r.identifier = id->stringValue();
  if (const ns::Value* c = v.find("content")) {
    if (const ns::Value* x = c->find("title")) r.content.title = x->stringValue();
    if (const ns::Value* x = c->find("body")) r.content.body = x->stringValue();
    if (const ns::Value* x = c->find("sound")) r.content.defaultSound = x->boolValue();
    // Clamped before the cast so that the enum holds one of its named values: a stored 7 becomes
    // 3, Critical, and -1 becomes 0, Passive.
    if (const ns::Value* x = c->find("interruptionLevel"))
      r.content.interruptionLevel = static_cast<InterruptionLevel>(std::clamp<int64_t>(x->integerValue(), 0, 3));
    if (const ns::Value* x = c->find("userInfo"); x && x->isDictionary()) r.content.userInfo = *x->asDictionary();
  }
  if (const ns::Value* t = v.find("trigger"); t && t->isDictionary()) {
    CalendarNotificationTrigger trigger;
    if (const ns::Value* x = t->find("repeats")) trigger.repeats = x->boolValue();
    if (const ns::Value* c = t->find("components"))
      for (const auto& [name, unit] : kFields)
        if (const ns::Value* x = c->find(name)) trigger.dateComponents.setValue(unit, x->integerValue());
    // Set even when no components were found. Such a request then never comes due, whereas one
    // without a trigger would be delivered at once.
    r.trigger = trigger;
  }
  return r;
}

// Asking from distantPast lets a date already gone by count, so a request for 9:00 first polled at
// 9:05 is still due, dated 9:00. No trigger gives distantPast, due at any poll; a trigger without
// a usable date gives distantFuture.
ns::Date fireDate(const NotificationRequest& r) {
  if (!r.trigger) return ns::Date::distantPast();
  return r.trigger->nextTriggerDate(ns::Date::distantPast()).value_or(ns::Date::distantFuture());
}

}  // namespace

std::optional<ns::Date> CalendarNotificationTrigger::nextTriggerDate(ns::Date after) const {
  // Only fully given dates are supported: that is all the notes code asks.
  const auto& c = dateComponents;
  // The second may be left out; the other five fields must be there, or the components would not
  // name one single date.
  if (!c.year || !c.month || !c.day || !c.hour || !c.minute) return std::nullopt;
  auto date = ns::Calendar::current().dateFromComponents(c);
  // A date equal to `after` still counts, as the comparison is strict.
  if (!date || *date < after) return std::nullopt;
  return date;
}

// One center is shared for as long as the device's directory stays the same. When the directory
// changes, the next call makes a new center that loads from the new path; holders of the earlier
// one keep that object.
std::shared_ptr<UserNotificationCenter> UserNotificationCenter::currentNotificationCenter() {
  static std::mutex mutex;
  static std::shared_ptr<UserNotificationCenter> current;
  std::string path = ns::Device::current().directory() + "/" + kFileName;
  std::lock_guard lock(mutex);
  if (!current || current->path_ != path) current = std::make_shared<UserNotificationCenter>(path);
  return current;
}

UserNotificationCenter::UserNotificationCenter(std::string path)
    : path_(std::move(path)), queue_(dispatch::Queue::serial("quillbox.usernotifications")) {
  // No lock is needed here, since no other thread can know the object yet.
  load();
}

// A file that is missing or holds no dictionary leaves the center as constructed. An entry that
// can't be decoded is skipped and the rest still load.
void UserNotificationCenter::load() {
  auto root = ns::readPropertyListFile(path_, nullptr);
  if (!root || !root->isDictionary()) return;
  if (const ns::Value* s = root->find("authorizationStatus"))
    status_ = static_cast<AuthorizationStatus>(std::clamp<int64_t>(s->integerValue(), 0, 2));
  if (const ns::Value* p = root->find("pending"); p && p->isArray())
    for (const auto& v : *p->asArray())
      if (auto r = decodeRequest(v)) pending_.push_back(std::move(*r));
  if (const ns::Value* d = root->find("delivered"); d && d->isArray())
    for (const auto& v : *d->asArray()) {
      const ns::Value* date = v.find("date");
      const ns::Value* request = v.find("request");
      // A delivered entry needs a real date, as there is no default that would place it in time.
      if (!date || !date->isDate() || !request) continue;
      if (auto r = decodeRequest(*request)) delivered_.push_back(Notification{*date->asDate(), std::move(*r)});
    }
}

// The caller must hold mutex_. The whole file is written anew each time; the open question, its
// waiting handlers and the presentation answers are not part of it and end with the process.
void UserNotificationCenter::persistLocked() {
  ns::Array pending, delivered;
  for (const auto& r : pending_) pending.push_back(encodeRequest(r));
  for (const auto& n : delivered_)
    delivered.push_back(ns::Value(ns::Dictionary{{"date", ns::Value(n.date)}, {"request", encodeRequest(n.request)}}));
  ns::Dictionary root{{"authorizationStatus", ns::Value(static_cast<int>(status_))},
                      {"pending", ns::Value(std::move(pending))},
                      {"delivered", ns::Value(std::move(delivered))}};
  ns::writePropertyListFile(ns::Value(std::move(root)), path_, ns::PropertyListFormat::XML, nullptr);
}

void UserNotificationCenter::setDelegate(const std::shared_ptr<NotificationCenterDelegate>& delegate) {
  std::lock_guard lock(mutex_);
  // Held weakly: whoever sets the delegate must keep it alive, and once it is gone delegate()
  // returns null.
  delegate_ = delegate;
}

std::shared_ptr<NotificationCenterDelegate> UserNotificationCenter::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void UserNotificationCenter::getNotificationSettings(std::function<void(NotificationSettings)> completionHandler) {
  if (!completionHandler) return;
  // The status is read now and not when the handler runs, so a change made in between is not seen
  // by this answer.
  NotificationSettings settings{authorizationStatus()};
  queue_->async([settings, completionHandler] { completionHandler(settings); });
}

void UserNotificationCenter::requestAuthorization(std::function<void(bool, const ns::Error*)> completionHandler) {
  std::lock_guard lock(mutex_);
  if (status_ == AuthorizationStatus::NotDetermined) {
    // Only the person can answer: nothing is kept until they do, so a
    // launch that ends first asks again.
    asking_ = true;
    // Several calls may wait on the same question; one answer serves them all, in the order they
    // asked.
    if (completionHandler) waiting_.push_back(std::move(completionHandler));
    return;
  }
  bool granted = status_ == AuthorizationStatus::Authorized;
  if (completionHandler) queue_->async([granted, completionHandler] { completionHandler(granted, nullptr); });
}

bool UserNotificationCenter::askingForAuthorization() const {
  std::lock_guard lock(mutex_);
  return asking_;
}

// Returns false and changes nothing when no question is open, so an answer can't overwrite a
// status nobody asked about.
bool UserNotificationCenter::answerAuthorization(bool allowed) {
  {
    std::lock_guard lock(mutex_);
    if (!asking_) return false;
    status_ = allowed ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
    persistLocked();
  }
  // Called after the block ends because it takes mutex_ itself.
  answerWaiting();
  return true;
}

void UserNotificationCenter::answerWaiting() {
  std::vector<std::function<void(bool, const ns::Error*)>> waiting;
  bool granted;
  {
    std::lock_guard lock(mutex_);
    // setAuthorizationStatus may set the status back to undecided; the question then stays open
    // and its handlers go on waiting.
    if (status_ == AuthorizationStatus::NotDetermined) return;
    asking_ = false;
    granted = status_ == AuthorizationStatus::Authorized;
    // Taking the whole list under the lock ensures that each handler is queued once, even if two
    // answers arrive together.
    waiting.swap(waiting_);
  }
  for (auto& handler : waiting) queue_->async([granted, handler] { handler(granted, nullptr); });
}

// Also settles an open question: handlers waiting in requestAuthorization get their answer from
// the status set here.
void UserNotificationCenter::setAuthorizationStatus(AuthorizationStatus status) {
  {
    std::lock_guard lock(mutex_);
    status_ = status;
    persistLocked();
  }
  answerWaiting();
}

AuthorizationStatus UserNotificationCenter::authorizationStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

// Permission is checked before the trigger, so without it the error is the same for any request. A
// trigger is refused only if it yields no date at all; one dated yesterday is accepted and comes
// due at the next poll.
void UserNotificationCenter::addNotificationRequest(const NotificationRequest& request,
                                                    std::function<void(const ns::Error*)> completionHandler) {
  std::optional<ns::Error> error;
  {
    std::lock_guard lock(mutex_);
    if (status_ != AuthorizationStatus::Authorized) {
      error = ns::Error::withDescription(kErrorDomain, kNotificationsNotAllowed, "Notifications are not allowed");
    } else if (request.trigger && !request.trigger->nextTriggerDate(ns::Date::distantPast())) {
      error = ns::Error::withDescription(kErrorDomain, kNotificationInvalidNoDate, "The trigger never fires");
    } else {
      // An identifier is pending at most once after an add: the new request replaces the earlier
      // one and goes to the end of the list.
      std::erase_if(pending_, [&](const NotificationRequest& r) { return r.identifier == request.identifier; });
      pending_.push_back(request);
      persistLocked();
    }
  }
  // The block holds its own copy of the error, so the pointer given to the handler is good only
  // during that call.
  if (completionHandler)
    queue_->async([error, completionHandler] { completionHandler(error ? &*error : nullptr); });
}

void UserNotificationCenter::getPendingNotificationRequests(
    std::function<void(std::vector<NotificationRequest>)> completionHandler) {
  if (!completionHandler) return;
  // The list is taken when the answer runs, so answers see each other's
  // changes in the order they were asked for.
  queue_->async([this, completionHandler] { completionHandler(pendingRequests()); });
}

// Identifiers that match nothing are ignored, and delivered notifications are left alone.
void UserNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mutex_);
  std::erase_if(pending_, [&](const NotificationRequest& r) {
    return std::find(identifiers.begin(), identifiers.end(), r.identifier) != identifiers.end();
  });
  persistLocked();
}

void UserNotificationCenter::removeAllPendingNotificationRequests() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  persistLocked();
}

void UserNotificationCenter::getDeliveredNotifications(std::function<void(std::vector<Notification>)> completionHandler) {
  if (!completionHandler) return;
  queue_->async([this, completionHandler] { completionHandler(deliveredNotifications()); });
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
  std::lock_guard lock(mutex_);
  delivered_.clear();
  persistLocked();
}

std::vector<NotificationRequest> UserNotificationCenter::pendingRequests() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::vector<Notification> UserNotificationCenter::deliveredNotifications() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

// Empty when nothing is pending. A result of distantPast means that a request without a trigger is
// waiting for the next poll. The permission status plays no part here.
std::optional<ns::Date> UserNotificationCenter::nextDeliveryDate() const {
  std::lock_guard lock(mutex_);
  std::optional<ns::Date> next;
  for (const auto& r : pending_) {
    ns::Date when = fireDate(r);
    if (!next || when < *next) next = when;
  }
  return next;
}

std::vector<Notification> UserNotificationCenter::deliverDueNotifications(bool appInForeground) {
  std::vector<Notification> due;
  std::shared_ptr<NotificationCenterDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    // Read once, so that all requests are measured against the same moment.
    ns::Date now = ns::Date::now();
    std::vector<NotificationRequest> keep;
    for (const auto& r : pending_) {
      ns::Date when = fireDate(r);
      if (when <= now) due.push_back(Notification{when, r});
      else keep.push_back(r);
    }
    // Nothing was due, so pending_ is unchanged and the file needs no writing.
    if (due.empty()) return due;
    pending_ = std::move(keep);
    // Notifications turned off in the device's settings since the requests
    // were added: the device shows and keeps nothing of them.
    if (status_ != AuthorizationStatus::Authorized) {
      // The due requests have already left pending_, so allowing notifications again later does
      // not bring them up late.
      persistLocked();
      return {};
    }
    // Oldest first. Requests without a trigger share distantPast, so they lead, and the stable
    // sort keeps them in the order they were added.
    std::stable_sort(due.begin(), due.end(), [](const Notification& a, const Notification& b) { return a.date < b.date; });
    delivered_.insert(delivered_.end(), due.begin(), due.end());
    persistLocked();
    delegate = delegate_.lock();
  }
  // Runs without the lock, because the delegate's answer takes mutex_ and the delegate may call
  // the center back.
  if (appInForeground && delegate)
    for (const auto& n : due)
      delegate->willPresentNotification(*this, n, [this, id = n.request.identifier](unsigned options) {
        std::lock_guard lock(mutex_);
        presented_.emplace_back(id, options);
      });
  return due;
}

void UserNotificationCenter::openNotification(const Notification& notification, std::function<void()> completion) {
  std::shared_ptr<NotificationCenterDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    // Removal goes by identifier, so earlier deliveries under the same one disappear too.
    std::erase_if(delivered_, [&](const Notification& n) { return n.request.identifier == notification.request.identifier; });
    persistLocked();
    delegate = delegate_.lock();
  }
  // Wrapped so that the delegate can call it without checking whether a completion was given. With
  // a delegate, completion waits until the delegate calls it.
  auto done = [completion] { if (completion) completion(); };
  if (delegate) delegate->didReceiveNotificationResponse(*this, NotificationResponse{notification}, done);
  else done();
}

unsigned UserNotificationCenter::presentationOptions(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  // Searched from the end because an identifier can be presented more than once and the latest
  // answer counts. A result of 6 means sound and alert (2 + 4); 0 can mean either no options or no
  // answer yet.
  for (auto it = presented_.rbegin(); it != presented_.rend(); ++it)
    if (it->first == identifier) return it->second;
  return 0;
}

// The queue is serial, so the empty block runs only after the handlers queued before it have
// finished.
void UserNotificationCenter::flush() {
  queue_->sync([] {});
}

}  // namespace un
