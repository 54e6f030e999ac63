#include "Platform/UIKit/DocumentInteractionController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FreeFileName.h"
#include "Platform/Foundation/HeldSteps.h"
#include "Platform/Foundation/URL.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/View.h"
#include "Platform/UIKit/Window.h"

namespace ui {

std::shared_ptr<DocumentInteractionController> DocumentInteractionController::withURL(std::string fileURL) {
  auto c = std::make_shared<DocumentInteractionController>();
  c->url_ = std::move(fileURL);
  return c;
}

namespace {
// A file URL's path, decoded ("%20" is a space); anything else is a path.
std::string pathOf(const std::string& url) {
  if (url.rfind("file:", 0) != 0) return url;
  auto parsed = ns::URL::withString(url);
  return parsed ? parsed->path() : std::string();
}
}  // namespace

namespace {
// An error's description, to go on within a sentence.
std::string sentencePart(const ns::Error& error) {
  std::string text = error.localizedDescription();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}
}  // namespace

std::string DocumentInteractionController::name() const {
  if (!name_.empty()) return name_;
  return std::filesystem::path(pathOf(url_)).filename().string();
}

bool DocumentInteractionController::presentOptionsMenu(const Rect&, View*, bool) {
  if (!std::filesystem::exists(pathOf(url_))) return false;
  shown_ = Shown::OptionsMenu;
  return true;
}

bool DocumentInteractionController::presentOpenInMenu(const Rect&, View* inView, bool animated) {
  if (!std::filesystem::exists(pathOf(url_))) return false;
  Window* window = inView ? inView->window() : nullptr;
  auto top = window ? window->topViewController() : nullptr;
  if (!top) return false;
  shown_ = Shown::OpenInMenu;
  auto alert = AlertController::make("Save in", "The folder of this computer to save \u201c" + name() + "\u201d in (" +
                                                    kDefaultSaveFolder + " when left empty):",
                                     AlertControllerStyle::Alert);
  alert->addTextField([](TextField& field) { field.setPlaceholder("Folder"); });
  auto self = shared_from_this();
  std::weak_ptr<AlertController> weakAlert = alert;
  std::weak_ptr<ViewController> weakTop = top;
  alert->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel, [self](AlertAction&) { self->dismissMenu(false); }));
  auto save = AlertAction::make("Save", AlertActionStyle::Default, [self, weakAlert, weakTop](AlertAction&) {
    auto shown = weakAlert.lock();
    std::string folder = shown && !shown->textFields().empty() ? shown->textFields().front()->text() : "";
    self->dismissMenu(false);
    self->startSavingCopy(folder, [weakTop](const std::optional<std::string>& written, const std::string& why) {
      auto answer = AlertController::make(written ? "Saved" : "Not Saved", written ? "Wrote " + *written + "." : why,
                                          AlertControllerStyle::Alert);
      answer->addAction(AlertAction::make("OK", AlertActionStyle::Default, nullptr));
      if (auto presenter = weakTop.lock()) presenter->presentViewController(answer, true);
    });
  });
  alert->addAction(save);
  alert->setPreferredAction(save);
  top->presentViewController(alert, animated);
  return true;
}

namespace {

// Where copies run, one after another. Nothing on the screen waits for
// one (the HUD tells how far it is, the answer comes when it ends), so an
// action does not wait for it either: it is upkeep to the input layer;
// `wait` waits for its background task.
const std::shared_ptr<dispatch::Queue>& copyQueue() {
  static const auto queue = [] {
    auto made = dispatch::Queue::serial("Save in");
    dispatch::markAsUpkeep(*made);
    return made;
  }();
  return queue;
}

// The copies under way.
struct Copies {
  struct Running {
    std::shared_ptr<CopyControl> control;
    BackgroundTaskIdentifier task;
  };
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<Running> running;
  static Copies& shared() {
    static Copies* copies = new Copies;  // outlives the queues' last blocks
    return *copies;
  }
};

}  // namespace

void DocumentInteractionController::startSavingCopy(
    const std::string& folder,
    std::function<void(const std::optional<std::string>& written, const std::string& why)> answer) {
  auto self = shared_from_this();
  auto delegate = delegate_.lock();
  auto main = dispatch::Queue::main();
  auto control = std::make_shared<CopyControl>();
  control->progress = [main, self, delegate](float share) {
    if (delegate) main->async([self, delegate, share] { delegate->savingCopyProgressed(*self, share); });
  };
  std::weak_ptr<CopyControl> weak = control;
  const auto task = Application::shared().beginBackgroundTask("Save in", [weak] {
    if (auto c = weak.lock()) c->stop = true;
  });
  {
    std::lock_guard lock(Copies::shared().mutex);
    Copies::shared().running.push_back({control, task});
  }
  if (delegate) delegate->willBeginSavingCopy(*this);
  copyQueue()->async([self, delegate, control, folder, answer = std::move(answer), main, task] {
    std::string why;
    auto written = self->saveCopy(folder, &why, control.get());
    const bool stopped = control->stop.load();
    main->async([self, delegate, answer, written, why, stopped, task] {
      if (delegate) delegate->didEndSavingCopy(*self);
      // Stopped as the program ends: there is no one to tell.
      if (!stopped && answer) answer(written, why);
      Application::shared().endBackgroundTask(task);
    });
    auto& copies = Copies::shared();
    std::lock_guard lock(copies.mutex);
    std::erase_if(copies.running, [&control](const Copies::Running& copy) { return copy.control == control; });
    copies.ended.notify_all();
  });
}

void endSavingCopies(std::optional<std::chrono::milliseconds> atMost) {
  auto& copies = Copies::shared();
  std::unique_lock lock(copies.mutex);
  for (const auto& copy : copies.running) {
    std::lock_guard naming(copy.control->naming);
    copy.control->stop = true;
  }
  auto letGo = [&copies] { return copies.running.empty(); };
  if (!atMost) return copies.ended.wait(lock, letGo);
  copies.ended.wait_for(lock, *atMost, letGo);
  // One held up is no work the app's end waits for.
  for (const auto& copy : copies.running) Application::shared().endBackgroundTask(copy.task);
}

std::optional<std::string> DocumentInteractionController::saveCopy(const std::string& folder, std::string* why,
                                                                   CopyControl* control) const {
  namespace fs = std::filesystem;
  auto fail = [why](std::string reason) -> std::optional<std::string> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  std::string named = folder.empty() ? kDefaultSaveFolder : folder;
  std::string path = named;
  if (path == "~" || path.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("There is no home folder to save in. Nothing was saved.");
    path = home + path.substr(1);
  }
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (!fs::exists(status) && named == kDefaultSaveFolder) {
    // The folder offered when nothing is typed is made, as a browser makes
    // it; one typed that is not there may be a slip, and is only named.
    ns::Error error;
    if (!ns::FileManager::defaultManager().createDirectory(path, true, &error))
      return fail("The file could not be saved in " + named + ": " + sentencePart(error) + ".");
    status = fs::status(path, ec);
  }
  if (!fs::exists(status)) return fail("There is no folder " + named + ". Nothing was saved.");
  if (!fs::is_directory(status)) return fail(named + " is not a folder. Nothing was saved.");
  ns::Error error;
  const std::string source = pathOf(url_);
  const std::string name = fs::path(source).filename().string();
  // Read as the device's own files are: a link put in the file's place, or
  // in a folder's on the way, would hand out whatever it points at.
  const int from = ns::openFileToRead(source, &error);
  if (from < 0) return fail(error.localizedDescription() + " Nothing was saved.");
  auto written = copyWhole(from, source, path, name, &error, control);
  ::close(from);
  if (control && control->stop) return fail("Saving \u201c" + name + "\u201d was stopped: the program ended.");
  if (!written) return fail("The file could not be saved in " + named + ": " + sentencePart(error) + ".");
  return written;
}

namespace {

// How much of a copy is written before it is sent on to the disk. Each
// piece is flushed while the next is written, so that what waits to be
// flushed never grows past two pieces, however large the file.
constexpr uint64_t kFlushedPiece = uint64_t{8} << 20;

// Sends what `fd` holds from `from` to `to` on to the disk, and waits for
// what was sent before `from`. What fails here fails again, and is told,
// where the copy is made durable.
void flushPiece(int fd, uint64_t from, uint64_t to) {
  ::sync_file_range(fd, off64_t(from), off64_t(to - from), SYNC_FILE_RANGE_WRITE);
  if (from > 0) ::sync_file_range(fd, 0, off64_t(from), SYNC_FILE_RANGE_WAIT_BEFORE);
}

}  // namespace

std::optional<std::string> copyWhole(int from, const std::string& source, const std::string& folder,
                                     const std::string& name, ns::Error* error, CopyControl* control) {
  struct stat info {};
  const uint64_t total = ::fstat(from, &info) == 0 && info.st_size > 0 ? uint64_t(info.st_size) : 0;
  auto copy = ns::NewFile::startIn(folder, error, 0666, name);
  if (!copy) return std::nullopt;
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t copied = 0;
  uint64_t flushed = 0;  // sent on to the disk
  uint64_t told = 0;  // the percent last told
  for (;;) {
    // Stopped: the unfinished copy goes with `copy`, never named.
    if (control && control->stop) return std::nullopt;
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ns::setError(error, ns::fileError(errno, source, false));
      return std::nullopt;
    }
    if (n == 0) break;
    if (!copy->write(buffer.data(), size_t(n), error)) return std::nullopt;
    if (copied == 0) ns::holdAtStep("save-copy");
    copied += uint64_t(n);
    if (copied - flushed >= kFlushedPiece) {
      flushPiece(copy->descriptor(), flushed, copied);
      flushed = copied;
    }
    const uint64_t percent = total ? std::min<uint64_t>(copied * 100 / total, 100) : 0;
    if (control && control->progress && percent > told) {
      told = percent;
      control->progress(float(copied) / float(std::max(total, copied)));
    }
  }
  if (!control) return copy->keepUnderFreeName(name, error);
  // The last of it reaches the disk before the name is taken, outside the
  // hold a stop waits on; a failure is told where the name is taken.
  ::fdatasync(copy->descriptor());
  std::lock_guard naming(control->naming);
  if (control->stop) return std::nullopt;
  return copy->keepUnderFreeName(name, error);
}

bool DocumentInteractionController::presentPreview(bool) {
  if (!std::filesystem::exists(pathOf(url_))) return false;
  shown_ = Shown::Preview;
  return true;
}

void DocumentInteractionController::dismissMenu(bool) {
  Shown was = shown_;
  shown_ = Shown::None;
  auto d = delegate_.lock();
  if (!d) return;
  if (was == Shown::OptionsMenu) d->didDismissOptionsMenu(*this);
  if (was == Shown::OpenInMenu) d->didDismissOpenInMenu(*this);
}

}  // namespace ui
