// What the host does with an address the app opens (a link tapped in a
// note): a web address whose host the device maps to a local server (or a
// loopback address) is fetched from there and its answer told (status and
// its first line); any other address goes to the desktop's opener where a
// desktop session has one (DISPLAY set and xdg-open on PATH), and
// otherwise is not opened, as nothing leaves the machine. What it did is
// told once, in the answer of the action that opened it.
//
// A fetch runs off the main thread, within a deadline for its whole answer
// (a server that trickles holds it no longer): the action that opened it
// waits for the answer, but a quitting signal, or a next command typed,
// ends the wait at once, and the answer is told with a later action's.
// `quit` ends the fetches under way.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillbox {

class LinkOpening {
 public:
  // Becomes the system's opener (ui::setSystemURLOpener) of web, mail and
  // phone addresses.
  static void install();
  // What opening said since last asked, one line an address.
  static std::string takeLines();
  // The opening itself: whether the address was opened, and what to say
  // (nothing yet for a fetch: its answer is told when it comes).
  static bool open(const std::string& url, std::string* said);
  // Waits for the answers of the fetches under way, pumping the main run
  // loop, until a quitting signal or what `movesOn` sees cuts it short.
  static void awaitAnswers();
  // What tells that the person went on (typed the next command).
  static void setMovesOn(std::function<bool()> check);
  // The fetches under way, "opening URL" each.
  static std::vector<std::string> underWay();
  // The program ends: the fetches under way are cancelled, and not told.
  static void endFetches();
};

}  // namespace quillbox
