// The terminal's mode while the programs read lines from it. The kernel's
// line mode keeps at most 4,095 bytes of a line and drops the rest without
// a word, so a line is read a key at a time instead (LineEditor.h), in
// non-canonical mode without the kernel's echo; Ctrl+C and the other
// signal keys keep working. The terminal is also asked to mark what is
// pasted (bracketed paste), so that a paste can be told from typing.
//
// The mode the terminal had is put back whenever the program lets go of
// the terminal:
// - when the programs stop reading it (the input ends, the program quits);
// - when a signal ends the program meanwhile, whichever: the quitting
//   signals' handler calls restoreFromSignal() before it lets a second
//   Ctrl+C end the program, and every other signal that ends a program by
//   default (SIGQUIT, SIGUSR1, SIGALRM, ..., and a crash: SIGSEGV, SIGBUS,
//   SIGABRT, ...) gets a handler that does the same and then ends the
//   program as the default would. Installed before the app's crash
//   reporter, these are the actions it chains to once it has recorded a
//   crash, so a crash is recorded and the terminal put back;
// - when the program is stopped (Ctrl+Z, SIGTSTP): the shell then gets the
//   terminal as it was. When the program goes on in front (`fg`, SIGCONT)
//   it takes the terminal again, and the line being typed shows again with
//   its prompt (resumedDescriptor()). One stopped otherwise (SIGSTOP, or
//   reading in the background) takes its mode back the same way if the
//   shell changed it meanwhile.
// Only async-signal-safe calls are made in those handlers: the saved modes
// go back with tcsetattr, the paste marks with write.
#pragma once

namespace quillbox {

class TerminalMode {
 public:
  // Installs the handlers above for every signal still at its default
  // action (once; later calls do nothing). Call it before anything that
  // installs handlers of its own and chains to the ones it found (the
  // crash reporter); enter() calls it too.
  static void installSignalHandlers();
  // `input` is the terminal read; the marks are written to `output` (the
  // same terminal). False, changing nothing, when `input` is no terminal.
  static bool enter(int input, int output);
  // Puts back the mode enter() found (nothing when it changed nothing).
  static void leave();
  // The same, from a signal handler (async-signal-safe).
  static void restoreFromSignal();
  // Becomes readable when the program took the terminal again after a
  // stop; -1 before installSignalHandlers().
  static int resumedDescriptor();
  // Whether the terminal was taken again since the last call: what was
  // shown of the line is gone under the shell's lines, and the line shows
  // again. Empties resumedDescriptor().
  static bool takeResumed();
};

}  // namespace quillbox
