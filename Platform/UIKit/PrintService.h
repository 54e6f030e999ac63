// The machine's printing, as the share sheet's Print reaches it. The text is
// laid out on A4 pages and made a PDF document (text as text, pictures as
// pictures), page by page into a file without a name in the device's
// App/tmp. When `lpstat -d` names a default printer, `lp` reads that file
// as its standard input; otherwise (or when lp refuses it) the PDF is kept
// in ~/Downloads under a free name, appearing there whole or not at all.
// Both commands are found through PATH; neither is waited on longer than
// kCommandLimit.
//
// startPrinting() does all that on a queue of its own and tells the main
// queue how far it is; endPrinting() (the program ends) stops it at once:
// a command that runs is ended with what it started, a PDF half made is
// dropped, and one made whole is kept in ~/Downloads as when no printer
// takes it.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "Platform/Foundation/AttributedString.h"

namespace ui {

struct PrintOutcome {
  bool done = false;      // printed, or kept as a PDF
  std::string sentence;   // what happened, for the person
};

// How a print is told to stop, and tells how far it is.
struct PrintControl {
  std::atomic<bool> stop{false};
  // Becomes readable when stop is set (stopPrint()); -1 when not used.
  int wake = -1;
  // Called (on the printing thread) with what it does now.
  std::function<void(const std::string& doing)> progress;
};

// Prints on the calling thread.
PrintOutcome printText(const ns::AttributedString& text, PrintControl* control = nullptr);

// Prints on a queue of its own; `progress` and `done` are called on the
// main queue. The print is an application background task ("Print").
void startPrinting(ns::AttributedString text, std::function<void(const std::string& doing)> progress,
                   std::function<void(const PrintOutcome&)> done);
// Stops every print started and waits until each has ended (see above);
// their `done` still comes, on the main queue.
void endPrinting();

// The title a printed text goes by: its first line with text, shortened,
// and fit to be a file's name ("Note" when it has none).
std::string printTitle(const std::string& text);

}  // namespace ui
