#include "Notes/HandOverImport.h"

#include <algorithm>
#include <set>
#include <string>

#include "Libraries/AppSupportKit/TXKit.h"
#include "Notes/ActionHelper.h"
#include "Notes/NTData.h"
#include "Notes/StepObserver.h"
#include "Platform/CoreData/Predicate.h"

namespace {

// Told of each step, for tests.
notes::StepObserver& steps() {
  static notes::StepObserver observer;
  return observer;
}

void step(std::string_view name) { steps().tell(name); }

// The names, among `names`, of packages whose notes are in the store.
std::set<std::string> alreadyImported(cd::ManagedObjectContext& context, const std::set<std::string>& names) {
  std::vector<cd::PredicatePtr> any;
  for (const auto& name : names)
    any.push_back(cd::Predicate::compare("importedPackage", cd::Predicate::Operator::EqualTo, ns::Value(name)));
  cd::FetchRequest request(NTNote::kEntityName);
  request.setPredicate(cd::Predicate::orPredicate(std::move(any)));
  std::set<std::string> found;
  if (auto objects = context.executeFetchRequest(request, nullptr))
    for (const auto& object : *objects)
      if (auto note = std::dynamic_pointer_cast<NTNote>(object))
        if (auto name = note->importedPackage()) found.insert(*name);
  return found;
}

}  // namespace

void HandOverImport::setStepObserver(std::function<void(std::string_view)> stepObserver) {
  steps().set(std::move(stepObserver));
}

std::string HandOverImport::setAsideTitle(size_t count) {
  return count == 1 ? "A shared text was not imported" : std::to_string(count) + " shared texts were not imported";
}

std::string HandOverImport::setAsideMessage(const std::vector<SetAside>& setAside) {
  std::string message;
  auto line = [&message](const std::string& text) {
    if (!message.empty()) message += "\n";
    message += text;
  };
  // The kept ones by folder, in the order the folders were first used.
  std::vector<std::string> folders;
  for (const auto& one : setAside)
    if (one.folder && std::find(folders.begin(), folders.end(), *one.folder) == folders.end())
      folders.push_back(*one.folder);
  for (const auto& folder : folders) {
    size_t count = 0;
    for (const auto& one : setAside) {
      if (one.folder != folder) continue;
      line(one.reason);
      ++count;
    }
    message += "\n";
    message += count == 1 ? "It is kept as it was shared" : "They are kept as they were shared";
    message += ", in the folder \u201c" + folder + "\u201d of the app\u2019s documents.";
  }
  for (const auto& one : setAside) {
    if (one.folder) continue;
    line(one.reason);
    message += "\nIt could not be set aside, and is tried again at the next launch: " + one.notMoved;
  }
  return message;
}

void HandOverImport::tellSetAside(const std::vector<SetAside>& setAside) {
  if (setAside.empty()) return;
  TXKit::presentTitle(setAsideTitle(setAside.size()), setAsideMessage(setAside));
}

size_t HandOverImport::importNotes(cd::ManagedObjectContext& context, std::vector<SetAside>* setAside) {
  return importRead(context, read(), setAside);
}

HandOverImport::Read HandOverImport::read() {
  ActionHelper::removeInterruptedRemovals();
  Read read;
  read.notes = ActionHelper::notesForImport(&read.refused);
  if (!read.notes.empty()) step("read");
  return read;
}

size_t HandOverImport::importRead(cd::ManagedObjectContext& context, Read read, std::vector<SetAside>* setAside) {
  ActionHelper::removeStrayFiles();
  // Moved before anything is saved: a package that failed once would fail
  // at every launch. One that cannot be moved stays, and is tried again.
  for (const auto& package : read.refused) {
    ns::Error error;
    auto kept = ActionHelper::setAside(package.package, &error);
    if (!setAside) continue;
    if (kept) setAside->push_back(SetAside{package.reason, kept->deletingLastPathComponent().lastPathComponent(), {}});
    else setAside->push_back(SetAside{package.reason, std::nullopt, error.localizedDescription()});
  }
  auto& handedOver = read.notes;  // their texts are moved into the notes
  if (handedOver.empty()) return 0;
  std::set<std::string> names;
  for (const auto& handed : handedOver) names.insert(handed.package.lastPathComponent());
  const std::set<std::string> stored = alreadyImported(context, names);

  auto folder = NTData::defaultFolder(context);
  std::vector<std::shared_ptr<NTNote>> made;
  // Each at the top: the last one handed over ends up first.
  for (auto& handed : handedOver) {
    std::string name = handed.package.lastPathComponent();
    if (stored.count(name)) continue;
    auto note = NTData::insertNewNoteAtIndex(context, 0, folder);
    note->setText(std::move(handed.text));  // a long text is not held twice
    note->setImportedPackage(name);
    made.push_back(note);
  }
  step("inserted");
  if (!made.empty()) {
    if (!NTData::saveContext(context)) {
      // The packages, kept, are read again next time: nothing twice.
      for (const auto& note : made) context.deleteObject(note);
      return 0;
    }
    step("saved");
  }
  for (const auto& handed : handedOver) {
    ActionHelper::removeImportedNotes({handed});
    step("removed");
  }
  return made.size();
}
