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

// A stream buffer that passes on what is written to it, made terminal
// safe, to `target`, unbuffered (what the program prints elsewhere keeps
// its order). A character cut between two writes is held for the next.
class TerminalSafeBuffer : public std::streambuf {
 public:
  explicit TerminalSafeBuffer(std::streambuf* target) : target_(target) {}
  ~TerminalSafeBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Passes `text` after what is held; `last`: nothing more will come.
  bool pass(std::string_view text, bool last = false);

  std::streambuf* target_;
  std::string held_;  // the start of a character the next write completes
};

// Puts a TerminalSafeBuffer in front of `stream`'s buffer for the rest of
// the program's life.
void printTerminalSafe(std::ostream& stream);

}  // namespace quillbox
