/*
 * Turns the words of the command line into a HostOptions in one pass from left to right, or stops
 * at the first bad word with a text that says why. The host's own options are matched first, then
 * one-dash misspellings of them are refused, and what is left goes to the app's arguments or is an
 * error. That order matters, since a misspelling would otherwise pass as an app argument. A new
 * option needs its branch in parse, its name in kOptionNames and its lines in usage.
 */
#include "Apps/quillbox/HostOptions.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillbox {
namespace {

// The host's own options, by name without their dashes.
constexpr std::array<std::string_view, 10> kOptionNames = {"device", "pad",    "phone",  "biometry", "script",
                                                           "log",    "shots", "window", "version",  "help"};

// "-device" is a typo of "--device", not a launch argument the app would
// read: taken as one, the program would quietly open another device.
bool namesAnOption(const std::string& argument) {
  // The size test keeps a lone "-" or an empty word from being indexed past its end. Only whole
  // names match: "-log" is caught, "-logs" is left for the app.
  return argument.size() > 1 && argument[0] == '-' && argument[1] != '-' &&
         std::find(kOptionNames.begin(), kOptionNames.end(), std::string_view(argument).substr(1)) != kOptionNames.end();
}

}  // namespace

// `arguments` holds no program path, as its first word is already read as an option. `error` may
// be null, and is left untouched on success.
std::optional<HostOptions> HostOptions::parse(const std::vector<std::string>& arguments, std::string* error) {
  HostOptions options;
  auto fail = [&](std::string why) -> std::optional<HostOptions> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  // Counted by index because options with a value move `i` past the word they take.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--pad" || a == "--phone") {
      // The last one wins: "--pad --phone" ends with pad false, while neither leaves it unset.
      options.pad = a == "--pad";
    } else if (a == "--biometry") {
      // With no word left, kind is empty and falls through to the failure below.
      std::string kind = i + 1 < arguments.size() ? arguments[++i] : "";
      if (kind == "none") {
        options.biometry = ns::Biometry::None;
      } else if (kind == "touch-id") {
        options.biometry = ns::Biometry::TouchID;
      } else if (kind == "face-id") {
        options.biometry = ns::Biometry::FaceID;
      } else {
        return fail("--biometry needs none, touch-id or face-id");
      }
    } else if (a == "--log") {
      options.log = true;
    } else if (a == "--window") {
      options.window = true;
    } else if (a == "--help" || a == "-h") {
      // Parsing goes on, so "--help nonsense" still fails on the second word.
      options.help = true;
    } else if (a == "--version") {
      options.version = true;
    } else if (a == "--device" || a == "--script" || a == "--shots") {
      // An empty path is refused because an empty field means the option was not given.
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) return fail(a + " needs a path");
      (a == "--device" ? options.device : a == "--script" ? options.script : options.shots) = arguments[++i];
    } else if (namesAnOption(a)) {
      // One more dash makes the suggestion: "-log" gives "--log".
      return fail(a + " is no option: did you mean -" + a + "?");
    } else if ((a.size() > 1 && a[0] == '-' && a[1] != '-') || (!options.appArguments.empty() && !a.starts_with("--"))) {
      // The app's own arguments, with the values that follow them ("-Key
      // value"); an option with two dashes among them is still the host's.
      options.appArguments.push_back(a);
    } else {
      // Reached by an unknown two-dash option anywhere, or by a plain word before the first app
      // argument.
      return fail("unknown argument \"" + a + "\"");
    }
  }
  return options;
}

std::string HostOptions::usage() {
  return "usage: quillbox [--device DIR] [--pad | --phone] [--biometry KIND] [--script FILE] [--log] [--shots DIR]\n"
         "                [--window] [--version] [-APP_ARGUMENT ...]\n"
         "  --device DIR     the device directory (default: $QUILLBOX_DEVICE, else\n"
         "                   ~/.local/share/quillbox/device)\n"
         "  --pad, --phone   make the device a pad or a phone; the device keeps its kind\n"
         "                   for later runs (a new device is a phone)\n"
         "  --biometry KIND  the device's sensor: none, touch-id or face-id; the device\n"
         "                   keeps it for later runs (a new device has none)\n"
         "  --script FILE    run the commands of FILE, then end; exit status 1 when a line fails,\n"
         "                   2 when FILE is a directory, unreadable or without a command, 3 when\n"
         "                   it is stopped before the end (Ctrl+C, SIGTERM, SIGHUP, its window closed),\n"
         "                   which a line says, waiting up to 10 s for a slow reader\n"
         "  --log            print the app's reports on standard error too (they always go to\n"
         "                   the system log)\n"
         "  --shots DIR      write the screen as a PNG picture at the start and after every action:\n"
         "                   DIR/0000.png, DIR/0001.png, ...\n"
         "  --window         show the screen in a window: a click taps, a drag scrolls or swipes,\n"
         "                   a held click presses long, the keyboard types, Escape goes back;\n"
         "                   the terminal still takes commands (exit status 2 without a display)\n"
         "  --version        print the app's version and end\n"
         "  -APP_ARGUMENT    an argument with one dash, and the words after it up to the next\n"
         "                   option, are the app's own launch arguments, as a device passes them\n"
         "                   (-ZOVDebugEnabled, ...); the options above may come before or after\n";
}

}  // namespace quillbox
