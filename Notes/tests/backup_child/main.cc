// The backup memory test's child: fills the notes store of a device, or
// backs it up, in a process of its own, so that the backup's peak resident
// size is its own and nothing else's.
//
//   Notes_backup_child DEVICE_DIR fill NOTES [BYTES]  adds one folder of NOTES
//                                                    notes (short, or of BYTES)
//   Notes_backup_child DEVICE_DIR backup             backs the store up
//   Notes_backup_child DEVICE_DIR restore ARCHIVE [KILL_AT]
//                                                    opens the backup and
//                                                    restores all its notes;
//                                                    with KILL_AT n, ends
//                                                    itself with SIGKILL right
//                                                    after the n-th step of
//                                                    the restore instead
//
// The backup prints "archive PATH", the restore "restored N", "unreadable
// N", "registered N" (the objects its context still holds) and "steps N";
// both print "peak KIB": the process's peak resident size once they have
// ended.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Notes/BackupRestoreRun.h"
#include "Notes/NTBackupsManager.h"
#include "Notes/NTData.h"
#include "Notes/NTDataModel.h"
#include "Platform/CoreData/PersistentContainer.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Shutdown.h"
#include "Platform/Foundation/Device.h"

namespace {

std::shared_ptr<cd::PersistentContainer> openStore() {
  auto container = std::make_shared<cd::PersistentContainer>("Notes", NTDataModel::model());
  container->setPersistentStoreDescriptions(
      {cd::PersistentStoreDescription(ns::Device::current().documentsDirectory() + "/Notes.sqlite")});
  bool loaded = true;
  container->loadPersistentStores([&](const cd::PersistentStoreDescription&, const ns::Error* error) {
    if (error) loaded = false;
  });
  return loaded ? container : nullptr;
}

// Saved a few thousand at a time on fresh contexts: the filling holds no
// more for many notes than for a few.
bool fill(cd::PersistentContainer& container, int notes, size_t bytes) {
  constexpr int kNotesPerSave = 5000;
  cd::ManagedObjectID folderID;
  {
    auto& context = *container.viewContext();
    auto folder = NTData::insertNewFolderAtIndex(context, NTData::countTotalFolders(context));
    folder->setTitle("Many");
    if (!NTData::saveContext(context)) return false;
    folderID = folder->objectID();
  }
  bool saved = true;
  for (int first = 0; first < notes && saved; first += kNotesPerSave) {
    auto context = container.newBackgroundContext();
    context->performAndWait([&] {
      auto folder = std::dynamic_pointer_cast<NTFolder>(context->objectWithID(folderID));
      for (int i = first; i < std::min(notes, first + kNotesPerSave); ++i) {
        auto note = context->insertNewObject<NTNote>(NTNote::kEntityName);
        note->setFolder(folder);
        note->setDisplayOrder(i);
        std::string body = "note " + std::to_string(i);
        while (body.size() < bytes) body += " and some more words of the note";
        ns::AttributedString text(body);
        note->setText(&text, ns::Date(700000000.0 + i));
      }
      saved = context->save(nullptr);
    });
  }
  return saved;
}

long peakKiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Opens the backup and restores every note of it into the store, as the
// preview does with every note checked (its steps are told on the
// restore's own thread).
int restore(cd::PersistentContainer& container, const std::string& archive, int killAt) {
  int steps = 0;
  BackupRestore::setStepObserver([&](std::string_view) {
    if (++steps == killAt) ::raise(SIGKILL);
  });
  std::mutex mutex;
  std::optional<NTBackupsManager::Folders> folders;
  bool done = false;
  NTBackupsManager::openBackup(NTBackup(ns::URL::fileURLWithPath(archive)),
                               [&](float, const NTBackupsManager::Folders* read, const ns::Error* error) {
                                 std::lock_guard lock(mutex);
                                 if (read) folders = *read;
                                 if (read || error) done = true;
                               });
  dispatch::RunLoop::main().runUntil([&] {
    std::lock_guard lock(mutex);
    return done;
  }, 900);
  if (!folders) return 6;
  std::printf("opened %ld\n", peakKiB());
  std::vector<BackupRestore::Choice> choices;
  for (const auto& [title, notes] : *folders) {
    choices.push_back({title, {}});
    for (size_t i = 0; i < notes.size(); ++i) choices.back().notes.push_back(uint32_t(i));
  }
  // As the preview restores: off the main thread, then merged into the
  // view context.
  std::optional<BackupRestore::Restored> restored;
  bool ended = false;
  BackupRestore::start(container.viewContext(), *folders, choices, nullptr, [&](const BackupRestore::Ending& ending) {
    restored = ending.restored;
    ended = true;
  });
  dispatch::RunLoop::main().runUntil([&] { return ended; }, 900);
  std::printf("restored %zu\nunreadable %zu\nregistered %zu\nsteps %d\npeak %ld\n",
              restored ? restored->notes : 0, restored ? restored->unreadable : 0,
              container.viewContext()->registeredObjectCount(), steps, peakKiB());
  std::fflush(stdout);
  folders.reset();
  dispatch::shutdown();
  return restored ? 0 : 7;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  ns::Device::boot(argv[1]);
  auto container = openStore();
  if (!container) return 3;
  const std::string action = argv[2];
  if (action == "fill")
    return argc >= 4 && fill(*container, std::atoi(argv[3]), argc == 5 ? size_t(std::atol(argv[4])) : 0) ? 0 : 4;
  if (action == "restore") return argc >= 4 ? restore(*container, argv[3], argc == 5 ? std::atoi(argv[4]) : 0) : 2;
  if (action != "backup") return 2;

  std::mutex mutex;
  std::string archive;
  bool done = false;
  NTBackupsManager::startBackup(false, container, [&](float, const NTBackup* backup, const ns::Error* error) {
    std::lock_guard lock(mutex);
    if (backup) archive = backup->URL().path();
    if (backup || error) done = true;
  });
  dispatch::RunLoop::main().runUntil([&] {
    std::lock_guard lock(mutex);
    return done;
  }, 900);
  std::printf("archive %s\npeak %ld\n", archive.c_str(), peakKiB());
  std::fflush(stdout);
  dispatch::shutdown();
  return archive.empty() ? 5 : 0;
}
