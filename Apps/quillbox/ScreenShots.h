// Pictures of the screen for the host program: `shot FILE` writes one, and
// `--shots DIR` a numbered series (DIR/0000.png at the start, then one
// after every action). Nothing is drawn unless a picture is asked for.
// A picture is what the window shows: the app, with the system's
// notification banner and Face ID or Touch ID prompt over it; while the
// device is locked, its lock screen (DeviceLockScreen) in the app's place.
#pragma once

#include <memory>
#include <string>

#include "Platform/Graphics/Image.h"

namespace quillbox {

class ScreenShots {
 public:
  // The screen's picture as the window shows it.
  static std::shared_ptr<const cg::Image> picture();
  // Writes the screen as a PNG file; false and `why` when it cannot.
  static bool write(const std::string& path, std::string* why);

  // Creates `directory` when needed and writes the first picture, 0000.png.
  bool start(const std::string& directory, std::string* why);
  bool started() const { return !directory_.empty(); }
  // The next numbered picture; false and `why` when it cannot be written.
  bool next(std::string* why);

 private:
  std::string directory_;
  int number_ = 0;
};

}  // namespace quillbox
