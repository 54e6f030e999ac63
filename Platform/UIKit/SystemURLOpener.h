// What the system does with an address the app asks it to open and no app
// of the device's own takes (Application::openURL): a web page, a mail
// address, a phone number. The host program sets it; without one such an
// address is recorded and answered as not opened.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ui {

// Whether it opened `url`.
using SystemURLOpener = std::function<bool(const std::string& url)>;
void setSystemURLOpener(SystemURLOpener opener);

// What the device does with the settings URL (kOpenSettingsURLString):
// its settings show the app's page and the app leaves the front. It runs
// once the app's current work is over, as a device switches apps after
// the tap that asked for it. The host program sets it; without one the
// URL is recorded and answered as opened, and nothing more happens.
using SettingsOpener = std::function<void()>;
void setSettingsOpener(SettingsOpener opener);

// Whether the address at `index` of Application::openedURLs() (every one
// the app asked to open, in order) was opened, by an app of the device's
// own or by the system.
bool wasOpened(size_t index);

}  // namespace ui
