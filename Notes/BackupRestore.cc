#include "Notes/BackupRestore.h"

#include <map>
#include <utility>

#include "Notes/NTData.h"

namespace BackupRestore {

namespace {

// Notes saved at a time: a restore holds the texts of this many at most.
constexpr size_t kNotesPerSave = 256;

// The folders' display orders, to put back on failure (the notes' orders
// are put back by renumbering each folder once the new notes are gone).
class FolderOrders {
 public:
  explicit FolderOrders(cd::ManagedObjectContext& context) {
    for (const auto& folder : NTData::fetchSortedFolders(context)) folders_.emplace_back(folder, folder->displayOrder());
  }
  void restore() const {
    for (const auto& [folder, order] : folders_)
      if (folder->displayOrder() != order) folder->setDisplayOrder(order);
  }

 private:
  std::vector<std::pair<std::shared_ptr<NTFolder>, int32_t>> folders_;
};

// The notes chosen for one folder title, in the order of the choices.
struct Target {
  std::string title;
  std::vector<std::pair<const NTBackupNotes*, size_t>> notes;
};

std::vector<Target> targetsOf(const NTBackupsManager::Folders& folders, const std::vector<Choice>& choices) {
  std::vector<Target> targets;
  std::map<std::string, size_t> byTitle;
  for (const auto& choice : choices) {
    auto source = folders.find(choice.folderTitle);
    if (source == folders.end() || choice.noteIndex >= source->second.size()) continue;
    auto [it, added] = byTitle.try_emplace(choice.folderTitle, targets.size());
    if (added) targets.push_back({choice.folderTitle, {}});
    targets[it->second].notes.emplace_back(&source->second, choice.noteIndex);
  }
  return targets;
}

// What a restore has added so far, to take back when the store refuses it.
class Restoring {
 public:
  explicit Restoring(cd::ManagedObjectContext& context) : context_(context), folderOrders_(context) {}

  void folderMade(std::shared_ptr<NTFolder> folder) { madeFolders_.push_back(std::move(folder)); }
  void folderFilled(std::shared_ptr<NTFolder> folder) { filledFolders_.push_back(std::move(folder)); }
  void noteMade(std::shared_ptr<NTNote> note) { unsaved_.push_back(std::move(note)); }

  // Saves what was added since the last save; only the IDs of saved notes
  // are kept.
  bool save() {
    if (!context_.hasChanges()) return true;
    if (!NTData::saveContext(context_, NTData::OnFailure::CallerTakesBack)) return false;
    for (const auto& note : unsaved_) saved_.push_back(note->objectID());
    unsaved_.clear();
    anythingSaved_ = true;
    return true;
  }

  // Deletes every note and folder the restore added and puts the orders
  // back; saved only when part of the restore was saved already.
  void takeBack() {
    // Notes before folders: a folder's delete rule would take its notes along.
    for (const auto& note : unsaved_) context_.deleteObject(note);
    for (const auto& id : saved_)
      if (auto note = context_.objectWithID(id)) context_.deleteObject(note);
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) context_.deleteObject(*it);
    folderOrders_.restore();
    for (const auto& folder : filledFolders_)
      if (!folder->isDeleted()) NTData::fixDisplayOrders(NTData::fetchSortedNotesInFolder(context_, folder));
    context_.processPendingChanges();
    if (anythingSaved_) NTData::saveContext(context_, NTData::OnFailure::CallerTakesBack);
  }

 private:
  cd::ManagedObjectContext& context_;
  FolderOrders folderOrders_;
  std::vector<std::shared_ptr<NTFolder>> madeFolders_, filledFolders_;
  std::vector<std::shared_ptr<NTNote>> unsaved_;
  std::vector<cd::ManagedObjectID> saved_;
  bool anythingSaved_ = false;
};

}  // namespace

std::optional<size_t> restoreNotes(cd::ManagedObjectContext& context, const NTBackupsManager::Folders& folders,
                                   const std::vector<Choice>& choices) {
  const std::vector<Target> targets = targetsOf(folders, choices);
  Restoring restoring(context);
  // Folders first, in the order the choices first name them: the places
  // they would take were each made as its first note came.
  std::vector<std::shared_ptr<NTFolder>> destinations;
  size_t newFolders = 0;
  for (const auto& target : targets) {
    auto folder = NTData::folderNamed(context, target.title);
    if (!folder) {
      folder = NTData::insertNewFolderAtIndex(context, newFolders++);
      folder->setTitle(target.title);
      restoring.folderMade(folder);
    }
    destinations.push_back(std::move(folder));
  }
  // Each folder's notes as one block on top of it, read from the backup and
  // saved a batch at a time: each note would have gone to the top in turn,
  // so the last chosen is first.
  size_t restored = 0;
  std::vector<std::shared_ptr<NTNote>> unreadable;
  for (size_t t = 0; t < targets.size(); ++t) {
    const auto& notes = targets[t].notes;
    restoring.folderFilled(destinations[t]);
    const bool whole = NTData::insertNewNotesAtIndex(
        context, 0, notes.size(), destinations[t],
        [&](size_t i, NTNote& note) {
          auto shared = std::static_pointer_cast<NTNote>(note.shared_from_this());
          restoring.noteMade(shared);
          const auto& [list, index] = notes[i];
          if (auto entry = list->read(index)) {
            note.setText(&entry->second, entry->first);
            ++restored;
          } else {
            // Reported by the list; the note goes again below.
            unreadable.push_back(std::move(shared));
          }
        },
        kNotesPerSave, [&] { return restoring.save(); });
    if (!whole) {
      restoring.takeBack();
      return std::nullopt;
    }
  }
  // A note whose text the backup could not give is not restored.
  for (const auto& note : unreadable) NTData::deleteNote(context, note);
  if (!restoring.save()) {
    restoring.takeBack();
    return std::nullopt;
  }
  return restored;
}

}  // namespace BackupRestore
