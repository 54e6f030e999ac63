// What the programs print reaches a terminal, which takes control
// characters as commands: a note holding "ESC ] 0 ; ... BEL" would set the
// terminal's title, "ESC [ 2 J" clear it, and a right-to-left override
// turn the lines after it around. Every text printed (notes, titles,
// folder names, alerts, answers) passes through here on its way out, so
// that such characters show as what they are: C0 and C1 controls, DEL and
// the bidirectional overrides and isolates (U+202A-202E, U+2066-2069) as
// "\u001b", bytes that are no UTF-8 as "\xff". Line breaks and tabs stay.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace quillbox {

std::string terminalSafe(std::string_view text);

// How many columns of a terminal terminalSafe(text) takes: a wide (East
// Asian) character two, a combining mark none.
size_t terminalColumns(std::string_view text);

// The length of the UTF-8 character `text` starts with; 0 when it starts
// with no whole character.
size_t characterLength(std::string_view text);

// How many bytes at the end of `text` are the start of a character that
// more bytes would complete (0 to 3).
size_t cutCharacter(std::string_view text);

// "PROGRAM: MESSAGE" on standard error, a line of its own; the message may
// quote a path or an argument, so it is made terminal safe.
void reportError(const char* program, std::string_view message);
// `line` (terminal safe) on standard error too, unless standard error is
// where the screen goes (standard output): what a person reads there.
void reportBesideScreen(std::string_view line);

// A stream buffer that passes on what is written to it, made terminal
// safe, to `target`, unbuffered (what the program prints elsewhere keeps
// its order). A character cut between two writes is held for the next.
class TerminalSafeBuffer : public std::streambuf {
 public:
  // `showsStyles`: `target` is a terminal, which printScreen gives bold
  // and italic.
  explicit TerminalSafeBuffer(std::streambuf* target, bool showsStyles = false)
      : target_(target), showsStyles_(showsStyles) {}
  ~TerminalSafeBuffer() override;

  bool showsStyles() const { return showsStyles_; }
  // Passes `command` (a style's escape sequence) on as it is.
  void passCommand(std::string_view command);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Passes `text` after what is held; `last`: nothing more will come.
  bool pass(std::string_view text, bool last = false);

  std::streambuf* target_;
  bool showsStyles_;
  std::string held_;  // the start of a character the next write completes
};

// Prints `screen`, a render that marks its styles (ui::ScreenText), to
// `out`: with the terminal's own bold and italic where `out` is a terminal
// (printTerminalSafe), else as plain text.
void printScreen(std::ostream& out, std::string_view screen);

// Makes `stream` write to the descriptor `fd` (DescriptorOutput.h) through
// a TerminalSafeBuffer, for the rest of the program's life.
void printTerminalSafe(std::ostream& stream, int fd);

}  // namespace quillbox
