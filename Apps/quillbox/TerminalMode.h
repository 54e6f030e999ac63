// The terminal's mode while the programs read lines from it. The kernel's
// line mode keeps at most 4,095 bytes of a line and drops the rest without
// a word, so a line is read a key at a time instead (LineEditor.h), in
// non-canonical mode without the kernel's echo; Ctrl+C and the other
// signal keys keep working. The terminal is also asked to mark what is
// pasted (bracketed paste), so that a paste can be told from typing.
//
// The mode the terminal had is put back when the programs stop reading it
// (the input ends, the program quits), and also when a signal ends the
// program meanwhile: the quitting signals'
// handler calls restoreFromSignal() before it lets a second Ctrl+C end the
// program, and a terminating signal left at its default action (SIGINT in
// Jotshare, SIGQUIT, ...) gets a handler that does the same and then ends
// the program as the default would.
#pragma once

namespace quillbox {

class TerminalMode {
 public:
  // `input` is the terminal read; the marks are written to `output` (the
  // same terminal). False, changing nothing, when `input` is no terminal.
  static bool enter(int input, int output);
  // Puts back the mode enter() found (nothing when it changed nothing).
  static void leave();
  // The same, from a signal handler (async-signal-safe).
  static void restoreFromSignal();
};

}  // namespace quillbox
