#include "Apps/quillbox/DeviceSettings.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <memory>
#include <vector>

#include "Libraries/AppSupportKit/TXKit.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/StringCase.h"
#include "Platform/Graphics/Path.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/SystemURLOpener.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UserNotifications/UserNotificationCenter.h"

namespace quillbox {

namespace {

using Target = DeviceSettings::Target;

struct State {
  bool open = false;
  uint64_t changes = 0;
  ns::NotificationCenter::TokenPtr comingBack;
};

State& state() {
  static State s;
  return s;
}

// The page comes up over the home screen; the window draws it anew.
void showPage() {
  state().open = true;
  ++state().changes;
}

void close() {
  if (!std::exchange(state().open, false)) return;
  ++state().changes;
}

// The page's switches, top first.
struct Switch {
  Target target;
  const char* title;
};
const Switch kSwitches[] = {
    {Target::Notifications, DeviceSettings::kNotifications},
    {Target::ICloudDrive, DeviceSettings::kICloudDrive},
};

bool notificationsAllowed() {
  return un::UserNotificationCenter::currentNotificationCenter()->authorizationStatus() ==
         un::AuthorizationStatus::Authorized;
}

bool isOn(Target target) {
  if (target == Target::Notifications) return notificationsAllowed();
  return ns::Device::current().facts().iCloudSignedIn;
}

// Kept at once, where the device keeps each: the centre's answer, the
// device's facts.
void flip(Target target) {
  if (target == Target::Notifications) {
    un::UserNotificationCenter::currentNotificationCenter()->setAuthorizationStatus(
        notificationsAllowed() ? un::AuthorizationStatus::Denied : un::AuthorizationStatus::Authorized);
  } else {
    auto& device = ns::Device::current();
    ns::DeviceFacts facts = device.facts();
    facts.iCloudSignedIn = !facts.iCloudSignedIn;
    device.setFacts(facts);
  }
  ++state().changes;
}

const char* titleOf(Target target) {
  for (const Switch& s : kSwitches)
    if (s.target == target) return s.title;
  return "";
}

// The page's layout on the screen, in points: a navigation bar with the
// way back to Quillbox, a section's header and a row a switch.
constexpr double kBarHeight = 44, kSideInset = 16, kRowHeight = 44, kHeaderHeight = 56, kCorner = 10;
constexpr double kSwitchWidth = 51, kSwitchHeight = 31, kKnobInset = 2;

ui::Rect barFrame() {
  ui::Rect screen = ui::Screen::main().bounds();
  return ui::Rect(screen.minX(), screen.minY() + ui::Screen::main().statusBarHeight(), screen.width(), kBarHeight);
}

ui::Rect backFrame() {
  ui::Rect bar = barFrame();
  return ui::Rect(bar.minX(), bar.minY(), std::min(140.0, bar.width() / 3), bar.height());
}

ui::Rect rowFrame(size_t index) {
  ui::Rect bar = barFrame();
  return ui::Rect(bar.minX() + kSideInset, bar.maxY() + kHeaderHeight + kRowHeight * double(index),
                  bar.width() - 2 * kSideInset, kRowHeight);
}

std::string header() { return "ALLOW " + ns::uppercaseString(TXKit::applicationName()) + " TO ACCESS"; }

std::unique_ptr<cg::TextLayout> text(const std::string& words, std::shared_ptr<const ui::Font> font,
                                     std::shared_ptr<const ui::Color> color = nullptr) {
  ui::TextDrawingOptions options;
  options.defaultFont = std::move(font);
  if (color) options.defaultColor = std::move(color);
  options.maximumLines = 1;
  return ui::layoutText(ns::AttributedString(words), 0, options);
}

void drawSwitch(cg::ImageContext& context, const ui::Rect& row, bool on) {
  ui::Rect track(row.maxX() - kSideInset - kSwitchWidth, row.midY() - kSwitchHeight / 2, kSwitchWidth, kSwitchHeight);
  context.setFillColor(on ? cg::Rgba{0.2, 0.78, 0.35, 1} : cg::Rgba::gray(0.88));
  context.fillPath(cg::Path::roundedRect(track, kSwitchHeight / 2));
  double knob = kSwitchHeight - 2 * kKnobInset;
  double x = on ? track.maxX() - kKnobInset - knob : track.minX() + kKnobInset;
  context.setFillColor(cg::Rgba::white());
  context.fillEllipse(ui::Rect(x, track.minY() + kKnobInset, knob, knob));
}

}  // namespace

void DeviceSettings::install() {
  ui::setSettingsOpener([] {
    // Asked from the app's own work (an alert's button): the app leaves
    // the front as that work ends, and the settings come up.
    showPage();
    ui::Application::shared().enterBackground();
  });
  // However Quillbox comes back (its page's way back, a notification
  // opened, `foreground`), the settings are left behind.
  if (!state().comingBack)
    state().comingBack = ns::NotificationCenter::defaultCenter().addObserver(
        ui::kApplicationWillEnterForegroundNotification, &ui::Application::shared(), nullptr,
        [](const ns::Notification&) { close(); });
}

void DeviceSettings::open() {
  showPage();
  ui::Input::background();
}

bool DeviceSettings::showing() {
  auto& app = ui::Application::shared();
  return state().open && app.applicationState() == ui::ApplicationState::Background &&
         app.isProtectedDataAvailable();
}

uint64_t DeviceSettings::changes() { return state().changes; }

bool DeviceSettings::toggle(const std::string& title) {
  for (const Switch& s : kSwitches) {
    if (title != s.title) continue;
    flip(s.target);
    return true;
  }
  return false;
}

void DeviceSettings::leave() {
  close();
  ui::Input::foreground();
}

std::string DeviceSettings::lines() {
  const std::string app = TXKit::applicationName();
  std::string out = "Device settings for " + app + " (back or tap " + app + " returns to " + app + ")\n";
  for (const Switch& s : kSwitches)
    out += "  \"" + std::string(s.title) + "\" Switch[" + (isOn(s.target) ? "on" : "off") + "]\n";
  return out;
}

std::string DeviceSettings::refusal() {
  return std::string("The device's settings are in front: toggle ") + kNotifications + " or " + kICloudDrive +
         ", or back returns to " + TXKit::applicationName();
}

std::string DeviceSettings::noSwitch(const std::string& title) {
  return "The device's settings have no switch \"" + title + "\": toggle " + kNotifications + " or " + kICloudDrive;
}

void DeviceSettings::drawOver(cg::ImageContext& context) {
  if (!showing()) return;
  ui::Rect screen = ui::Screen::main().bounds();
  // The device's page covers the app: grouped rows on a light grey.
  context.setFillColor(cg::Rgba::gray(0.95));
  context.fillRect(screen);
  const auto tint = ui::Color::withRGBA(0, 0.48, 1, 1);
  ui::Rect bar = barFrame();
  auto back = text("\u2039 " + TXKit::applicationName(), ui::Font::systemFont(17), tint);
  context.drawText(*back, {bar.minX() + 8, bar.midY() - back->size().height / 2});
  auto title = text("Settings", ui::Font::boldSystemFont(17));
  context.drawText(*title, {bar.midX() - title->size().width / 2, bar.midY() - title->size().height / 2});
  auto section = text(header(), ui::Font::systemFont(13), ui::Color::withWhite(0.45));
  ui::Rect first = rowFrame(0);
  context.drawText(*section, {first.minX() + kSideInset, first.minY() - 8 - section->size().height});
  const size_t rows = std::size(kSwitches);
  ui::Rect group(first.minX(), first.minY(), first.width(), kRowHeight * double(rows));
  context.setFillColor(cg::Rgba::white());
  context.fillPath(cg::Path::roundedRect(group, kCorner));
  for (size_t i = 0; i < rows; ++i) {
    ui::Rect row = rowFrame(i);
    if (i > 0) {
      context.setFillColor(cg::Rgba::gray(0.8));
      context.fillRect(ui::Rect(row.minX() + kSideInset, row.minY(), row.width() - kSideInset, 0.5));
    }
    auto name = text(kSwitches[i].title, ui::Font::systemFont(17));
    context.drawText(*name, {row.minX() + kSideInset, row.midY() - name->size().height / 2});
    drawSwitch(context, row, isOn(kSwitches[i].target));
  }
}

std::optional<DeviceSettings::Target> DeviceSettings::at(ui::Point point) {
  if (!showing()) return std::nullopt;
  if (backFrame().contains(point)) return Target::Back;
  size_t row = 0;
  for (const Switch& s : kSwitches)
    if (rowFrame(row++).contains(point)) return s.target;
  return std::nullopt;
}

void DeviceSettings::tap(Target target) {
  if (target == Target::Back) leave();
  else toggle(titleOf(target));
}

}  // namespace quillbox
