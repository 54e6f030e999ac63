// Offers a file to other apps ("Open in..."), or previews it. Nothing
// leaves this machine: the menus are recorded as shown, and the delegate
// hears that they were dismissed when dismissMenu() is called.
//
// The open-in menu is where a file leaves the device here: an alert "Save
// in" asks for a folder of this machine (kDefaultSaveFolder when left
// empty, made when missing; "~" is the home folder) and copies the file
// into it under its own name, or a free one ("name (1).ext") when that is
// taken, never over another file; the copy takes its name only once it is
// whole (copyWhole). It then names the file it wrote, or says why it wrote
// nothing (no such folder, not a folder, a failed copy). The file is read
// as the device's files are (openFileToRead): never through a link.
//
// The copy runs off the main thread, as an application background task
// ("Save in"), so that the screen answers while a large file is copied;
// the delegate hears how far it is. endSavingCopies() (the program ends)
// stops every copy at once, leaving nothing of it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/UIKit/Geometry.h"

namespace ui {

class DocumentInteractionController;
class View;

class DocumentInteractionControllerDelegate {
 public:
  virtual ~DocumentInteractionControllerDelegate() = default;
  virtual void didDismissOptionsMenu(DocumentInteractionController&) {}
  virtual void didDismissOpenInMenu(DocumentInteractionController&) {}
  // The open-in menu's copy, on the main thread: begun, the share of its
  // bytes copied (each time it grows by a percent), and ended (whole,
  // failed or stopped), before the answer shows. The delegate is held
  // until the copy ends.
  virtual void willBeginSavingCopy(DocumentInteractionController&) {}
  virtual void savingCopyProgressed(DocumentInteractionController&, float /*share*/) {}
  virtual void didEndSavingCopy(DocumentInteractionController&) {}
};

// How a copy is told to stop, and tells how far it is.
struct CopyControl {
  std::atomic<bool> stop{false};
  // Held while the copy takes its name: a stop asked for under it comes
  // either before the name (nothing is kept) or after it (the copy is
  // whole).
  std::mutex naming;
  // Called on the copying thread with the share of the bytes copied, each
  // time it grows by a percent.
  std::function<void(float share)> progress;
};

class DocumentInteractionController : public std::enable_shared_from_this<DocumentInteractionController> {
 public:
  static constexpr const char* kDefaultSaveFolder = "~/Downloads";
  static std::shared_ptr<DocumentInteractionController> withURL(std::string fileURL);

  const std::string& url() const { return url_; }
  // The file's name (last path component), unless set.
  std::string name() const;
  void setName(std::string n) { name_ = std::move(n); }
  const std::string& uti() const { return uti_; }
  void setUTI(std::string u) { uti_ = std::move(u); }
  void setDelegate(std::weak_ptr<DocumentInteractionControllerDelegate> d) { delegate_ = std::move(d); }

  // Whether a menu could be shown (always, for an existing file). The
  // open-in menu shows over the top view controller of `inView`'s window.
  bool presentOptionsMenu(const Rect& fromRect, View* inView, bool animated);
  bool presentOpenInMenu(const Rect& fromRect, View* inView, bool animated);
  bool presentPreview(bool animated);
  enum class Shown { None, OptionsMenu, OpenInMenu, Preview };
  Shown shown() const { return shown_; }
  void dismissMenu(bool animated);
  // The open-in menu's copy, on the calling thread: the path written, or
  // nullopt with why not (stopped: "... was stopped: the program ended.").
  std::optional<std::string> saveCopy(const std::string& folder, std::string* why,
                                      CopyControl* control = nullptr) const;
  // saveCopy on a queue of its own, as the menu's Save runs it: the
  // delegate hears how far it is; `answer` gets the path written, or why
  // not, on the main queue, unless endSavingCopies() stopped it.
  void startSavingCopy(const std::string& folder,
                       std::function<void(const std::optional<std::string>& written, const std::string& why)> answer);

 private:
  std::string url_, name_, uti_;
  std::weak_ptr<DocumentInteractionControllerDelegate> delegate_;
  Shown shown_ = Shown::None;
};

// Copies the regular file open at `from` (named `source` in errors) into
// `folder` as a file that appears whole under `name` or its first free
// numbered name, or not at all (a full disk, a program killed while it
// copies, a stop asked for through `control`). The path written, or
// nothing with `error`. It goes to the disk piece by piece as it is
// written, so that neither a stop nor making it durable at the end waits
// for a large file's bytes to be flushed at once; a stop is seen between
// pieces.
std::optional<std::string> copyWhole(int from, const std::string& source, const std::string& folder,
                                     const std::string& name, ns::Error* error = nullptr,
                                     CopyControl* control = nullptr);

// Stops every open-in copy under way and waits until each has let go of
// its unfinished file: none is kept, and none takes its name after this
// returns. With `atMost`, as the program ends, it waits no longer than
// that: a copy held up past it (a slow disk) is left to end with the
// process, its file never named, and its background task ends now. Any
// thread but a copying one.
void endSavingCopies(std::optional<std::chrono::milliseconds> atMost = std::nullopt);

}  // namespace ui
