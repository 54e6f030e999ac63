// `quit`: as on the device, the app goes to the background (saving what is
// open) and the system ends it there. What the store could not take (a
// full disk, a removed device) would be lost with the process, so the
// first `quit` that leaves changes unsaved keeps the app running and says
// so; the next one ends it anyway, and the program's status tells. A note
// just added and still empty is no such change: the person leaves it by
// quitting, and it goes as leaving it on screen makes it go (a kept note
// whose text was erased on screen keeps its stored text).
#include <chrono>
#include <string>

#include "Apps/quillbox/HostSession.h"
#include "Apps/quillbox/LinkOpening.h"
#include "Notes/AppDelegate.h"
#include "Notes/BackupRestoreRun.h"
#include "Notes/DetailViewController.h"
#include "Notes/NTNote.h"
#include "Platform/CoreData/ManagedObjectContext.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/UserDefaultsStore.h"
#include "Platform/Network/EndOfTransfers.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/DocumentInteractionController.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/PrintService.h"
#include "Platform/UIKit/Window.h"

namespace quillbox {
namespace {

// How long the end waits for a stopped restore or copy to let go: more
// than a note's or a piece's work, and no longer, whatever a slow disk
// holds it up with (what it leaves is never committed or named).
constexpr std::chrono::milliseconds kLettingGo{500};
// How long the end waits for work queued on other queues (the launch's,
// the libraries' own on the way out): far more than such work takes, and
// short enough that a worker held up (a slow disk) never holds the end
// past about a second; what it was doing is left as a kill leaves it.
constexpr double kQueuedWorkWait = 1;
// How long what the app sends on its way out (its uploads as it leaves the
// front) may take, while its server answers.
constexpr double kTransfersGrace = 2;

// The objects the app's context holds changed and not saved.
int unsavedChanges() {
  auto delegate = std::dynamic_pointer_cast<AppDelegate>(ui::Application::shared().delegate());
  if (!delegate || delegate->storeLoadError()) return 0;
  auto context = delegate->managedObjectContext();
  if (!context) return 0;
  size_t count = 0;
  context->performAndWait([&] {
    count = context->insertedObjects().size() + context->updatedObjects().size() + context->deletedObjects().size();
  });
  return static_cast<int>(count);
}

// A note open in an editor of which nothing was ever kept (one just added)
// is left as going back from it leaves it: saved, or thrown away when it
// holds nothing but blanks. One that was kept stays as it was kept, even
// when what is shown of it was erased meanwhile: an erasure is never
// stored by quitting.
void leaveOpenNotes(const std::shared_ptr<ui::ViewController>& controller) {
  if (!controller) return;
  if (auto editor = std::dynamic_pointer_cast<DetailViewController>(controller)) {
    auto note = editor->note();
    if (note && note->managedObjectContext() && !note->isDeleted() &&
        ns::trimmingWhitespaceAndNewlines(note->string().value_or("")).empty())
      editor->saveNoteDeleteIfEmpty(true);
  }
  // A copy: leaving a note may change what the screens hold.
  auto children = controller->childViewControllers();
  for (const auto& child : children) leaveOpenNotes(child);
  leaveOpenNotes(controller->presentedViewController());
}

}  // namespace

std::string HostSession::changes(int n) { return std::to_string(n) + (n == 1 ? " change" : " changes"); }

HostSession::Result HostSession::quit(bool anyway) {
  if (ended_) return Result{true, true, false, {}};
  auto& app = ui::Application::shared();
  // A print under way ends now, with the command it waits on: what it made
  // whole is kept, and no printer holds the quit up.
  ui::endPrinting();
  // So does a restore from a backup, taken back whole: the program ends
  // within a note's work, with nothing of it in the store.
  BackupRestore::stopAll(kLettingGo);
  // And a backup's copy under way for "Save in": nothing of it is kept.
  ui::endSavingCopies(kLettingGo);
  // What the app sets on its way out is written once, at the end.
  ns::UserDefaultsStore::holdWrites();
  // What is open is stored first, whatever other queues still do.
  for (const auto& window : app.windows()) leaveOpenNotes(window->rootViewController());
  dispatch::RunLoop::main().drain();
  app.enterBackground();
  dispatch::RunLoop::main().drain();
  if (int unsaved = unsavedChanges(); unsaved > 0 && !anyway && !quitRefused_) {
    quitRefused_ = true;
    // Back to the front, where the person can free space and quit again.
    ns::UserDefaultsStore::releaseWrites();
    BackupRestore::resume();
    ui::Input::foreground();
    return Result{false, false, true,
                  changes(unsaved) + " could not be saved: free some space and quit again, or quit anyway"};
  }
  // The app ends: no transfer holds that up (a server that never answers
  // or trickles), and work queued before (the launch's, which waited for
  // the first screen) gets a bounded while to finish, as after any action.
  LinkOpening::endFetches();
  net::endTransfers(kTransfersGrace);
  dispatch::RunLoop::main().runUntil([] { return !dispatch::otherQueuesBusy(); }, kQueuedWorkWait);
  dispatch::RunLoop::main().drain();
  app.terminate();
  dispatch::RunLoop::main().drain();
  ended_ = true;
  // The last save, at termination, may have found room after all.
  lostChanges_ = unsavedChanges();
  return Result{true, true, false, {}};
}

void HostSession::endAnyway() {
  if (ended_) return;
  quit(true);
}

}  // namespace quillbox
