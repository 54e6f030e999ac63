#include "Apps/quillbox/HelpText.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "Apps/quillbox/TerminalText.h"

namespace quillbox {

namespace {

constexpr size_t kDefaultWidth = 80;

size_t leadingSpaces(const std::string& line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Where the text of an indented line's description starts: after the
// first gap of two spaces or more past its indentation; 0 without one.
size_t descriptionColumn(const std::string& line) {
  size_t start = leadingSpaces(line);
  if (start == 0) return 0;
  size_t gap = line.find("  ", start);
  if (gap == std::string::npos) return 0;
  size_t column = gap;
  while (column < line.size() && line[column] == ' ') ++column;
  return column < line.size() ? column : 0;
}

// Where a wrapped line's next lines start.
size_t continuationIndent(const std::string& line) {
  if (size_t column = descriptionColumn(line)) return column;
  if (line.starts_with("usage: ")) {
    size_t program = line.find(' ', 7);
    if (program != std::string::npos) return program + 1;
  }
  return leadingSpaces(line);
}

// The words of `text` from `from` on; a bracketed group is one word.
std::vector<std::string> wordsOf(const std::string& text, size_t from) {
  std::vector<std::string> words;
  std::string word;
  int depth = 0;
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[') ++depth;
    if (c == ']' && depth > 0) --depth;
    if (c == ' ' && depth == 0) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// One line: its beginning (indentation, and a command with its column) as
// it stands, then its words, as many as fit a line.
void wrapLine(const std::string& line, size_t width, std::string* out) {
  if (terminalColumns(line) <= width) {
    *out += line + "\n";
    return;
  }
  size_t column = descriptionColumn(line);
  size_t indent = continuationIndent(line);
  std::string current = line.substr(0, column ? column : leadingSpaces(line));
  size_t columns = terminalColumns(current);
  bool empty = true;  // no word on the line yet
  for (const std::string& word : wordsOf(line, current.size())) {
    size_t wide = terminalColumns(word);
    if (!empty && columns + 1 + wide > width) {
      *out += current + "\n";
      current.assign(indent, ' ');
      columns = indent;
      empty = true;
    }
    if (!empty) {
      current += ' ';
      ++columns;
    }
    current += word;
    columns += wide;
    empty = false;
  }
  *out += current + "\n";
}

}  // namespace

std::string wrapHelp(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Join what carries on over lines: a description's next lines, under its
  // column; a paragraph's next lines at the left edge.
  std::vector<std::string> joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    size_t column = descriptionColumn(line);
    bool paragraph = !line.empty() && line[0] != ' ' && !line.starts_with("usage: ");
    while (i + 1 < lines.size()) {
      const std::string& next = lines[i + 1];
      bool carries = column ? leadingSpaces(next) == column && next.size() > column
                            : paragraph && !next.empty() && next[0] != ' ' && !next.starts_with("usage: ");
      if (!carries) break;
      line += " " + next.substr(leadingSpaces(next));
      ++i;
    }
    joined.push_back(line);
  }
  std::string out;
  for (const auto& line : joined) wrapLine(line, width, &out);
  if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

size_t helpWidth(int descriptor) {
  winsize size{};
  if (::isatty(descriptor) && ::ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

}  // namespace quillbox
