// What the host does with an address the app opens (a link tapped in a
// note): a web address whose host the device maps to a local server (or a
// loopback address) is fetched from there and its answer told (status and
// its first line); any other address goes to the desktop's opener where a
// desktop session has one (DISPLAY set and xdg-open on PATH), and
// otherwise is not opened, as nothing leaves the machine. What it did is
// told once, in the answer of the action that opened it.
#pragma once

#include <string>

namespace quillbox {

class LinkOpening {
 public:
  // Becomes the system's opener (ui::setSystemURLOpener) of web, mail and
  // phone addresses.
  static void install();
  // What opening said since last asked, one line an address.
  static std::string takeLines();
  // The opening itself: whether the address was opened, and what to say.
  static bool open(const std::string& url, std::string* said);
};

}  // namespace quillbox
