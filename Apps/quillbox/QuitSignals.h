// Ctrl+C, SIGTERM and a closed terminal (SIGHUP) end the program the way
// `quit` does: the app goes to the background, saves what is open and ends.
// The handler only notes the signal and wakes the main loop through a
// pipe; the main loop does the quitting, where the app's work may run.
// A second Ctrl+C that arrives before the main loop has dealt with the
// first ends the program at once, as a person who insists expects.
#pragma once

#include <string>

namespace quillbox {

class QuitSignals {
 public:
  // Installs the handlers (once; later calls do nothing).
  static void install();
  // The signal received and not yet dealt with, or 0.
  static int pending();
  // Takes the pending signal (0 when none) and empties the wake-up pipe.
  // Until rearm(), another Ctrl+C ends the program at once.
  static int take();
  // The quit a signal asked for did not end the program (changes could not
  // be saved and the person is asked): the next Ctrl+C asks again.
  static void rearm();
  // Whether a quitting signal has arrived and is not yet dealt with or is
  // being dealt with (until rearm()): what is printed meanwhile waits for
  // no reader (DescriptorOutput.h).
  static bool asked();
  // Becomes readable when a signal arrives; -1 before install().
  static int descriptor();
  // Whether `signal` leaves no one to answer (SIGTERM, SIGHUP): the
  // program then ends even with changes it could not save.
  static bool endsAnyway(int signal);
  // What the signal means to a person: "the program was interrupted
  // (Ctrl+C)", "the terminal was closed (SIGHUP)", ...
  static std::string reason(int signal);
};

}  // namespace quillbox
