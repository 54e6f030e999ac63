#include "Notes/BackupRestore.h"

#include <algorithm>
#include <map>
#include <utility>

#include "Libraries/ErrorReport/ErrorReport.h"
#include "Notes/ActionHelper.h"
#include "Notes/BackupTexts.h"
#include "Notes/NTData.h"
#include "Notes/NTLocalized.h"
#include "Notes/NTNote.h"
#include "Notes/StepObserver.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/HeldSteps.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/UIKit/DocumentErrors.h"
#include "Platform/UIKit/TextWeight.h"

namespace BackupRestore {

namespace {

// Notes saved at a time: a restore holds the texts of this many at most,
// and of those no more than about kWeightPerSave units of text weight
// (TextWeight.h) besides the last one read. A note each of whose texts
// is that large is saved on its own, so what a restore holds is bounded
// by its largest note, not by how many large notes it brings back: a note
// held unsaved costs its text twice (the text and its archive), and a
// hundred notes at a quarter of a note's bound came to gigabytes.
constexpr size_t kNotesPerSave = 256;
constexpr size_t kWeightPerSave = size_t{4} << 20;

// Told of each step, for tests.
notes::StepObserver& steps() {
  static notes::StepObserver observer;
  return observer;
}

void step(std::string_view name) { steps().tell(name); }

// The notes chosen for one folder title: those of the backup's folder of
// that title, in the order of the choices.
struct Target {
  std::string title;
  const NTBackupNotes* list = nullptr;
  const std::vector<uint32_t>* chosen = nullptr;  // of the one choice naming the title
  std::vector<uint32_t> merged;                    // of several choices naming it
  const std::vector<uint32_t>& notes() const { return merged.empty() ? *chosen : merged; }
};

std::vector<Target> targetsOf(const NTBackupsManager::Folders& folders, const std::vector<Choice>& choices) {
  std::vector<Target> targets;
  std::map<std::string, size_t> byTitle;
  for (const auto& choice : choices) {
    auto source = folders.find(choice.folderTitle);
    if (source == folders.end() || choice.notes.empty()) continue;
    auto [it, added] = byTitle.try_emplace(choice.folderTitle, targets.size());
    if (added) {
      targets.push_back({choice.folderTitle, &source->second, &choice.notes, {}});
      continue;
    }
    Target& target = targets[it->second];
    if (target.merged.empty()) target.merged = *target.chosen;
    target.merged.insert(target.merged.end(), choice.notes.begin(), choice.notes.end());
  }
  return targets;
}

std::string quoted(const std::string& text) { return "\u201c" + ns::trimmingWhitespaceAndNewlines(text) + "\u201d"; }

// A note of the backup as the person knows it: by its title, else (its
// text not to be had) by its folder and date.
std::string noteName(const Target& target, uint32_t index, const ns::AttributedString* text) {
  if (text) return quoted(NTNote::titleFromNoteText(text));
  return ns::format(NTLocalized("a note in %@ of %@"), quoted(target.title),
                    BackupTexts::mediumDateText(target.list->stamp(index)));
}

std::string tooLarge() {
  return ns::format(NTLocalized("larger than a note holds (%@ MB)"),
                    static_cast<unsigned long long>(ActionHelper::kMaxTextLength >> 20));
}

// One restore under way: what it is told to do and what it has done.
struct Progress {
  const Watch& watch;
  size_t done = 0;
  size_t total = 0;
  bool stopped = false;  // the watch stopped it: nothing more is read or saved

  bool stopping() {
    if (!stopped && watch.stopped && watch.stopped()) stopped = true;
    return stopped;
  }
  void noteDone() {
    ++done;
    if (watch.progress) watch.progress(done, total);
  }
};

// Saves what the restore added since the last save, into its transaction.
bool saveBatch(cd::ManagedObjectContext& context, size_t& heldWeight, Progress& progress) {
  heldWeight = 0;
  if (progress.stopping()) return false;
  if (!context.hasChanges()) return true;
  // Their IDs are permanent once saved.
  std::vector<std::shared_ptr<cd::ManagedObject>> inserted, updated, deleted;
  if (progress.watch.saved) {
    inserted = context.insertedObjects();
    updated = context.updatedObjects();
    deleted = context.deletedObjects();
  }
  if (!NTData::saveContext(context, NTData::OnFailure::CallerTakesBack)) return false;
  if (progress.watch.saved) {
    cd::SavedObjectIDs saved;
    for (auto [objects, ids] : {std::pair{&inserted, &saved.inserted}, std::pair{&updated, &saved.updated},
                                std::pair{&deleted, &saved.deleted}}) {
      ids->reserve(objects->size());
      for (const auto& object : *objects) ids->push_back(object->objectID());
    }
    progress.watch.saved(saved);
  }
  step("saved");
  ns::holdAtStep("restore-saved");
  return true;
}

// Adds the targets' notes; false when a save failed or the restore was
// stopped.
bool addNotes(cd::ManagedObjectContext& context, const std::vector<Target>& targets, Restored& restored,
              Progress& progress) {
  // Folders first, in the order the choices first name them: the places
  // they would take were each made as its first note came.
  std::vector<std::shared_ptr<NTFolder>> destinations, made;
  size_t newFolders = 0;
  for (const auto& target : targets) {
    auto folder = NTData::folderNamed(context, target.title);
    if (!folder) {
      folder = NTData::insertNewFolderAtIndex(context, newFolders++);
      folder->setTitle(target.title);
      made.push_back(folder);
    }
    destinations.push_back(std::move(folder));
  }
  // Each folder's notes as one block on top of it, read from the backup and
  // saved a batch at a time: each note would have gone to the top in turn,
  // so the last chosen is first.
  std::vector<size_t> filled(targets.size(), 0);
  size_t heldWeight = 0;  // of the texts read since the last save
  for (size_t t = 0; t < targets.size(); ++t) {
    const Target& target = targets[t];
    const std::vector<uint32_t>& chosen = target.notes();
    const bool saved = NTData::insertNewNotesAtIndex(
        context, 0, chosen.size(), destinations[t],
        [&](size_t i, NTNote& note) {
          if (progress.stopping()) return false;
          const uint32_t index = chosen[i];
          struct Done {
            Progress& progress;
            ~Done() { progress.noteDone(); }
          } done{progress};
          if (index >= target.list->size()) return false;  // no such note
          ns::Error error;
          auto entry = target.list->read(index, &error);  // reported by the list when it fails
          const size_t weight = entry ? ui::textWeight(entry->second) : 0;
          const bool large = entry ? weight > ActionHelper::kMaxTextLength
                                   : ui::isDocumentTooLongError(error) || ui::isDocumentTooLargeError(error);
          if (!entry || large) {
            ++restored.unreadable;
            restored.leftOut.push_back(noteName(target, index, entry ? &entry->second : nullptr) + ": " +
                                       (large ? tooLarge() : NTLocalized("its text could not be read")));
            return false;
          }
          if (target.list->stampDamaged(index))
            restored.unread.push_back(ns::format(NTLocalized("the date of %@, which has the date of its file"),
                                                 noteName(target, index, &entry->second)));
          heldWeight += weight;
          // Taken, not copied: a long note's text is large.
          note.setText(std::move(entry->second));
          note.setTimeStamp(entry->first);
          ++restored.notes;
          ++filled[t];
          return true;
        },
        kNotesPerSave, [&] { return saveBatch(context, heldWeight, progress); },
        [&] { return progress.stopped || heldWeight >= kWeightPerSave; });
    if (!saved) return false;
  }
  for (size_t t = 0; t < targets.size(); ++t) {
    const size_t titles = targets[t].list->damagedTitles();
    if (filled[t] == 0 || titles == 0) continue;
    restored.unread.push_back(titles == 1 ? ns::format(NTLocalized("the name of a folder, whose notes are in %@"),
                                                       quoted(targets[t].title))
                                          : ns::format(NTLocalized("the names of %@ folders, whose notes are in %@"),
                                                       static_cast<unsigned long long>(titles), quoted(targets[t].title)));
  }
  // A folder made for notes that could not be read stays unmade.
  bool emptied = false;
  for (size_t t = 0; t < targets.size(); ++t) {
    if (filled[t] > 0 || std::find(made.begin(), made.end(), destinations[t]) == made.end()) continue;
    NTData::deleteFolder(context, destinations[t]);
    emptied = true;
  }
  return !emptied || saveBatch(context, heldWeight, progress);
}

}  // namespace

std::optional<Restored> restoreNotes(cd::ManagedObjectContext& context, const NTBackupsManager::Folders& folders,
                                     const std::vector<Choice>& choices, const Watch& watch) {
  const std::vector<Target> targets = targetsOf(folders, choices);
  // What the context held unsaved is the person's own: saved on its own,
  // so that taking the restore back takes nothing else back.
  if (context.hasChanges() && !NTData::saveContext(context)) return std::nullopt;
  Restored restored;
  Progress progress{watch};
  for (const auto& target : targets) progress.total += target.notes().size();
  ns::Error error;
  if (!context.saveAtomically([&] { return addNotes(context, targets, restored, progress); }, &error)) {
    // A refused save was reported where it failed; a refused commit is here.
    if (!error.domain().empty()) QB_REPORT(error);
    return std::nullopt;
  }
  step("committed");
  return restored;
}

void setStepObserver(std::function<void(std::string_view)> stepObserver) { steps().set(std::move(stepObserver)); }

}  // namespace BackupRestore
