#include "Platform/UIKit/DocumentInteractionController.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FreeFileName.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Foundation/URL.h"
#include "Platform/UIKit/AlertController.h"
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
    std::string why;
    auto written = self->saveCopy(folder, &why);
    self->dismissMenu(false);
    auto answer = AlertController::make(written ? "Saved" : "Not Saved", written ? "Wrote " + *written + "." : why,
                                        AlertControllerStyle::Alert);
    answer->addAction(AlertAction::make("OK", AlertActionStyle::Default, nullptr));
    if (auto presenter = weakTop.lock()) presenter->presentViewController(answer, true);
  });
  alert->addAction(save);
  alert->setPreferredAction(save);
  top->presentViewController(alert, animated);
  return true;
}

std::optional<std::string> DocumentInteractionController::saveCopy(const std::string& folder, std::string* why) const {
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
  auto written = copyWhole(source, path, fs::path(source).filename().string(), &error);
  if (!written) return fail("The file could not be saved in " + named + ": " + sentencePart(error) + ".");
  return written;
}

std::optional<std::string> copyWhole(const std::string& source, const std::string& folder, const std::string& name,
                                     ns::Error* error) {
  const int from = ns::openRegularFile(source);
  if (from < 0) {
    ns::setError(error, ns::fileError(errno, source, false));
    return std::nullopt;
  }
  auto copy = ns::NewFile::startIn(folder, error, 0666, name);
  if (!copy) {
    ::close(from);
    return std::nullopt;
  }
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ns::setError(error, ns::fileError(errno, source, false));
      ::close(from);
      return std::nullopt;
    }
    if (n == 0) break;
    if (!copy->write(buffer.data(), size_t(n), error)) {
      ::close(from);
      return std::nullopt;
    }
  }
  ::close(from);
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
