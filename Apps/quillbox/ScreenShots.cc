/*
 * Composes the screen's picture from the app's capture and the system's overlays, and writes it as
 * a single file or as the next of a numbered series. picture() paints back to front, so the order
 * of the draw calls decides what covers what. start() sets the directory and resets the counter,
 * which next() then relies on.
 */
#include "Apps/quillbox/ScreenShots.h"

#include <cstdio>

#include "Apps/quillbox/DeviceLockScreen.h"
#include "Apps/quillbox/DeviceSettings.h"
#include "Apps/quillbox/KeptNotifications.h"
#include "Apps/quillbox/NotificationBanner.h"
#include "Apps/quillbox/PictureFile.h"
#include "Apps/quillbox/SystemPromptPanel.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/Screen.h"

namespace quillbox {

namespace {
bool systemShows() {
  return DeviceSettings::showing() || NotificationBanner::showing() || KeptNotifications::showing() ||
         SystemPromptPanel::showing();
}
}  // namespace

std::shared_ptr<const cg::Image> ScreenShots::picture() {
  if (DeviceLockScreen::showing()) {
    // The device's lock screen hides the app whole; the app's prompts wait
    // behind it with the app.
    ui::Rect screen = ui::Screen::main().bounds();
    cg::ImageContext context(screen.size, true, ui::Screen::main().scale());
    DeviceLockScreen::draw(context);
    KeptNotifications::drawOver(context);
    NotificationBanner::drawOver(context);
    return context.makeImage();
  }
  auto app = ui::ScreenPicture::capture();
  // A failed capture goes back as null, and with no overlay showing the capture is returned as it
  // is, without a second drawing pass.
  if (!app || !systemShows()) return app;
  ui::Rect screen = ui::Screen::main().bounds();
  cg::ImageContext context(screen.size, true, ui::Screen::main().scale());
  context.drawImage(*app, screen);
  // The device's settings cover the app; the prompt is modal: it dims the
  // banner with the app.
  DeviceSettings::drawOver(context);
  KeptNotifications::drawOver(context);
  NotificationBanner::drawOver(context);
  SystemPromptPanel::drawOver(context);
  return context.makeImage();
}

bool ScreenShots::write(const std::string& path, std::string* why) { return writePictureFile(picture, path, why); }

bool ScreenShots::start(const std::string& directory, std::string* why) {
  ns::Error error;
  if (!ns::FileManager::defaultManager().createDirectory(directory, true, &error)) {
    if (why) *why = "cannot make the directory " + directory + ": " + error.localizedDescription();
    return false;
  }
  directory_ = directory;
  number_ = 0;
  return next(why);
}

bool ScreenShots::next(std::string* why) {
  // Without a series this succeeds and draws nothing, so a caller need not ask started() first.
  if (directory_.empty()) return true;
  char name[32];
  // The number advances before the write, so a failed picture leaves a gap instead of its number
  // being used again. Four digits are the minimum width: 7 gives /0007.png, 10000 gives
  // /10000.png.
  std::snprintf(name, sizeof name, "/%04d.png", number_++);
  return write(directory_ + name, why);
}

}  // namespace quillbox
