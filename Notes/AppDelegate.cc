/*
 * Opens the notes store on first use and keeps the reminder notifications in step with the notes'
 * dates. Whoever first asks for the container or its view context triggers the whole setup: legacy
 * migration, load, and one retry after a damaged file is set aside. That setup also hooks two
 * observers to the view context. A successful save leads to a rebuild of the pending reminder
 * requests, a failed one to a message. Tapping a reminder comes back through the same container,
 * which turns the URI in the notification into a note.
 */
#include "Notes/AppDelegate.h"
#include "Notes/DamagedStore.h"

#include "Libraries/AppSupportKit/NSDateUtilities.h"
#include "Libraries/ErrorReport/ErrorReport.h"
#include "Notes/FoldersViewController.h"
#include "Notes/NTBackupsManager.h"
#include "Notes/NTOldStore.h"
#include "Notes/NTData.h"
#include "Notes/NTDataModel.h"
#include "Notes/SplitViewController.h"
#include "Platform/CoreData/PersistentCloudKitContainer.h"
#include "Platform/CoreData/Predicate.h"
#include "Platform/CoreData/StoreOptions.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Window.h"

namespace {

constexpr const char* kNoteKey = "note";
// 252 = 4+8+16+32+64+128, the six adjacent calendar unit bits; fractions of a second are not among
// them.
constexpr uint32_t kTriggerUnits = 252;  // year through second

// A failed fetch is reported and gives an empty list, which the caller cannot tell from no match.
std::vector<std::shared_ptr<NTNote>> fetchNotes(cd::ManagedObjectContext& context, cd::PredicatePtr predicate,
                                                bool sorted) {
  cd::FetchRequest request(NTNote::kEntityName);
  request.setPredicate(std::move(predicate));
  if (sorted) request.setSortDescriptors({cd::SortDescriptor("reminderDate", true)});
  ns::Error error;
  std::vector<std::shared_ptr<NTNote>> out;
  auto objects = context.executeFetchRequest(request, &error);
  if (!objects) {
    QB_REPORT(error);
    return out;
  }
  for (const auto& o : *objects)
    if (auto note = std::dynamic_pointer_cast<NTNote>(o)) out.push_back(std::move(note));
  return out;
}

}  // namespace

// The observer blocks hold only weak pointers, so one already queued on the main queue finds no
// delegate and does nothing.
AppDelegate::~AppDelegate() {
  ns::NotificationCenter::defaultCenter().removeObserver(saveObserver_);
  ns::NotificationCenter::defaultCenter().removeObserver(saveFailureObserver_);
}

ns::URL AppDelegate::applicationDocumentsDirectory() const {
  return ns::URL::fileURLWithPath(ns::Device::current().documentsDirectory(), true);
}

// The migration, the store description and the set-aside step all take the path from here, so they
// act on the same file.
ns::URL AppDelegate::storeURL() const { return applicationDocumentsDirectory().appendingPathComponent("Notes.sqlite"); }

ns::Dictionary AppDelegate::storeOptions() const {
  return ns::Dictionary{{cd::kMigratePersistentStoresAutomaticallyOption, ns::Value(true)},
                        {cd::kInferMappingModelAutomaticallyOption, ns::Value(true)},
                        {cd::kPersistentStoreFileProtectionKey, ns::Value(cd::kFileProtectionCompleteUntilFirstUserAuthentication)}};
}

// The lock covers the whole setup, so a second thread waits for a loaded store. A failed load
// still returns a container; the failure shows only in storeLoadError_.
std::shared_ptr<cd::PersistentContainer> AppDelegate::persistentContainer() {
  std::lock_guard lock(mutex_);
  if (container_) return container_;
  container_ = std::make_shared<cd::PersistentCloudKitContainer>("Notes", NTDataModel::model());
  auto view = container_->viewContext();
  // Conflicts are settled property by property, with the context winning. If the store has a new
  // title and the context a new text, both survive; if both changed the title, the context's
  // stays.
  view->setMergePolicy(cd::MergePolicy::MergeByPropertyObjectTrump);
  view->setAutomaticallyMergesChangesFromParent(true);
  // Before the store opens, so a legacy store is moved into place first.
  NTOldStore::migrateIfRequired(container_->persistentStoreCoordinator(), storeURL(), storeOptions());
  auto& descriptions = container_->persistentStoreDescriptions();
  if (!descriptions.empty()) {
    // Has to be set before loadPersistentStores, which opens whatever the description names.
    descriptions.front().setURL(storeURL().path());
    for (const auto& [key, value] : storeOptions()) descriptions.front().setOption(value, key);
  }
  // Serves both load attempts. The check after the first load reads storeLoadError_ straight away,
  // so it relies on this handler having run before loadPersistentStores returns.
  auto load = [this](const cd::PersistentStoreDescription&, const ns::Error* error) {
    if (!error) return;
    QB_REPORT(*error);
    storeLoadError_ = *error;
  };
  container_->loadPersistentStores(load);
  // A damaged file goes aside, kept as it is, and a new store takes its
  // place: the person can work, and restore a backup into it. Any other
  // reason (no room, no permission) leaves the file where it is.
  if (storeLoadError_) {
    if (auto kept = DamagedStore::setAside(storeURL().path())) {
      // The first error is copied here before the reset, so the launch can still tell why the old
      // file was set aside. If the second load fails too, the handler fills storeLoadError_ again.
      setAsideStore_ = SetAsideStore{*storeLoadError_, *kept};
      storeLoadError_.reset();
      container_->loadPersistentStores(load);
    }
  }
  NTBackupsManager::setApplicationContainer(container_);
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // Limited to the view context, so saves of other contexts do not come here directly. Added after
  // loading, so nothing saved during migration starts a rebuild.
  saveObserver_ = ns::NotificationCenter::defaultCenter().addObserver(
      cd::kManagedObjectContextDidSaveNotification, view.get(), dispatch::Queue::main(),
      [weak](const ns::Notification&) {
        auto self = weak.lock();
        if (!self) return;
        self->saveFailureTold_ = false;  // a later failure is told again
        self->clearPastNotificationsAndScheduleLocalNotifications();
      });
  saveFailureObserver_ = ns::NotificationCenter::defaultCenter().addObserver(
      NTData::kSaveDidFailNotification, view.get(), dispatch::Queue::main(), [weak](const ns::Notification& failed) {
        const ns::Value* text = failed.userInfo().find(ns::kLocalizedDescriptionKey);
        if (auto self = weak.lock()) self->tellSaveFailed(text && text->isString() ? *text->asString() : "");
      });
  return container_;
}

// Asks for the container first: without a load attempt, an absent error would only mean that
// nothing had been tried yet.
std::optional<ns::Error> AppDelegate::storeLoadError() {
  persistentContainer();
  std::lock_guard lock(mutex_);
  return storeLoadError_;
}

std::shared_ptr<cd::ManagedObjectContext> AppDelegate::managedObjectContext() {
  return persistentContainer()->viewContext();
}

bool AppDelegate::isICloudAvailable() const { return ns::Device::current().facts().iCloudSignedIn; }

void AppDelegate::enableICloud(bool enable, std::function<void(const ns::Error*)> completionBlock) {
  // The switch calls the block itself, once, when its files have moved.
  if (NTBackupsManager::backupsUseICloud() != enable) return NTBackupsManager::setBackupsUseICloud(enable, completionBlock);
  if (completionBlock) completionBlock(nullptr);
}

un::NotificationRequest AppDelegate::reminderRequestForNote(const NTNote& note) {
  un::NotificationRequest request;
  // Stable per note: a second rebuild replaces the request instead of
  // adding a twin.
  request.identifier = note.objectID().URIRepresentation();
  std::string lead = ns::Bundle::mainBundle()->localizedString("It's time to read this note:", "", "");
  request.content.body = lead + "\n" + note.title().value_or("");
  request.content.defaultSound = true;
  request.content.interruptionLevel = un::InterruptionLevel::TimeSensitive;
  // The key does two jobs: the rebuild recognises its own requests by it, and a tap finds the note
  // through the URI.
  request.content.userInfo = ns::Dictionary{{kNoteKey, ns::Value(note.objectID().URIRepresentation())}};
  un::CalendarNotificationTrigger trigger;
  trigger.dateComponents = ns::Calendar::current().components(kTriggerUnits, note.reminderDate().value_or(ns::Date()));
  request.trigger = trigger;
  return request;
}

// With one reminder yesterday and one tomorrow, yesterday's date is cleared and tomorrow's becomes
// a request. The dereference of the date relies on the predicate having excluded notes without
// one.
void AppDelegate::clearPastNotificationsAndScheduleLocalNotifications() {
  auto context = managedObjectContext();
  auto notes = fetchNotes(*context, cd::Predicate::compare("reminderDate", cd::Predicate::Operator::NotEqualTo, ns::Value()),
                          true);
  std::vector<un::NotificationRequest> requests;
  for (const auto& note : notes) {
    if (NSDateUtilities::isInFuture(*note->reminderDate())) requests.push_back(reminderRequestForNote(*note));
    else note->setReminderDate(std::nullopt);
  }
  auto center = un::UserNotificationCenter::currentNotificationCenter();
  // The pending list arrives through a callback, so the block carries finished requests and
  // touches no managed object.
  center->getPendingNotificationRequests([center, requests](std::vector<un::NotificationRequest> pending) {
    // Removal comes before adding because identifiers are reused: the other way round, it would
    // delete the requests just added. Requests without the note key are left alone.
    for (const auto& r : pending)
      if (r.content.userInfo.find(kNoteKey)) center->removePendingNotificationRequests({r.identifier});
    for (const auto& r : requests) center->addNotificationRequest(r);
  });
  // A save here brings the save observer back to this method; the dates cleared above are already
  // gone by then.
  NTData::saveContext(*context);
}

// Does not touch the pending requests itself; they are rebuilt by the observer once the save goes
// through.
void AppDelegate::clearPastNotifications() {
  auto context = managedObjectContext();
  // A reminder due exactly now counts as past.
  auto due = cd::Predicate::andPredicate(
      {cd::Predicate::compare("reminderDate", cd::Predicate::Operator::NotEqualTo, ns::Value()),
       cd::Predicate::compare("reminderDate", cd::Predicate::Operator::LessThanOrEqualTo, ns::Value(ns::Date::now()))});
  // In reminder order, which the store reads from the reminders' index; in
  // the order of the rows it would read every note to find the few.
  for (const auto& note : fetchNotes(*context, due, true)) note->setReminderDate(std::nullopt);
  NTData::saveContext(*context);
}

void AppDelegate::willPresentNotification(un::UserNotificationCenter&, const un::Notification&,
                                          std::function<void(unsigned)> completionHandler) {
  completionHandler(un::kPresentationAlert);
}

// Follows the URI to an object ID and then to the note; a break at any step skips the opening but
// still reaches the completion handler.
void AppDelegate::didReceiveNotificationResponse(un::UserNotificationCenter&, const un::NotificationResponse& response,
                                                 std::function<void()> completionHandler) {
  const ns::Value* uri = response.notification.request.content.userInfo.find(kNoteKey);
  if (uri && uri->isString()) {
    // A tap may be what launched the app, so this can be the call that opens the store.
    auto container = persistentContainer();
    if (auto id = container->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(*uri->asString())) {
      ns::Error error;
      auto object = managedObjectContext()->existingObjectWithID(*id, &error);
      if (!object) QB_REPORT(error);
      auto note = std::dynamic_pointer_cast<NTNote>(object);
      // A note that no longer exists opens nothing.
      if (note) {
        // A screen over the list (the settings) goes first: closing it
        // later would go back to the folders, past the note. Not the lock:
        // behind the passcode it goes once the person has unlocked.
        if (auto root = window_ ? window_->rootViewController() : nullptr) {
          // The closure may wait a long time behind the lock, so it holds the root weakly and
          // checks again for a presented screen when it runs.
          auto closeOver = [weak = std::weak_ptr<ui::ViewController>(root)] {
            auto r = weak.lock();
            if (r && r->presentedViewController()) r->dismissViewController(false);
          };
          if (auto* split = dynamic_cast<SplitViewController*>(root.get())) split->whenUnlocked(closeOver);
          else closeOver();
        }
        if (auto* folders = FoldersViewController::instance()) folders->showNote(note, false);
        // The reminder has done its work; saving the cleared date also sets off a rebuild, which
        // makes no request for this note.
        note->setReminderDate(std::nullopt);
        if (auto* context = note->managedObjectContext()) NTData::saveContext(*context);
      }
    }
  }
  // Called on every path, since the system waits for it to learn that the response has been
  // handled.
  if (completionHandler) completionHandler();
}

// The bool exists so that the registration runs during static initialisation. An object member
// missing from this list is not registered with the runtime by this call.
const bool AppDelegate::runtimeClass_ = rt::registerClassMembers<AppDelegate>(
    {rt::objectMember("window_", &AppDelegate::window_),
     rt::objectMember("container_", &AppDelegate::container_),
     rt::objectMember("saveObserver_", &AppDelegate::saveObserver_),
     rt::objectMember("saveFailureObserver_", &AppDelegate::saveFailureObserver_)});
