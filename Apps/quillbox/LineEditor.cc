#include "Apps/quillbox/LineEditor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "Apps/quillbox/DescriptorOutput.h"
#include "Apps/quillbox/QuitSignals.h"
#include "Apps/quillbox/TerminalMode.h"
#include "Apps/quillbox/TerminalText.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/RunLoopWake.h"

namespace quillbox {
namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// The length of the escape sequence at the start of `keys` (ESC first);
// 0 while it is cut short. A CSI sequence runs to its final byte; ESC O
// takes one more; ESC with anything else is that ESC alone.
size_t sequenceLength(std::string_view keys) {
  if (keys.size() < 2) return 0;
  if (keys[1] == 'O') return keys.size() < 3 ? 0 : 3;
  if (keys[1] != '[') return 1;
  for (size_t i = 2; i < keys.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(keys[i]);
    if (c >= 0x40 && c <= 0x7e) return i + 1;
    if (c < 0x20 || c > 0x3f) return i;  // no sequence: what it holds so far
    if (i > 64) return i;
  }
  return 0;
}

// A paste's line breaks as a note keeps them, whatever the terminal sent.
std::string withLineBreaks(std::string text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// A paste of one line (its line break at the end, as a copied line often
// has, left out), or none when it has more.
std::optional<std::string_view> oneLine(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.find('\n') != std::string_view::npos) return std::nullopt;
  return text;
}

}  // namespace

LineEditor::LineEditor(int fd, std::string prompt) : fd_(fd), reader_(fd), prompt_(std::move(prompt)) {
  if (!::isatty(fd)) return;
  // A terminal drops what is typed when Ctrl+C arrives: between a poll
  // that saw keys and the read, its queue can empty, and a blocking read
  // would then wait for the next key with the signal already taken. So
  // the terminal is read through a description of our own that never
  // blocks, leaving the shell's (shared with us) as it was.
  if (const char* name = ::ttyname(fd)) {
    int reader = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // Only the very terminal handed in, whatever stands at its name now.
    struct stat handed {}, opened {};
    if (reader >= 0 && ::fstat(fd, &handed) == 0 && ::fstat(reader, &opened) == 0 && handed.st_rdev == opened.st_rdev &&
        S_ISCHR(opened.st_mode)) {
      reader_ = reader;
    } else if (reader >= 0) {
      ::close(reader);
    }
  }
  // The keys typed show on the terminal read (as the kernel's echo would),
  // also when the screen goes elsewhere.
  echo_ = fd;
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    const char* name = ::ttyname(fd);
    echo_ = name ? ::open(name, O_WRONLY | O_CLOEXEC | O_NOCTTY) : -1;
    ownsEcho_ = echo_ >= 0;
  }
}

LineEditor::~LineEditor() {
  if (modeEntered_) TerminalMode::leave();
  if (ownsEcho_) ::close(echo_);
  if (reader_ != fd_) ::close(reader_);
}

LineEditor::Input LineEditor::next() {
  for (;;) {
    showAgainIfResumed();
    // Keys typed ahead show after the prompt, as they are taken.
    if (editing() && !prompted_) prompt();
    if (auto input = fromRead()) return handOut(std::move(*input));
    if (QuitSignals::pending()) return handOut({Input::Kind::Signal, {}});
    readMore();
  }
}

bool LineEditor::readMore() {
  // A descriptor below 0 (no signal pipe, no wake descriptor) is left out
  // by poll.
  pollfd ready[4] = {{reader_, POLLIN, 0},
                     {QuitSignals::descriptor(), POLLIN, 0},
                     {dispatch::mainRunLoopWakeDescriptor(), POLLIN, 0},
                     {TerminalMode::resumedDescriptor(), POLLIN, 0}};
  if (::poll(ready, 4, -1) < 0) {
    if (errno != EINTR && errno != EAGAIN) ended_ = true;
    return false;
  }
  if (ready[2].revents & POLLIN) {
    dispatch::clearMainRunLoopWake();
    dispatch::RunLoop::main().runOnce();
  }
  if (!(ready[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return false;
  return readAvailable();
}

bool LineEditor::readAvailable() {
  char chunk[1 << 16];
  ssize_t n = ::read(reader_, chunk, sizeof chunk);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (n <= 0) {
    ended_ = true;
  } else {
    read_.append(chunk, size_t(n));
  }
  return true;
}

std::optional<LineEditor::Input> LineEditor::ready() {
  showAgainIfResumed();
  if (editing() && !prompted_) prompt();
  if (auto input = fromRead()) return handOut(std::move(*input));
  // What has come is read whole (a long paste in one turn), not a chunk a turn.
  for (pollfd readable{reader_, POLLIN, 0}; !ended_ && ::poll(&readable, 1, 0) > 0 && readAvailable();) {
    if (auto input = fromRead()) return handOut(std::move(*input));
  }
  return std::nullopt;
}

bool LineEditor::inputWaiting() {
  for (pollfd readable{reader_, POLLIN, 0}; !ended_ && read_.empty() && ::poll(&readable, 1, 0) > 0 && readAvailable();) {
  }
  return !read_.empty();
}

std::optional<std::string> LineEditor::lineTypedAhead() {
  if (!inputWaiting() || pasting_) return std::nullopt;
  size_t end = read_.find_first_of(editing() ? "\r\n" : "\n");
  if (end == std::string::npos) return std::nullopt;
  std::string_view keys(read_.data(), end);
  if (std::any_of(keys.begin(), keys.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
    return std::nullopt;
  return line_.substr(0, cursor_) + std::string(keys) + line_.substr(cursor_);
}

LineEditor::Input LineEditor::handOut(Input input) {
  if (input.kind == Input::Kind::Signal) {
    // The terminal dropped what was typed for the signal; so is the line.
    line_.clear();
    cursor_ = 0;
    read_.clear();
    pasting_ = false;
    paste_.clear();
    prompted_ = false;
  }
  if (input.kind == Input::Kind::End) {
    if (prompted_) endShownLine();
    if (modeEntered_) TerminalMode::leave();
    modeEntered_ = false;
  }
  return input;
}

std::optional<LineEditor::Input> LineEditor::fromRead() {
  return editing() ? keysFromRead() : lineFromRead();
}

std::optional<LineEditor::Input> LineEditor::lineFromRead() {
  if (size_t end = read_.find('\n'); end != std::string::npos) {
    Input line{Input::Kind::Line, read_.substr(0, end)};
    read_.erase(0, end + 1);
    return line;
  }
  if (!ended_) return std::nullopt;
  if (read_.empty()) return Input{Input::Kind::End, {}};
  return Input{Input::Kind::Line, std::exchange(read_, {})};
}

std::optional<LineEditor::Input> LineEditor::keysFromRead() {
  size_t i = 0;
  std::string typed;  // printable keys in a row, inserted at once
  auto insertTyped = [&] {
    if (!typed.empty()) insert(typed);
    typed.clear();
  };
  std::optional<Input> input;
  while (i < read_.size() && !input) {
    if (pasting_) {
      size_t end = read_.find(kPasteEnd, i);
      if (end == std::string::npos) {
        // The end mark may be cut between two reads.
        size_t keep = std::min(read_.size() - i, kPasteEnd.size() - 1);
        paste_.append(read_, i, read_.size() - i - keep);
        i = read_.size() - keep;
        break;
      }
      paste_.append(read_, i, end - i);
      i = end + kPasteEnd.size();
      pasting_ = false;
      std::string pasted = withLineBreaks(std::exchange(paste_, {}));
      // One line pasted into a line half typed, or where nothing else would
      // take it, goes into the line, as a shell takes it: run at Return.
      if (auto one = oneLine(pasted); one && (!line_.empty() || (typedElsewhere_ && !typedElsewhere_()))) {
        insert(*one);
        continue;
      }
      if (prompted_) endShownLine();
      input = Input{Input::Kind::Paste, std::move(pasted)};
      break;
    }
    unsigned char c = static_cast<unsigned char>(read_[i]);
    if (c == 0x1b) {
      size_t length = sequenceLength(std::string_view(read_).substr(i));
      if (length == 0) break;  // the rest comes with the next read
      insertTyped();
      std::string_view sequence = std::string_view(read_).substr(i, length);
      i += length;
      if (sequence == kPasteStart) {
        pasting_ = true;
        paste_.clear();
      } else if (sequence == "\x1b[D" || sequence == "\x1bOD") {
        moveCursorTo(previousCharacter(cursor_));
      } else if (sequence == "\x1b[C" || sequence == "\x1bOC") {
        moveCursorTo(nextCharacter(cursor_));
      }
      continue;
    }
    ++i;
    if ((c >= 0x20 && c != 0x7f) || c == '\t') {
      typed += char(c);
      continue;
    }
    insertTyped();
    switch (c) {
      case '\n':
      case '\r':
        endShownLine();
        input = Input{Input::Kind::Line, std::exchange(line_, {})};
        cursor_ = 0;
        break;
      case 0x7f:  // Backspace
      case 0x08:  // Ctrl+H
        erase(previousCharacter(cursor_), cursor_);
        break;
      case 0x15:  // Ctrl+U
        erase(0, cursor_);
        break;
      case 0x17: {  // Ctrl+W
        size_t from = cursor_;
        while (from > 0 && isSpace(line_[from - 1])) --from;
        while (from > 0 && !isSpace(line_[from - 1])) --from;
        erase(from, cursor_);
        break;
      }
      case 0x04:  // Ctrl+D
        if (line_.empty()) input = Input{Input::Kind::End, {}};
        break;
      default:
        break;
    }
  }
  // A character cut between two reads waits for its other bytes.
  size_t cut = input ? 0 : cutCharacter(typed);
  i -= cut;
  typed.resize(typed.size() - cut);
  insertTyped();
  read_.erase(0, i);
  if (!input && ended_) input = Input{Input::Kind::End, {}};
  return input;
}

void LineEditor::showAgainIfResumed() {
  // Stopped and brought back: the shell's lines stand where the line was.
  if (TerminalMode::takeResumed() && prompted_) prompted_ = false;
}

void LineEditor::prompt() {
  if (!modeEntered_) modeEntered_ = TerminalMode::enter(fd_, echo_);
  writeOut(echo_, prompt_);
  column_ = terminalColumns(prompt_);
  size_t at = cursor_;
  cursor_ = 0;
  prompted_ = true;
  if (!line_.empty()) {
    std::string shown = std::exchange(line_, {});
    insert(shown);
    moveCursorTo(at);
  }
}

size_t LineEditor::width() const {
  winsize size{};
  if (::ioctl(echo_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// A wide character never straddles the right edge: with one column left on
// the row, the terminal puts it on the next row and leaves that column
// blank. The columns are counted as the terminal lays them out.
size_t LineEditor::columnAfter(size_t column, std::string_view character, size_t columns) {
  size_t takes = terminalColumns(character);
  if (takes == 2 && columns > 1 && column % columns == columns - 1) ++column;
  return column + takes;
}

size_t LineEditor::endColumnOf(size_t at) const {
  size_t columns = width();
  size_t column = terminalColumns(prompt_);
  for (size_t i = 0; i < at;) {
    size_t length = std::min(at - i, nextCharacter(i) - i);
    column = columnAfter(column, std::string_view(line_).substr(i, length), columns);
    i += length;
  }
  return column;
}

size_t LineEditor::columnOf(size_t at) const {
  size_t column = endColumnOf(at);
  if (at >= line_.size()) return column;
  // The character there starts where it goes whole.
  std::string_view character = std::string_view(line_).substr(at, nextCharacter(at) - at);
  size_t columns = width();
  return columnAfter(column, character, columns) - terminalColumns(character);
}

size_t LineEditor::previousCharacter(size_t at) const {
  if (at == 0) return 0;
  size_t from = at - 1;
  // Back over continuation bytes to the lead byte of a whole character.
  while (from > 0 && at - from < 4 && (static_cast<unsigned char>(line_[from]) & 0xc0) == 0x80) --from;
  return characterLength(std::string_view(line_).substr(from)) == at - from ? from : at - 1;
}

size_t LineEditor::nextCharacter(size_t at) const {
  if (at >= line_.size()) return line_.size();
  return at + std::max<size_t>(1, characterLength(std::string_view(line_).substr(at)));
}

void LineEditor::show(std::string_view text) {
  size_t columns = width();
  std::string shown;
  for (size_t i = 0; i < text.size();) {
    size_t length = std::max<size_t>(1, characterLength(text.substr(i)));
    std::string_view character = text.substr(i, length);
    i += length;
    size_t after = columnAfter(column_, character, columns);
    // The column a wide character leaves at the edge is blanked, not left
    // showing what stood there before.
    if (after - column_ > terminalColumns(character)) shown += ' ';
    // A tab would jump to the terminal's next tab stop: it shows as a space.
    shown += character == "\t" ? std::string(" ") : terminalSafe(character);
    column_ = after;
  }
  writeOut(echo_, shown);
  // At the last column the terminal waits to wrap; the cursor goes to the
  // next row now, so that it stands where column_ says.
  if (column_ > 0 && column_ % columns == 0) writeOut(echo_, "\r\n");
}

void LineEditor::moveOnScreen(size_t fromColumn, size_t toColumn) {
  size_t columns = width();
  size_t fromRow = fromColumn / columns, toRow = toColumn / columns;
  std::string moves;
  if (toRow < fromRow) moves += "\x1b[" + std::to_string(fromRow - toRow) + "A";
  if (toRow > fromRow) moves += "\x1b[" + std::to_string(toRow - fromRow) + "B";
  moves += "\r";
  if (toColumn % columns) moves += "\x1b[" + std::to_string(toColumn % columns) + "C";
  writeOut(echo_, moves);
  column_ = toColumn;
}

void LineEditor::insert(std::string_view text) {
  if (cursor_ == line_.size()) {
    line_.append(text);
    cursor_ = line_.size();
    if (prompted_) show(text);
    return;
  }
  size_t from = cursor_;
  line_.insert(from, text);
  cursor_ = from + text.size();
  if (!prompted_) return;
  // From where the line before the insertion ends (a wide character the
  // cursor stood on may have left a column blank before it).
  moveOnScreen(column_, endColumnOf(from));
  show(std::string_view(line_).substr(from));
  moveOnScreen(column_, columnOf(cursor_));
}

void LineEditor::erase(size_t from, size_t to) {
  if (from >= to) return;
  bool atEnd = to == line_.size() && cursor_ == to;
  line_.erase(from, to - from);
  cursor_ = from;
  if (!prompted_) return;
  size_t end = endColumnOf(from);
  if (atEnd && end <= column_ && column_ / width() == end / width()) {
    // Within the cursor's row: the terminal's own way of taking it back.
    std::string back(column_ - end, '\b');
    writeOut(echo_, back + std::string(column_ - end, ' ') + back);
    column_ = end;
    return;
  }
  moveOnScreen(column_, end);
  show(std::string_view(line_).substr(from));
  writeOut(echo_, "\x1b[J");  // what the line showed past its new end
  moveOnScreen(column_, columnOf(cursor_));
}

void LineEditor::moveCursorTo(size_t at) {
  if (at == cursor_) return;
  cursor_ = at;
  if (prompted_) moveOnScreen(column_, columnOf(at));
}

void LineEditor::endShownLine() {
  size_t end = columnOf(line_.size());
  if (column_ != end) moveOnScreen(column_, end);
  // A line that ended at the last column has its next row already.
  if (end == 0 || end % width() != 0) writeOut(echo_, "\r\n");
  column_ = 0;
  prompted_ = false;
}

}  // namespace quillbox
