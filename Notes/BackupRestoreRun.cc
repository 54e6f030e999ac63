#include "Notes/BackupRestoreRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "Libraries/ErrorReport/ErrorReport.h"
#include "Notes/NTBackupTask.h"
#include "Notes/NTData.h"
#include "Platform/CoreData/PersistentStoreCoordinator.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Upkeep.h"

namespace BackupRestore {

namespace {

// Where restores run. Nothing an action does waits for one (the HUD tells
// how far it is, the message its end), so it is no work the input layer
// settles for; `wait` waits for its background task.
const std::shared_ptr<dispatch::Queue>& restoreQueue() {
  static const auto queue = [] {
    auto made = dispatch::Queue::serial("Restore Backup");
    dispatch::markAsUpkeep(*made);
    return made;
  }();
  return queue;
}

// One restore under way, and the hand-over of its batches to the main
// queue once it is in.
struct Run {
  std::atomic<bool> stop{false};
  // Its background task: ended by the restore, or by a stop that did not
  // wait for it to let go.
  std::shared_ptr<NTBackupTask> task;
  std::mutex mutex;
  std::condition_variable changed;
  size_t merged = 0;  // batches the context has merged

  void stopNow() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
  }
  void batchMerged() {
    {
      std::lock_guard lock(mutex);
      ++merged;
    }
    changed.notify_all();
  }
  // Until `batches` are merged; false when stopped first.
  bool awaitMerged(size_t batches) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return merged >= batches || stop; });
    return merged >= batches;
  }
};

// The restores under way.
struct Runs {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<Run>> running;
  bool stopping = false;  // from stopAll() until resume()

  // Never destroyed: a restore may end while the process exits.
  static Runs& shared() {
    static Runs* runs = new Runs;
    return *runs;
  }
  // False when restores are stopped.
  bool add(std::shared_ptr<Run> run) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    running.push_back(std::move(run));
    return true;
  }
  void remove(const std::shared_ptr<Run>& run) {
    {
      std::lock_guard lock(mutex);
      running.erase(std::remove(running.begin(), running.end(), run), running.end());
    }
    changed.notify_all();
  }
};

// What a restore did.
struct Outcome {
  Ending ending;
  std::vector<cd::SavedObjectIDs> batches;
};

// The context brings the restore in a batch at a time: the rows of each
// batch's new objects are read here, off the main thread, and handed over
// whole, and the next batch is read only once the context has merged this
// one and let go of its texts (as the restore let go of each batch once
// saved). Stopped, it hands over no more.
void handOver(cd::PersistentStoreCoordinator& own, const Outcome& outcome, const std::shared_ptr<Run>& run,
              const std::weak_ptr<cd::ManagedObjectContext>& weak) {
  for (size_t b = 0; b < outcome.batches.size() && !run->stop; ++b) {
    auto batch = std::make_shared<cd::SavedObjectIDs>(outcome.batches[b]);
    auto rows = std::make_shared<cd::ObjectRows>(own.readRows(batch->inserted));
    dispatch::Queue::main()->async([weak, batch, rows, run] {
      if (auto context = weak.lock()) {
        context->mergeChanges(*batch, std::move(*rows));
        context->refreshAllObjects();
      }
      rows->clear();
      run->batchMerged();
    });
    if (!run->awaitMerged(b + 1)) return;
  }
}

// Restores through connections of its own to the stores of `coordinator`,
// on this thread, and hands what it restored over to `weak`.
void restoreAside(cd::PersistentStoreCoordinator& coordinator, const NTBackupsManager::Folders& folders,
                  const std::vector<Choice>& choices, const std::shared_ptr<Run>& run,
                  const std::function<void(float)>& progress,
                  const std::weak_ptr<cd::ManagedObjectContext>& weak, Outcome& outcome) {
  ns::Error error;
  auto own = coordinator.withConnectionsOfItsOwn(&error);
  if (!own) {
    QB_REPORT(error);
    return;
  }
  auto context = std::make_shared<cd::ManagedObjectContext>(cd::ManagedObjectContext::ConcurrencyType::PrivateQueue);
  context->setPersistentStoreCoordinator(own);
  size_t told = 0;  // the percent last told
  Watch watch;
  watch.stopped = [&run] { return run->stop.load(); };
  watch.saved = [&outcome](const cd::SavedObjectIDs& saved) { outcome.batches.push_back(saved); };
  if (progress) {
    watch.progress = [&told, &progress](size_t done, size_t total) {
      const size_t percent = done * 100 / total;
      if (percent == told) return;
      told = percent;
      dispatch::Queue::main()->async([progress, share = float(done) / float(total)] { progress(share); });
    };
  }
  context->performAndWait([&] { outcome.ending.restored = restoreNotes(*context, folders, choices, watch); });
  if (outcome.ending.restored) handOver(*own, outcome, run, weak);
}

}  // namespace

void start(std::shared_ptr<cd::ManagedObjectContext> context, NTBackupsManager::Folders folders,
           std::vector<Choice> choices, std::function<void(float)> progress, std::function<void(const Ending&)> ended) {
  auto tell = [ended](Ending ending) {
    dispatch::Queue::main()->async([ended, ending = std::move(ending)] {
      if (ended) ended(ending);
    });
  };
  auto coordinator = context ? context->persistentStoreCoordinator() : nullptr;
  // What the context held unsaved is the person's own: saved on its own,
  // so that taking the restore back takes nothing else back.
  if (!coordinator || (context->hasChanges() && !NTData::saveContext(*context))) return tell({});
  auto run = std::make_shared<Run>();
  auto task = run->task = NTBackupTask::begin("Restore Backup");
  if (!Runs::shared().add(run)) {
    task->end();
    return tell({std::nullopt, true});
  }
  std::weak_ptr<cd::ManagedObjectContext> weak = context;
  restoreQueue()->async([run, task, coordinator, weak, folders = std::move(folders), choices = std::move(choices),
                         progress = std::move(progress), ended = std::move(ended)] {
    Outcome outcome;
    restoreAside(*coordinator, folders, choices, run, progress, weak, outcome);
    outcome.ending.stopped = !outcome.ending.restored && run->stop.load();
    dispatch::Queue::main()->async([ended, ending = std::move(outcome.ending)] {
      if (ended) ended(ending);
    });
    Runs::shared().remove(run);
    task->end();
  });
}

void stopAll(std::optional<std::chrono::milliseconds> atMost) {
  auto& runs = Runs::shared();
  std::unique_lock lock(runs.mutex);
  runs.stopping = true;
  for (const auto& run : runs.running) run->stopNow();
  auto letGo = [&runs] { return runs.running.empty(); };
  if (!atMost) return runs.changed.wait(lock, letGo);
  runs.changed.wait_for(lock, atMost.value(), letGo);
  // One held up is no work the app's end waits for.
  for (const auto& run : runs.running) run->task->end();
}

void resume() {
  auto& runs = Runs::shared();
  std::lock_guard lock(runs.mutex);
  runs.stopping = false;
}

}  // namespace BackupRestore
