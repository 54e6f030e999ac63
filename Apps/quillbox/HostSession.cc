#include "Apps/quillbox/HostSession.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "Apps/quillbox/BackgroundWait.h"
#include "Apps/quillbox/ClipboardKeys.h"
#include "Apps/quillbox/DeviceClock.h"
#include "Apps/quillbox/DeviceLockScreen.h"
#include "Apps/quillbox/DeviceSettings.h"
#include "Apps/quillbox/HelpText.h"
#include "Apps/quillbox/KeptNotifications.h"
#include "Apps/quillbox/KeypadKeys.h"
#include "Apps/quillbox/LinkOpening.h"
#include "Apps/quillbox/NotificationBanner.h"
#include "Apps/quillbox/NotificationQuestion.h"
#include "Apps/quillbox/SelectCommand.h"
#include "Apps/quillbox/SpacedText.h"
#include "Apps/quillbox/TextEntry.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/UIComponents/QBProgressHUD.h"
#include "Notes/NTSettings.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/StringCase.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/URL.h"
#include "Platform/LocalAuthentication/BiometricPrompt.h"
#include "Platform/UIKit/ActivityViewController.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/DatePicker.h"
#include "Platform/UIKit/HardwareKeyboard.h"
#include "Platform/UIKit/TableView.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/MailComposeViewController.h"
#include "Platform/UIKit/Responder.h"
#include "Platform/UIKit/TextInput.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/SystemURLOpener.h"
#include "Platform/UserNotifications/UserNotificationCenter.h"

namespace quillbox {

namespace {

using Result = HostSession::Result;

Result failed(std::string why) { return Result{false, false, false, std::move(why)}; }
Result answered(std::string text) { return Result{true, false, false, std::move(text)}; }

// An input action: the screen follows, or why nothing happened.
Result acted(bool done) {
  if (!done) return failed(ui::Input::lastFailure());
  return Result{true, false, true, {}};
}

// The side button of a phone: the app in front leaves it, as for any
// other app the person turns away from, and then the device's protected
// data goes away. Unlocking brings it back, and the app to the front if
// the lock took it from there; the app's own lock screen then asks as it
// does after any return.
Result lockDevice() {
  auto& app = ui::Application::shared();
  if (!app.isProtectedDataAvailable()) return failed("the device is locked already");
  const bool inFront = app.applicationState() != ui::ApplicationState::Background;
  ui::Input::lock();
  return Result{true, false, true,
                inFront ? "Locked the device: Quillbox went to the background and its protected data is unavailable."
                        : "Locked the device: its protected data is unavailable (Quillbox was in the background)."};
}

Result unlockDevice() {
  auto& app = ui::Application::shared();
  if (app.isProtectedDataAvailable()) return failed("the device is not locked");
  ui::Input::unlock();
  const bool inFront = app.applicationState() != ui::ApplicationState::Background;
  return Result{true, false, true,
                inFront ? "Unlocked the device: its protected data is available and Quillbox is in front again."
                        : "Unlocked the device: its protected data is available (Quillbox stays in the background)."};
}

// What a person does on the app's screen, or to bring the app to the
// front (its quick action, a file handed to it): none of it reaches an
// app behind the lock screen.
bool isInput(const std::string& word) {
  static const char* const kInput[] = {"tap",  "type", "return", "key",  "select", "delete", "swipe",
                                       "drag", "peek", "pop",    "scroll", "pick", "edit",   "toggle",
                                       "slide", "back", "quick", "open", "device-settings"};
  return std::any_of(std::begin(kInput), std::end(kInput), [&](const char* input) { return word == input; });
}

// "90", "1.5", "2m", "3h", "1d".
bool parseSeconds(const std::string& text, double* seconds) {
  if (text.empty()) return false;
  double unit = 1;
  std::string number = text;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: break;
  }
  if (unit != 1 || text.back() == 's') number.pop_back();
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size() || value < 0) return false;
  *seconds = value * unit;
  return true;
}

// A settings value as typed: a whole number, a real number, YES/NO, else text.
ns::Value parseSettingsValue(const std::string& text) {
  const char* b = text.data();
  const char* e = b + text.size();
  long long integer = 0;
  if (auto [end, ec] = std::from_chars(b, e, integer); ec == std::errc() && end == e && !text.empty())
    return ns::Value(integer);
  double real = 0;
  if (auto [end, ec] = std::from_chars(b, e, real); ec == std::errc() && end == e && !text.empty())
    return ns::Value(real);
  if (text == "YES" || text == "true") return ns::Value(true);
  if (text == "NO" || text == "false") return ns::Value(false);
  return ns::Value(text);
}

std::string settingsLine(const std::string& key) {
  auto value = NTSettings::userDefaults()->objectForKey(key);
  return key + " = " + (value ? value->description() : std::string("(not set)"));
}

std::string passcodeText() {
  auto quoted = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("none"); };
  switch (NTSettings::passcodeState()) {
    case NTSettings::PasscodeState::Unreadable:
      return "Passcode: unreadable (the keychain cannot be read)";
    case NTSettings::PasscodeState::UnreadableWithoutPasscode:
      return "Passcode: none (the keychain cannot be read)";
    case NTSettings::PasscodeState::None:
    case NTSettings::PasscodeState::Set:
      break;
  }
  return "Passcode: " + quoted(NTSettings::pinNumber()) + ", security question: " +
         quoted(NTSettings::securityQuestion()) + ", answer: " + quoted(NTSettings::securityAnswer());
}

// One block per mail sent in this run: recipients, subject, body, attachments.
std::string sentMailText() {
  auto mails = ui::MailComposeViewController::sentMessages();
  if (mails.empty()) return "No mail was sent.";
  std::string out;
  for (const auto& m : mails) {
    std::string to;
    for (const auto& r : m.toRecipients) to += (to.empty() ? "" : ", ") + r;
    out += (out.empty() ? "" : "\n") + ("Mail to: " + to + "\nSubject: " + m.subject + "\nBody: " + m.body);
    for (const auto& a : m.attachments) out += "\nAttachment: " + a.fileName;
  }
  return out;
}

std::string openedURLsText() {
  const auto& app = ui::Application::shared();
  const auto& urls = app.openedURLs();
  if (urls.empty()) return "No URL was opened.";
  std::string out;
  for (size_t i = 0; i < urls.size(); ++i)
    out += (out.empty() ? "" : "\n") + ((ui::wasOpened(i) ? "Opened: " : "Not opened: ") + urls[i]);
  return out;
}

// The passcode keypad takes no typing (nor a paste): a person taps its
// keys. Whether it is what is in front, and what to do instead.
bool keypadInsteadOfText() {
  return !dynamic_cast<ui::TextInput*>(ui::currentFirstResponder()) && KeypadKeys::inFront();
}
std::string keypadTakesTaps(const std::string& typed) {
  std::string key = !typed.empty() && typed[0] >= '0' && typed[0] <= '9' ? typed.substr(0, 1) : "1";
  return "the keypad takes taps: tap " + key;
}

// What `type` hands in goes in as one change (TextEntry.h).
Result typeText(const std::string& text) {
  std::string typed = unescapeTyped(text);
  if (typed.empty()) return acted(true);
  if (keypadInsteadOfText()) return failed(keypadTakesTaps(typed));
  return acted(TextEntry::type(typed));
}

// One line per reminder: "Reminder: <title> - <body>", the body's lines
// joined by spaces; a part that is empty leaves out its separator too.
std::string reminderLines(const std::vector<un::Notification>& delivered) {
  std::ostringstream out;
  for (const auto& n : delivered) {
    std::string body = n.request.content.body;
    std::replace(body.begin(), body.end(), '\n', ' ');
    std::string title = ns::trimmingWhitespace(n.request.content.title);
    body = ns::trimmingWhitespace(body);
    out << (&n == &delivered.front() ? "" : "\n") << "Reminder: " << title
        << (title.empty() || body.empty() ? "" : " - ") << body;
  }
  return out.str();
}

// Reminders that arrived: the lines the terminal prints, and the banner
// the screen shows for them.
std::string announced(const std::vector<Arrival>& arrived) {
  NotificationBanner::arrived(arrived);
  std::vector<un::Notification> delivered;
  for (const auto& a : arrived) delivered.push_back(a.notification);
  return reminderLines(delivered);
}

Result deliverNotifications() {
  auto delivered = ReminderDelivery::deliverDue();
  ui::Input::settle();
  return Result{true, false, true, delivered.empty() ? "No reminder is due." : announced(delivered)};
}

// The person at the sensor answers the system's prompt.
Result answerBiometricPrompt(const std::vector<std::string>& args) {
  const std::pair<const char*, std::optional<la::ErrorCode>> answers[] = {
      {"match", std::nullopt},
      {"fail", la::kErrorAuthenticationFailed},
      {"cancel", la::kErrorUserCancel},
  };
  if (args.size() != 1) return failed("usage: biometry match|fail|cancel");
  for (const auto& [word, failure] : answers) {
    if (args[0] != word) continue;
    if (!la::BiometricPrompt::answer(failure)) return failed("no Face ID or Touch ID prompt is showing");
    ui::Input::settle();
    return Result{true, false, true, {}};
  }
  return failed("usage: biometry match|fail|cancel");
}

// A person's action while the device's settings are in front of Quillbox:
// they take their switches and the way back, and nothing else.
Result inDeviceSettings(const HostCommand& c) {
  if (c.word == "back" || (c.word == "tap" && c.text == TXKit::applicationName())) {
    DeviceSettings::leave();
    return acted(true);
  }
  if (c.word == "toggle") {
    if (c.text.empty()) return failed("usage: toggle TEXT");
    if (!DeviceSettings::toggle(c.text)) return failed(DeviceSettings::noSwitch(c.text));
    return acted(true);
  }
  if (c.word == "device-settings") return acted(true);
  return failed(DeviceSettings::refusal());
}

// Where the share sheet's "Save Image" wrote its pictures, or why it could
// not, one line each.
std::string savedImageLines() {
  std::string out;
  for (const auto& path : ui::ActivityViewController::takeSavedImagePaths())
    out += (out.empty() ? "" : "\n") + std::string("Saved the image to ") + path + ".";
  for (const auto& reason : ui::ActivityViewController::takeImageSaveFailures())
    out += (out.empty() ? "" : "\n") + std::string("The image could not be saved: ") + reason;
  return out;
}

// What the share sheet's Copy put on the pasteboard, a line each: a text
// as copiedTextShown shows it, an image by its size.
std::string copiedLine(const ui::ActivityViewController::Copied& copied) {
  if (copied.image) {
    ui::Size size = copied.image->size();
    double scale = copied.image->scale();
    return "Copied the image (" + std::to_string(std::lround(size.width * scale)) + " x " +
           std::to_string(std::lround(size.height * scale)) + " pixels).";
  }
  return "Copied " + copiedTextShown(copied.text) + ".";
}

std::string copiedLines() {
  std::string out;
  for (const auto& copied : ui::ActivityViewController::takeCopied())
    out += (out.empty() ? "" : "\n") + copiedLine(copied);
  return out;
}

// A row asked for by its number ("3"), whether or not the list has it.
std::optional<int> askedNumber(const std::string& text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), digit)) return std::nullopt;
  return std::stoi(text);
}

// A row named by its number on screen ("3"), when the list has it.
std::optional<int> rowNumber(const std::string& text) {
  auto number = askedNumber(text);
  ui::TableView* table = ui::Input::numberedTable();
  if (!number || !table || !table->indexPathForRowNumber(*number)) return std::nullopt;
  return number;
}

// The floating add button, its shadow, ball (named "Add Note") and plus,
// prints as the one thing a person sees, "[+]" (and answers to "+").
std::string showAddButtonAsPlus(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto is = [&](size_t i, const char* text) { return i < lines.size() && ns::trimmingWhitespace(lines[i]) == text; };
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is(i, "(AddButton-Shadow)") && is(i + 1, "[Add Note]") && is(i + 2, "(AddButton-Plus)")) {
      out += lines[i].substr(0, lines[i].find('(')) + "[+]\n";
      i += 2;
      continue;
    }
    out += lines[i] + "\n";
  }
  return out;
}

// A failure to tap the add button, in the person's words: they asked for
// "+", the name the screen shows, not the button's image.
Result addButtonFailed() {
  std::string why = ui::Input::lastFailure();
  const std::string asked = "\"AddButton\"";
  for (size_t at = why.find(asked); at != std::string::npos; at = why.find(asked, at + 3)) why.replace(at, asked.size(), "\"+\"");
  return failed(why);
}

// Whether a tap with `text` is meant for the device's notifications: the
// app's name while its banner shows, or while the lock screen or the home
// screen lists what the device keeps.
bool tapsNotification(const std::string& text) {
  return text == TXKit::applicationName() && (NotificationBanner::showing() || KeptNotifications::showing());
}

// A notification opened: it brings the app to the front, unlocking the
// device first where it was locked, which the answer says.
Result openNotification() {
  const bool locked = HostSession::deviceLocked();
  bool opened = NotificationBanner::showing() ? NotificationBanner::open() : KeptNotifications::openNewest();
  Result result = acted(opened);
  if (opened && locked) result.output = "Unlocked the device to open the notification: Quillbox is in front.";
  return result;
}

Result tap(const std::string& text) {
  // The banner lies over the top of the screen, and the list of what the
  // device keeps over the screen behind the app: a tap on them opens a
  // notification.
  if (tapsNotification(text)) return openNotification();
  if (text == "+") return ui::Input::tap("AddButton") ? acted(true) : addButtonFailed();
  // A number is a row unless a button shows it (the passcode keypad).
  if (auto number = rowNumber(text); number && !dynamic_cast<ui::Button*>(ui::Input::find(text)))
    return acted(ui::Input::tapRow(*number));
  return acted(ui::Input::tap(text));
}

Result swipe(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return failed("usage: swipe ROW [ACTION]");
  auto number = rowNumber(args[0]);
  // A number no row shows is asked of the list again, whose answer says
  // what it has ("no row 9: the list has 1 row").
  auto asked = number ? std::nullopt : askedNumber(args[0]);
  if (args.size() == 2) {
    if (number) return acted(ui::Input::swipeRow(*number, args[1]));
    if (ui::Input::swipeRow(args[0], args[1])) return acted(true);
    if (asked) ui::Input::swipeRow(*asked, args[1]);
    return acted(false);
  }
  auto actions = number ? ui::Input::rowActions(*number) : ui::Input::rowActions(args[0]);
  if (!actions && asked) ui::Input::rowActions(*asked);
  if (!actions) return failed(ui::Input::lastFailure());
  if (actions->empty()) return answered("The row has no swipe actions.");
  std::string list;
  for (const auto& a : *actions) list += (list.empty() ? "" : ", ") + a;
  return answered("Swipe actions: " + list);
}

Result slide(const std::vector<std::string>& args) {
  float value = 0;
  if (args.size() != 2) return failed("usage: slide TEXT VALUE");
  const std::string& a = args[1];
  auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), value);
  if (ec != std::errc() || end != a.data() + a.size()) return failed("usage: slide TEXT VALUE");
  return acted(ui::Input::slide(args[0], value));
}

// Whether a text names a row: its number on screen, or what it shows.
bool namesRow(const std::string& text) { return rowNumber(text) || ui::Input::find(text); }

// A command that takes a text and then more, given its words
// (SpacedText.h): run with the reading whose texts the screen shows; else
// as given where the words fit the command, for its own answer. Words
// that fit it no other way, or a failure then, say how to quote a text
// with spaces.
Result runSpaced(const HostCommand& c, const std::string& usage, size_t least,
                 const std::function<bool(const std::vector<std::string>&)>& names,
                 const std::function<Result(const std::vector<std::string>&)>& run) {
  if (auto arguments = readSpacedText(c.args, least, names)) return run(*arguments);
  std::string example = quotedExample(c.word, c.args, least);
  std::string hint = example.empty() ? "" : "a text with spaces goes in quotes: " + example;
  if (c.args.size() > 2 || c.args.size() < 1 + least) return failed("usage: " + usage + (hint.empty() ? "" : "; " + hint));
  Result result = run(c.args);
  // A row asked for by its number was no text with spaces.
  if (!result.ok && !hint.empty() && !askedNumber(c.args[0])) result.output += " (" + hint + ")";
  return result;
}

// A firm press on a row: its preview, with the actions it offers.
Result peek(const HostCommand& c) {
  if (c.text.empty()) return failed("usage: peek ROW");
  if (auto number = rowNumber(c.text)) return acted(ui::Input::firmPressRow(*number));
  if (ui::Input::firmPress(c.text)) return acted(true);
  if (auto asked = askedNumber(c.text)) ui::Input::firmPressRow(*asked);
  return acted(false);
}

Result drag(const std::vector<std::string>& args) {
  if (args.size() != 2) return failed("usage: drag ROW TARGET");
  auto from = rowNumber(args[0]);
  auto to = rowNumber(args[1]);
  if (from && to) return acted(ui::Input::dragRow(*from, *to));
  if (ui::Input::dragRow(args[0], args[1])) return acted(true);
  // Numbers no row shows: the list says what it has.
  if (auto asked = askedNumber(args[0]), target = askedNumber(args[1]); asked && target)
    ui::Input::dragRow(*asked, *target);
  return acted(false);
}

// The note open under the middle of the screen, flicked as a finger does
// it: by what is in sight less a line, so that one line stays in sight.
Result flickNote(int direction) {
  ui::Rect screen = ui::Screen::main().bounds();
  ui::TextView* note = nullptr;
  for (ui::View* v = ui::Input::viewAt({screen.midX(), screen.midY()}); v && !note; v = v->superview())
    note = dynamic_cast<ui::TextView*>(v);
  if (!note) return failed("no list or note on screen");
  auto font = note->font();
  double line = font ? font->pointSize() * 1.2 : 20;
  ui::EdgeInsets inset = note->contentInset();
  double page = std::max(line, note->bounds().height() - inset.top - inset.bottom - line);
  double before = note->contentOffset().y, wanted = before + direction * page;
  ui::Input::touchDown(*note);
  // One drag; a long note is laid out as it comes in sight, so the end
  // first known may move on as the drag nears it.
  note->beginDragging();
  for (double at = before;;) {
    note->dragBy(wanted - note->contentOffset().y);
    note->layoutIfNeeded();
    if (note->contentOffset().y == at || note->contentOffset().y == wanted) break;
    at = note->contentOffset().y;
  }
  note->endDragging();
  if (note->contentOffset().y == before) return failed(direction < 0 ? "the note is at its top" : "the note is at its end");
  ui::Input::settle();
  return acted(true);
}

Result scroll(const HostCommand& c) {
  int direction = c.args.size() != 1 ? 0 : c.args[0] == "down" ? 1 : c.args[0] == "up" ? -1 : 0;
  if (direction) return ui::Input::numberedTable() ? acted(ui::Input::scroll(direction)) : flickNote(direction);
  if (c.args.size() >= 2 && c.args[0] == "to") {
    std::string text = c.text.substr(c.text.find("to") + 2);
    text = ns::trimmingWhitespace(text);
    if (c.args.size() == 2) text = c.args[1];
    return acted(ui::Input::scrollTo(text));
  }
  return failed("usage: scroll down|up|to TEXT");
}

// "2026-12-24 09:30" in the device's calendar and time zone.
std::optional<ns::Date> parseDateAndTime(const std::string& day, const std::string& time) {
  int year = 0, month = 0, dayOfMonth = 0, hour = 0, minute = 0;
  char tail = 0;
  if (std::sscanf(day.c_str(), "%4d-%2d-%2d%c", &year, &month, &dayOfMonth, &tail) != 3) return std::nullopt;
  if (std::sscanf(time.c_str(), "%2d:%2d%c", &hour, &minute, &tail) != 2) return std::nullopt;
  if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > 31 || hour > 23 || minute > 59 || hour < 0 || minute < 0)
    return std::nullopt;
  ns::DateComponents components;
  components.year = year;
  components.month = month;
  components.day = dayOfMonth;
  components.hour = hour;
  components.minute = minute;
  auto date = ns::Calendar::current().dateFromComponents(components);
  // A day the month does not have (2026-02-30) is no date.
  if (!date || ns::Calendar::current().component(ns::kCalendarUnitDay, *date) != dayOfMonth) return std::nullopt;
  return date;
}

// "2h 5m", "12m 30s": how far `seconds` reach, in the units `advance`
// takes, to the minute beyond an hour.
std::string duration(double seconds) {
  long long whole = std::llround(std::abs(seconds));
  if (whole >= 3600) whole = (whole + 59) / 60 * 60;
  const std::pair<long long, const char*> units[] = {{86400, "d"}, {3600, "h"}, {60, "m"}, {1, "s"}};
  std::string out;
  for (const auto& [size, name] : units) {
    if (whole < size) continue;
    out += (out.empty() ? "" : " ") + std::to_string(whole / size) + name;
    whole %= size;
  }
  return out.empty() ? "0s" : out;
}

// `pick 2026-12-24 09:30` or `pick +2h` (from now): the frontmost date picker.
// Its wheels turn in steps (a reminder's of 5 minutes): when the nearest
// step is another minute than the one asked for, the answer says which it
// set and how far from now, so that `advance` can be told to reach it.
Result pick(const std::vector<std::string>& args) {
  const char* usage = "usage: pick YYYY-MM-DD HH:MM, or pick +TIME (\"+2h\", \"+1d\")";
  std::optional<ns::Date> date;
  double seconds = 0;
  if (args.size() == 1 && args[0].size() > 1 && args[0][0] == '+' && parseSeconds(args[0].substr(1), &seconds))
    date = ns::Date(ns::Date::now().timeIntervalSinceReferenceDate() + seconds);
  else if (args.size() == 2)
    date = parseDateAndTime(args[0], args[1]);
  if (!date) return failed(usage);
  ui::DatePicker* picker = ui::Input::frontDatePicker();
  int step = picker ? std::max(1, picker->minuteInterval()) : 1;
  auto set = ui::Input::pickDate(*date);
  Result result = acted(set.has_value());
  auto minute = [](ns::Date d) { return std::floor(d.timeIntervalSinceReferenceDate() / 60); };
  if (!set || minute(*set) == minute(*date)) return result;
  ns::DateFormatter formatter;
  formatter.setDateStyle(ns::DateFormatterStyle::Medium);
  formatter.setTimeStyle(ns::DateFormatterStyle::Short);
  double ahead = set->timeIntervalSince(ns::Date::now());
  result.output = "The picker turns in steps of " + std::to_string(step) + (step == 1 ? " minute" : " minutes") +
                  ": it set " + formatter.stringFromDate(*set) + ", " + duration(ahead) +
                  (ahead < 0 ? " ago." : " from now.");
  return result;
}

// Whether the calendar can name the date: past its range a date has no
// year, day or time to show (a note stamped there would show no date).
bool withinCalendar(ns::Date date) {
  const auto& calendar = ns::Calendar::current();
  uint32_t units = ns::kCalendarUnitYear | ns::kCalendarUnitMonth | ns::kCalendarUnitDay | ns::kCalendarUnitHour |
                   ns::kCalendarUnitMinute | ns::kCalendarUnitSecond;
  auto named = calendar.dateFromComponents(calendar.components(units, date));
  return named && std::abs(named->timeIntervalSince(date)) < 1;
}

Result runQuickAction() {
  auto& app = ui::Application::shared();
  if (app.shortcutItems().empty()) return failed("the app offers no quick action");
  ui::ShortcutItem item = app.shortcutItems().front();
  app.performShortcut(item);
  ui::Input::settle();
  return Result{true, false, true, "Quick action: " + item.localizedTitle};
}

// A keyboard's style keys, as the window takes Ctrl+B, Ctrl+I and Ctrl+U
// (a terminal cannot send those: Ctrl+I is its Tab, Ctrl+U erases the
// line), and its cut, copy and paste keys (ClipboardKeys.h).
Result pressKey(const std::vector<std::string>& args) {
  using Style = ui::HardwareKeyboard::Style;
  const std::string usage =
      "usage: key ctrl+b|ctrl+i|ctrl+u (bold, italic or underline) or key ctrl+x|ctrl+c|ctrl+v (cut, copy or paste)";
  if (args.size() != 1) return failed(usage);
  std::string key = ns::lowercaseString(args[0]);
  if (auto pressed = pressClipboardKey(key)) {
    if (!pressed->ok) return failed(pressed->answer);
    return Result{true, false, true, pressed->answer};
  }
  std::optional<Style> style = key == "ctrl+b"   ? std::optional(Style::Bold)
                               : key == "ctrl+i" ? std::optional(Style::Italic)
                               : key == "ctrl+u" ? std::optional(Style::Underline)
                                                 : std::nullopt;
  if (!style) return failed(usage);
  if (!ui::HardwareKeyboard::style(*style))
    return failed("nothing on the screen takes " + key + ": tap a note's text first (the keys format it)");
  ui::Input::settle();
  return acted(true);
}

// How long `wait` lets the clock move for a HUD still up once the work
// ended (it lingers, then fades), and the steps it moves by.
constexpr double kHUDLingers = 5;
constexpr double kHUDStep = 0.25;

Result waitAction(const std::vector<std::string>& args) {
  double seconds = 10;
  if (args.size() > 1 || (args.size() == 1 && !parseSeconds(args[0], &seconds)) || seconds > 600)
    return failed("usage: wait [TIME] (at most 10m)");
  std::vector<std::string> running;
  const WaitOutcome outcome = waitForBackgroundWork(seconds, &running);
  std::string names;
  for (const auto& name : running) names += (names.empty() ? "" : ", ") + name;
  if (outcome == WaitOutcome::StillRunning) return failed("background work still running: " + names);
  // Work held by a server that does not answer is said, and the script
  // goes on: the app itself has done what it could.
  std::string answer;
  if (outcome == WaitOutcome::HeldByServers) answer = "Still waiting for a server's answer: " + names + ".";
  // What the work set off as it ended (an animation showing it) ends too.
  ui::Input::settleAnimations();
  // So does a HUD that says what the work was doing: it stays a moment
  // after the work (the iCloud switch's "Enabling iCloud" pauses 2 s) and
  // then fades, as the clock moves while the person waits.
  if (QBProgressHUD::isVisible()) {
    for (double passed = 0; QBProgressHUD::isVisible() && passed < kHUDLingers; passed += kHUDStep)
      ui::Input::advance(kHUDStep);
    ui::Input::settleAnimations();
  }
  return Result{true, false, true, answer};
}

}  // namespace

HostSession::HostSession(std::string baseDirectory)
    : baseDirectory_(std::move(baseDirectory)),
      lastCommand_(std::chrono::steady_clock::now()),
      day_(ns::Calendar::current().startOfDay(ns::Date::now())) {
  LinkOpening::install();
  DeviceSettings::install();
}

void HostSession::setFollowsRealTime(bool follows) {
  followsRealTime_ = follows;
  lastCommand_ = std::chrono::steady_clock::now();
}

// The system tells the app when the day changes (its lists show "Today"
// times and "Yesterday"); here the clock moves only with the commands.
void HostSession::noticeDayChange() {
  ns::Date today = ns::Calendar::current().startOfDay(ns::Date::now());
  if (today.timeIntervalSinceReferenceDate() == day_.timeIntervalSinceReferenceDate()) return;
  day_ = today;
  ui::Application::shared().significantTimeChange();
  ui::Input::settle();
}

void HostSession::catchUpWithRealTime() {
  auto now = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(now - lastCommand_).count();
  lastCommand_ = now;
  if (followsRealTime_ && elapsed > 0) ui::Input::advance(elapsed);
}

std::string HostSession::screen(bool markStyles) {
  // The device's lock screen hides the app whole, its prompts with it, as
  // the window draws it; the device's settings cover the app while they
  // are in front.
  if (DeviceLockScreen::showing()) {
    std::string text = DeviceLockScreen::clockLine() + "\n";
    if (auto kept = KeptNotifications::lines()) text += *kept + "\n";
    if (auto banner = NotificationBanner::line()) text = *banner + "\n" + text;
    return text + "\"" + DeviceLockScreen::kHint + "\"\n";
  }
  std::string text = DeviceSettings::showing() ? DeviceSettings::lines()
                                               : showAddButtonAsPlus(ui::ScreenText::renderForPerson(markStyles));
  // The home screen lists what the device keeps, and a banner lies across
  // the top of the screen, above all.
  if (auto kept = KeptNotifications::lines()) text = *kept + "\n" + text;
  if (auto banner = NotificationBanner::line()) text = *banner + "\n" + text;
  // The system's prompts lie over the app.
  if (auto prompt = la::BiometricPrompt::shown())
    text += la::BiometricPrompt::name(prompt->type) + ": \"" + la::BiometricPrompt::words(*prompt) + "\" (biometry match, fail or cancel)\n";
  if (NotificationQuestion::showing()) text += NotificationQuestion::line() + "\n";
  return text;
}

std::string HostSession::help() {
  return R"(Commands (TEXT is what the screen shows; quote a text with spaces when more follows it,
or leave it unquoted where the words joined name what the screen shows;
a ROW is a row's number on screen or its text; a control is named by what the screen prints for it
between [ ]: its accessibility label, else its title, else its image's name; a command that takes no
words refuses them; at a terminal a paste is typed into the text being edited as one change and one
undo step, never run as commands, and one line pasted into a command half typed, or where nothing
takes typing, goes into that line, run at Return; Ctrl+Z stops the program, fg brings it back with
the line typed so far):
  tap TEXT             tap the row, button, bar button or note line showing TEXT ("+" adds a note;
                       a row off screen is scrolled to first; a note line gets the cursor at its end;
                       a link's text in a read-only note opens the link)
  tap N                tap row N of the list (scrolled to first when it is off screen)
  type TEXT            type TEXT exactly as it follows "type " (spaces too; "\n" presses return), as one
                       change and one undo step
  return               press the return key
  key ctrl+b|i|u       a keyboard's keys for bold, italic or underline: what is selected in the note, else
                       what is typed next, takes the style, or leaves it (in a window, Ctrl+B, Ctrl+I, Ctrl+U)
  key ctrl+x|c|v       cut or copy the selection in the note, or paste what was cut or copied last: it
                       keeps the note's look and photos within Quillbox (in a window other programs
                       get its plain text)
  select TEXT          select the first TEXT in the open note ("\n" a line break); select FROM TO its
                       characters FROM to TO (counted from 1); select all: key, type and delete act on it
  delete [N]           delete N characters before the cursor (1)
  swipe ROW [ACTION]   swipe ROW and tap its action ACTION; without one, list its actions
  peek ROW             press ROW firmly: its preview shows with the actions it offers (tap one, such
                       as Delete Note); tap the preview or pop opens it, back puts it away
  pop                  open the preview shown, as pressing on does
  drag ROW TARGET      drag ROW to the place of row TARGET (while editing)
  scroll down|up       move the list, or else the open note, by a screenful, as a finger would
  scroll to TEXT       scroll the list to the row showing TEXT
  pick DATE TIME       set the date picker: "pick 2026-12-24 09:30", or "pick +2h" from now; where its
                       steps (a reminder's: 5 minutes) took another minute, it says which and how far
  edit                 press Edit (or Done) in the navigation bar
  toggle TEXT          flip the switch in the row showing TEXT
  slide TEXT VALUE     drag the slider in the row showing TEXT to VALUE
  sent-mail            show the mails sent so far in this run
  opened-urls          show the URLs the app asked the system to open in this run, and
                       which it did not open
  back                 go back (a search in progress ends first, as its Cancel does; a preview, or an
                       alert a tap beside would close, such as the date picker, is put away; an alert
                       or prompt with a Cancel, such as "Save in", the photo picker and the camera are
                       cancelled)
  background           send the app to the background
  foreground           bring the app back to the front
  device-settings      open the device's settings for Quillbox, as from the home screen (the app's
                       "Settings" to allow notifications opens them too): Quillbox leaves the front,
                       toggle Allow Notifications or iCloud Drive there, and back (or tap Quillbox)
                       brings Quillbox back, which then reads what was switched
  lock, unlock         lock the device: the app leaves the front and its protected data goes away (a
                       backup under way stops) and it takes no input until unlocked; unlock it
                       again, the app back in front if it was (tap Quillbox opens a notification
                       the lock screen shows, as it does one the home screen shows)
  biometry ANSWER      answer the Face ID or Touch ID prompt: match, fail or cancel
  open FILE            hand a file to the app, as another app would (a relative FILE from the
                       directory the program started in, as for shot)
  quick                run the home-screen quick action
  advance TIME         move the clock: seconds, or with m, h or d ("advance 90", "advance 2h",
                       "advance 1d")
  wait [TIME]          let background work finish (backups, fetches), for at most TIME of real time (10s),
                       and what it set off on the screen end; work still waiting for a server then is
                       said, not failed
  notify               deliver the reminders that are due
  set KEY VALUE        set a settings key (VALUE: a number, YES, NO or a text)
  get KEY              show a settings key
  passcode             show the passcode items of the keychain
  screen               show the screen again
  shot FILE            write the screen as a PNG picture to FILE
  expect TEXT          fail unless TEXT is on the screen (or in the last answer)
  expect-not TEXT      fail when TEXT is on the screen
  expect-order A B...  fail unless the texts are on the screen in this order (top first)
  help                 this list
  quit                 leave the app: it goes to the background and the system ends it
The share sheet's Copy says what it copied; Print sends the note as a PDF to the default printer
(lp, where lpstat -d names one), or else saves it in ~/Downloads and names the file. A photo goes into the note being edited with
tap Photo (the keyboard's bar; Camera in the navigation bar where there is none): the picker lists the
PNG pictures in the device's Photos folder (where Save Image writes; copy one there), and tap NAME
puts that one in the note at the cursor. In a window (--window) the mouse is a finger (a click on
a key of the keyboard under a note or field types it) and the keyboard types: Tab and Shift+Tab move
between a form's fields; in a note a drag or a double-click selects, as Shift with the arrows, Home
and End does, and Ctrl+A selects all; Ctrl+B, Ctrl+I and Ctrl+U make the selection (or what is typed
next) bold, italic or underlined, Ctrl+C and Ctrl+X copy and cut it, Ctrl+Z and Ctrl+Shift+Z undo and
redo, Ctrl+V pastes the desktop's clipboard, where Copy puts a note's text or its picture, and a
reminder that arrives shows as a banner at the top (a click on it opens the note, a drag up puts it
away); while the app is not in front the notifications kept lie as cards, which a click opens.)";
}

HostSession::Result HostSession::run(const std::string& line) {
  auto command = HostCommand::parse(line);
  if (!command) return {};
  return run(*command);
}

void HostSession::begin() {
  reminders_.arm();
  catchUpWithRealTime();
  noticeDayChange();
}

HostSession::Result HostSession::act(const std::function<bool()>& action) {
  begin();
  return finish(action() ? Result{true, false, true, {}} : Result{false, false, false, {}}, true);
}

std::string HostSession::arrivedReminders() {
  std::string lines;
  if (!missed_.empty()) {
    NotificationBanner::missed(missed_);
    lines = reminderLines(missed_);
    missed_.clear();
  }
  if (auto arrived = reminders_.takeDelivered(); !arrived.empty())
    lines += (lines.empty() ? "" : "\n") + announced(arrived);
  return lines;
}

HostSession::Result HostSession::run(const HostCommand& c) {
  begin();
  Result result = [&]() -> Result {
    const std::string& w = c.word;
    auto needs = [&](size_t n, const char* usage) -> std::optional<Result> {
      if (c.args.size() == n) return std::nullopt;
      return failed(std::string("usage: ") + usage);
    };
    std::string refused = c.refusedWords({"help", "?", "screen", "quit", "exit", "return", "edit", "sent-mail",
                                          "opened-urls", "back", "background", "foreground", "quick", "notify",
                                          "passcode", "lock", "unlock", "pop", "device-settings"});
    if (!refused.empty()) return failed(refused);
    if (deviceLocked() && isInput(w) && !(w == "tap" && tapsNotification(c.text))) return failed(kDeviceLocked);
    // The system's question lies over the app and takes only its answer.
    if (NotificationQuestion::showing() && isInput(w)) {
      auto allows = w == "tap" ? NotificationQuestion::allowsFor(c.text) : std::nullopt;
      if (!allows) return failed(NotificationQuestion::refusal());
      return acted(NotificationQuestion::answer(*allows));
    }
    // The device's settings lie in front of the app, and a banner over them.
    if (DeviceSettings::showing() && isInput(w) && !(w == "tap" && tapsNotification(c.text)))
      return inDeviceSettings(c);
    if (w == "help" || w == "?") return answered(wrapHelp(help(), helpWidth(STDOUT_FILENO)));
    if (w == "screen") return Result{true, false, true, {}};
    if (w == "shot") {
      if (c.text.empty()) return failed("usage: shot FILE");
      std::string why;
      if (!ScreenShots::write(resolve(c.text), &why)) return failed(why);
      return answered("Wrote " + c.text + ".");
    }
    if (w == "quit" || w == "exit") return quit(false);
    if (w == "tap") {
      if (c.text.empty()) return failed("usage: tap TEXT");
      return tap(c.text);
    }
    // A keyboard keeps every space: what follows the word and its one
    // space, unless it is one quoted text.
    if (w == "type") return typeText(c.quoted ? c.text : c.raw);
    if (w == "return") return acted(ui::Input::pressReturn());
    if (w == "key") return pressKey(c.args);
    if (w == "select") {
      Selection selected = selectInNote(c);
      return selected.ok ? Result{true, false, true, selected.answer} : failed(selected.answer);
    }
    if (w == "delete") {
      int n = 1;
      if (c.args.size() > 1) return failed("usage: delete [N]");
      if (!c.args.empty()) {
        const std::string& a = c.args[0];
        auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), n);
        if (ec != std::errc() || end != a.data() + a.size() || n < 1) return failed("usage: delete [N]");
      }
      for (int i = 0; i < n; ++i) {
        if (!ui::Input::deleteBackward()) return acted(false);
      }
      return acted(true);
    }
    if (w == "swipe")
      return runSpaced(c, "swipe ROW [ACTION]", 0, [](const auto& a) { return namesRow(a[0]); }, swipe);
    if (w == "drag")
      return runSpaced(c, "drag ROW TARGET", 1, [](const auto& a) { return namesRow(a[0]) && namesRow(a[1]); }, drag);
    if (w == "peek") return peek(c);
    if (w == "pop") return acted(ui::Input::commitPreview());
    if (w == "scroll") return scroll(c);
    if (w == "pick") return pick(c.args);
    if (w == "edit") {
      if (ui::Input::pressBarButton("Edit")) return acted(true);
      if (ui::Input::pressBarButton("Done")) return acted(true);
      return failed("no Edit or Done button on screen");
    }
    if (w == "toggle") {
      if (c.text.empty()) return failed("usage: toggle TEXT");
      return acted(ui::Input::toggle(c.text));
    }
    if (w == "slide")
      return runSpaced(c, "slide TEXT VALUE", 1, [](const auto& a) { return ui::Input::find(a[0]) != nullptr; }, slide);
    if (w == "sent-mail") return answered(sentMailText());
    if (w == "opened-urls") return answered(openedURLsText());
    if (w == "back") return acted(ui::Input::goBack());
    if (w == "background") {
      ui::Input::background();
      return acted(true);
    }
    if (w == "foreground") {
      // A locked phone brings no app to the front: unlocking does.
      if (!ui::Application::shared().isProtectedDataAvailable())
        return failed("the device is locked: unlock brings Quillbox back");
      ui::Input::foreground();
      return acted(true);
    }
    if (w == "device-settings") {
      DeviceSettings::open();
      return acted(true);
    }
    if (w == "lock") return lockDevice();
    if (w == "unlock") return unlockDevice();
    if (w == "open") {
      if (c.text.empty()) return failed("usage: open FILE");
      std::string path = resolve(c.text);
      bool handled = ui::Application::shared().deliverOpenURL(ns::URL::fileURLWithPath(path).absoluteString());
      ui::Input::settle();
      return Result{true, false, true, handled ? "" : "The app did not take " + path + "."};
    }
    if (w == "quick") return runQuickAction();
    if (w == "biometry") return answerBiometricPrompt(c.args);
    if (w == "advance") {
      double seconds = 0;
      if (c.args.size() != 1 || !parseSeconds(c.args[0], &seconds))
        return failed("usage: advance TIME, in seconds or with m, h or d: advance 90, advance 10m, advance 2h, advance 1d");
      if (!withinCalendar(ns::Date(ns::Date::now().timeIntervalSinceReferenceDate() + seconds)))
        return failed("the calendar ends before " + c.args[0] + " from now: the clock stays where it is");
      DeviceClock::advance(seconds);
      ui::Input::settle();
      return acted(true);
    }
    if (w == "wait") return waitAction(c.args);
    if (w == "notify") return deliverNotifications();
    if (w == "set") {
      if (auto bad = needs(2, "set KEY VALUE")) return *bad;
      NTSettings::userDefaults()->setObject(parseSettingsValue(c.args[1]), c.args[0]);
      ui::Input::settle();
      return answered(settingsLine(c.args[0]));
    }
    if (w == "get") {
      if (auto bad = needs(1, "get KEY")) return *bad;
      return answered(settingsLine(c.args[0]));
    }
    if (w == "passcode") return answered(passcodeText());
    if (w == "expect") return expect(c.text, true);
    if (w == "expect-not") return expect(c.text, false);
    if (w == "expect-order") return expectOrder(c.args);
    return failed("unknown command \"" + w + "\" (help lists the commands)");
  }();
  return finish(std::move(result), !c.word.starts_with("expect"));
}

HostSession::Result HostSession::paste(const std::string& text) {
  begin();
  Result result = failed("the paste was not typed: nothing on the screen takes typing (a paste never runs as commands)");
  if (deviceLocked()) {
    result = failed(kDeviceLocked);
  } else if (NotificationQuestion::showing()) {
    result = failed(NotificationQuestion::refusal());
  } else if (DeviceSettings::showing()) {
    result = failed(DeviceSettings::refusal());
  } else if (keypadInsteadOfText()) {
    result = failed("the paste was not typed, as " + keypadTakesTaps(text) + ", then the next digit");
  } else if (TextEntry::paste(text)) {
    ui::Input::settle();
    result = Result{true, false, true, {}};
  }
  return finish(std::move(result), true);
}

bool HostSession::deviceLocked() { return !ui::Application::shared().isProtectedDataAvailable(); }

bool HostSession::takesPastes() {
  return dynamic_cast<ui::TextInput*>(ui::currentFirstResponder()) || KeypadKeys::inFront();
}

std::string HostSession::resolve(const std::string& file) const {
  std::filesystem::path path(file);
  if (path.is_relative() && !baseDirectory_.empty()) path = std::filesystem::path(baseDirectory_) / path;
  return std::filesystem::absolute(path).lexically_normal().string();
}

HostSession::Result HostSession::finish(Result result, bool remember) {
  noticeDayChange();
  // Reminders that fell due while the clock moved arrived as on a device.
  if (auto arrived = arrivedReminders(); !arrived.empty())
    result.output += (result.output.empty() ? "" : "\n") + arrived;
  // A banner whose time passed with the action is gone from its picture.
  NotificationBanner::update(std::nullopt);
  if (auto saved = savedImageLines(); !saved.empty()) result.output += (result.output.empty() ? "" : "\n") + saved;
  if (auto copied = copiedLines(); !copied.empty()) result.output += (result.output.empty() ? "" : "\n") + copied;
  // A link opened by the action is told with its answer, when it comes.
  LinkOpening::awaitAnswers();
  if (auto opened = LinkOpening::takeLines(); !opened.empty()) result.output += (result.output.empty() ? "" : "\n") + opened;
  DeviceClock::save(ns::Device::current().directory());
  if (remember) lastOutput_ = result.output;
  if (result.ok && result.showScreen) {
    std::string why;
    if (!shots_.next(&why)) return failed(why);
  }
  return result;
}

HostSession::Result HostSession::expect(const std::string& text, bool present) {
  if (text.empty()) return failed(present ? "usage: expect TEXT" : "usage: expect-not TEXT");
  dispatch::RunLoop::main().drain();
  bool onScreen = screen().find(text) != std::string::npos;
  bool inAnswer = lastOutput_.find(text) != std::string::npos;
  if (present && !onScreen && !inAnswer) return failed("expected \"" + text + "\", which is not on the screen");
  if (!present && onScreen) return failed("expected no \"" + text + "\", but the screen shows it");
  return {};
}

HostSession::Result HostSession::expectOrder(const std::vector<std::string>& texts) {
  if (texts.size() < 2) return failed("usage: expect-order A B...");
  dispatch::RunLoop::main().drain();
  std::string shown = screen();
  size_t from = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    size_t at = shown.find(texts[i], from);
    if (at != std::string::npos) {
      from = at + texts[i].size();
      continue;
    }
    if (i == 0 || shown.find(texts[i]) == std::string::npos)
      return failed("expected \"" + texts[i] + "\", which is not on the screen");
    return failed("expected \"" + texts[i] + "\" after \"" + texts[i - 1] + "\", but it comes before it");
  }
  return {};
}

}  // namespace quillbox
