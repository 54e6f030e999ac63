// What a person hands the programs at a terminal: lines (commands), pastes
// and the end of input, read from a file descriptor.
//
// A terminal is read a key at a time (TerminalMode.h), so that a line of
// any length arrives whole, from the first prompt to the end of input
// (keys typed while a command runs too: they show at the next prompt),
// and edited here as a person expects: the keys
// typed show after the prompt, Backspace takes back a character, Ctrl+U
// the line before the cursor, Ctrl+W the word before it, left and right
// move the cursor, Return hands the line in, Ctrl+D at an empty line ends
// the input; other control keys and escape sequences do nothing. What the
// terminal marks as pasted (bracketed paste) arrives as one paste, never
// as lines: the line typed so far waits, and shows again at the next
// prompt. But one line pasted into a line half typed (`tap ` and a title)
// goes into that line at the cursor, as a shell takes it, and so does one
// pasted at an empty line when nothing else would take it
// (setTypedElsewhere); either waits for Return. A line longer than the
// terminal is wide runs on over its rows.
//
// Anything else (a pipe, a file) is read as lines, the last one without
// its line break too, with no prompt and no echo.
//
// Waiting for input also ends when a quitting signal arrives
// (QuitSignals.h): the line typed so far is dropped, as the terminal drops
// it for Ctrl+C. A program stopped (Ctrl+Z) and brought back (`fg`)
// shows the prompt and the line typed so far again, under what the shell
// printed meanwhile (TerminalMode.h). Meanwhile the main thread serves its
// queue, as a device's does while the person does nothing: the start-up
// work held for the first screen, and whatever other threads hand the main
// thread, runs without waiting for a line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox {

class LineEditor {
 public:
  struct Input {
    enum class Kind { Line, Paste, End, Signal };
    Kind kind = Kind::End;
    std::string text;
  };

  // `prompt` shows before each line at a terminal.
  LineEditor(int fd, std::string prompt);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Whether the input is a terminal, edited here.
  bool editing() const { return echo_ >= 0; }
  // Waits for the next input.
  Input next();
  // The next input if it has come, without waiting: for a loop with other
  // work (the window's), asking at each turn. Never a signal: such a loop
  // looks for those itself.
  std::optional<Input> ready();
  // Whether something more has come (a line or keys typed ahead), without
  // waiting; what came is kept for next() and ready().
  bool inputWaiting();
  // The line that Return typed ahead would hand in next, without taking
  // it: the line typed so far with the keys typed since. None when no
  // Return has come yet, or when a paste or an editing key comes first.
  std::optional<std::string> lineTypedAhead();
  // Other output went to the terminal after the prompt: the prompt and the
  // line typed so far show again under it.
  void showAgain() { prompted_ = false; }
  // Whether a paste at an empty line has a taker other than the line (a
  // text being typed in), asked as each paste ends; without it, always.
  void setTypedElsewhere(std::function<bool()> typedElsewhere) { typedElsewhere_ = std::move(typedElsewhere); }

 private:
  // An input complete in what was read; none until more arrives.
  std::optional<Input> fromRead();
  std::optional<Input> lineFromRead();
  std::optional<Input> keysFromRead();
  // Waits for what comes next and reads it; false when nothing came (a
  // signal).
  bool readMore();
  // Reads what the descriptor has; false when it gave nothing.
  bool readAvailable();
  Input handOut(Input input);
  void showAgainIfResumed();
  void prompt();

  // Editing the line and keeping the terminal showing it.
  void insert(std::string_view text);
  void erase(size_t from, size_t to);
  void moveCursorTo(size_t at);
  size_t previousCharacter(size_t at) const;
  size_t nextCharacter(size_t at) const;
  // The column (counted from the prompt's start, row after row) where the
  // character at `at` shows, and where the characters before it end.
  size_t columnOf(size_t at) const;
  size_t endColumnOf(size_t at) const;
  // Where `character` shown at `column` ends, on rows `columns` wide.
  static size_t columnAfter(size_t column, std::string_view character, size_t columns);
  size_t width() const;
  void moveOnScreen(size_t fromColumn, size_t toColumn);
  void show(std::string_view text);
  void endShownLine();

  int fd_;
  int reader_;  // what is read: fd_, or for a terminal a non-blocking description of it
  int echo_ = -1;
  bool ownsEcho_ = false;
  std::string prompt_;
  std::string read_;  // read and not yet taken
  bool ended_ = false;
  bool modeEntered_ = false;
  bool prompted_ = false;
  std::string line_;
  size_t cursor_ = 0;
  size_t column_ = 0;  // where the terminal's cursor is, counted from the prompt's start
  bool pasting_ = false;
  std::string paste_;
  std::function<bool()> typedElsewhere_;
};

}  // namespace quillbox
