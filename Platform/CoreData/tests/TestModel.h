// A small model of folders and notes for the object-store tests, a text
// transformer, a temporary directory and helpers to build a stack on it.
#pragma once

#include <stdlib.h>

#include <any>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/CoreData/ManagedObjectContext.h"
#include "Platform/CoreData/ManagedObjectModel.h"
#include "Platform/CoreData/PersistentCloudKitContainer.h"
#include "Platform/CoreData/PersistentContainer.h"
#include "Platform/CoreData/PersistentStoreCoordinator.h"
#include "Platform/CoreData/StoreOptions.h"
#include "Platform/CoreData/ValueTransformer.h"
#include "Platform/Dispatch/RunLoop.h"

namespace cd::testing {

// Stores std::string objects as data with a marker byte in front.
class MarkedTextTransformer : public ValueTransformer {
 public:
  std::any transformedValue(const std::any& value) const override {
    // Nil stays nil instead of becoming a lone marker, which is what an empty string becomes: the
    // two remain distinct in the store.
    if (!value.has_value()) return {};
    const std::string& s = std::any_cast<const std::string&>(value);
    ns::Data d{'T'};
    d.insert(d.end(), s.begin(), s.end());
    return d;
  }
  std::any reverseTransformedValue(const std::any& value) const override {
    const ns::Data& d = std::any_cast<const ns::Data&>(value);
    // Data that does not begin with the marker decodes to nil. With it, {'T', 'h', 'i'} gives
    // "hi", and {'T'} alone gives an empty string.
    if (d.empty() || d[0] != 'T') return {};
    return std::string(d.begin() + 1, d.end());
  }
};

// Typed accessors over properties kept by name, with no state of its own. The keys must be those
// makeModel gives the entity Note.
class TestNote : public ManagedObject {
 public:
  std::string title() const { return value("title").stringValue(); }
  void setTitle(const std::string& t) { setValue("title", ns::Value(t)); }
  int64_t displayOrder() const { return value("displayOrder").integerValue(); }
  void setDisplayOrder(int64_t order) { setValue("displayOrder", ns::Value(order)); }
};

// version 1: Folder(displayOrder, title, notes) and Note(title, string,
// displayOrder, timeStamp, reminderDate, text, blob, folder), the note's
// string and text deferred as the app's are.
// version 2 adds Note.summary (string, indexed) and the entity Tag(name).
// With `indexReminders`, the same columns with an index on the reminder
// date: a model that differs from its predecessor by an index alone.
inline std::shared_ptr<ManagedObjectModel> makeModel(int version = 1,
                                                     DeleteRule folderNotesRule = DeleteRule::Cascade,
                                                     bool indexReminders = false) {
  // Registered again on each call, so a test that removed the transformer from the process-wide
  // registry gets it back by making another model.
  ValueTransformer::setValueTransformer(std::make_shared<MarkedTextTransformer>(), "MarkedTextTransformer");
  auto model = std::make_shared<ManagedObjectModel>();
  auto& folder = model->addEntity("Folder");
  folder.addAttribute("displayOrder", AttributeType::Integer32);
  folder.addAttribute("title", AttributeType::String);
  // Note is named here before it is added, so the two entities refer to each other by name. The
  // third argument is the inverse, and must match the to-one relationship added to Note below.
  folder.addToMany("notes", "Note", "folder", folderNotesRule);
  auto& note = model->addEntity<TestNote>("Note");
  note.addAttribute("title", AttributeType::String);
  // No type is set for this one, so it has the default type of AttributeDescription.
  AttributeDescription string;
  string.name = "string";
  string.deferred = true;
  note.addAttribute(string);
  note.addAttribute("displayOrder", AttributeType::Integer32);
  note.addAttribute("timeStamp", AttributeType::Date);
  AttributeDescription reminderDate;
  reminderDate.name = "reminderDate";
  reminderDate.type = AttributeType::Date;
  reminderDate.indexed = indexReminders;
  note.addAttribute(reminderDate);
  AttributeDescription text;
  text.name = "text";
  text.type = AttributeType::Transformable;
  text.valueTransformerName = "MarkedTextTransformer";
  text.deferred = true;
  note.addAttribute(text);
  note.addAttribute("blob", AttributeType::Binary);
  // Deleting a note only takes it out of its folder, whichever rule folderNotesRule sets for the
  // other direction.
  note.addToOne("folder", "Folder", "notes", DeleteRule::Nullify);
  // The additions come after everything of version 1, so the earlier attributes keep their
  // indexes, which follow the order of adding.
  if (version >= 2) {
    note.addAttribute(AttributeDescription{.name = "summary", .type = AttributeType::String, .indexed = true});
    model->addEntity("Tag").addAttribute("name", AttributeType::String);
  }
  return model;
}

// Owns a new directory and removes it with all it holds when destroyed. Declare it before the
// stacks whose stores lie in it, so that they are destroyed first.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    // mkdtemp replaces the six X's in place with a unique suffix, so the pattern has to be a
    // writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "cdtest.XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() {
    // With an error code, a failed removal is ignored; without one it would throw out of the
    // destructor and end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The first option asks for migration when the store is opened, the second for a mapping worked
// out from the two models. Together they let a store made with version 1 be opened with version 2.
inline ns::Dictionary migrationOptions() {
  return ns::Dictionary{{kMigratePersistentStoresAutomaticallyOption, ns::Value(true)},
                        {kInferMappingModelAutomaticallyOption, ns::Value(true)}};
}

// A coordinator with the store at `path` and a main-queue context on it.
struct Stack {
  std::shared_ptr<PersistentStoreCoordinator> coordinator;
  std::shared_ptr<ManagedObjectContext> context;
  std::shared_ptr<PersistentStore> store;
  ns::Error error;

  // A store that cannot be added leaves its reason in `error`, so a test checks `store` before
  // relying on it. With a private-queue type, the context is to be used inside performAndWait.
  Stack(std::shared_ptr<ManagedObjectModel> model, const std::string& path,
        ManagedObjectContext::ConcurrencyType type = ManagedObjectContext::ConcurrencyType::MainQueue) {
    coordinator = std::make_shared<PersistentStoreCoordinator>(std::move(model));
    store = coordinator->addPersistentStore(kSQLiteStoreType, path, migrationOptions(), &error);
    context = std::make_shared<ManagedObjectContext>(type);
    context->setPersistentStoreCoordinator(coordinator);
  }
};

// The note exists only in the context until the caller saves. It is returned as a ManagedObject,
// so a test that wants TestNote's accessors has to cast it.
inline std::shared_ptr<ManagedObject> insertNote(ManagedObjectContext& context, const std::string& title,
                                                 int order = 0, std::shared_ptr<ManagedObject> folder = nullptr) {
  auto note = context.insertNewObject("Note");
  note->setValue("title", ns::Value(title));
  note->setValue("displayOrder", ns::Value(order));
  // Setting this side is enough: the inverse puts the note into the folder's "notes" as well.
  if (folder) note->setObject("folder", folder);
  return note;
}

inline std::shared_ptr<ManagedObject> insertFolder(ManagedObjectContext& context, const std::string& title,
                                                   int order = 0) {
  auto folder = context.insertNewObject("Folder");
  folder->setValue("title", ns::Value(title));
  folder->setValue("displayOrder", ns::Value(order));
  return folder;
}

// Keeps the order of the objects, so comparing the result checks a sort as well as the contents.
inline std::vector<std::string> titles(const std::vector<std::shared_ptr<ManagedObject>>& objects) {
  std::vector<std::string> out;
  for (const auto& o : objects) out.push_back(o->value("title").stringValue());
  return out;
}

// Sorted by title unless told otherwise, so that expected lists do not depend on the order of
// insertion. The entity needs a "title": Tag, which has only "name", will not do.
inline std::vector<std::string> fetchTitles(ManagedObjectContext& context, const std::string& entity,
                                            PredicatePtr predicate = nullptr,
                                            std::vector<SortDescriptor> sort = {SortDescriptor("title", true)}) {
  FetchRequest request(entity);
  request.setPredicate(std::move(predicate));
  request.setSortDescriptors(std::move(sort));
  ns::Error error;
  auto result = context.executeFetchRequest(request, &error);
  // A failed fetch gives one entry that matches no expected title, so a test expecting an empty
  // list fails instead of passing by mistake.
  return result ? titles(*result) : std::vector<std::string>{"<fetch failed>"};
}

// Pumps the main run loop until `done` holds (or a minute passes, on a loaded machine).
inline bool pumpUntil(const std::function<bool()>& done) { return dispatch::RunLoop::main().runUntil(done, 60); }

}  // namespace cd::testing
