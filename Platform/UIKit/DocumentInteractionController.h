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
// nothing (no such folder, not a folder, a failed copy).
#pragma once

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
  // The open-in menu's copy: the path written, or nullopt with why not.
  std::optional<std::string> saveCopy(const std::string& folder, std::string* why) const;

 private:
  std::string url_, name_, uti_;
  std::weak_ptr<DocumentInteractionControllerDelegate> delegate_;
  Shown shown_ = Shown::None;
};

// Copies the regular file `source` into `folder` as a file that appears
// whole under `name` or its first free numbered name, or not at all (a
// full disk, a program killed while it copies). The path written, or
// nothing with `error`.
std::optional<std::string> copyWhole(const std::string& source, const std::string& folder, const std::string& name,
                                     ns::Error* error = nullptr);

}  // namespace ui
