// What a terminal of a given width shows for the bytes a program wrote to
// it, as a person would read it: the cells of each row and where the cursor
// stands. It obeys what the line editor sends (characters, a wide one two
// cells and never split across the right edge, carriage return, line feed,
// backspace, cursor moves and erasing below) the way common terminals do,
// including the wait at the last column before a wrap; other sequences are
// ignored. Rows are never scrolled away: row 0 is the first line written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Apps/quillbox/TerminalText.h"

namespace quillbox::testing {

class TerminalScreen {
 public:
  explicit TerminalScreen(size_t width) : width_(width) {}

  void write(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        i += escape(bytes.substr(i));
      } else if (c < 0x20) {
        control(char(c));
        ++i;
      } else {
        size_t length = std::max<size_t>(1, characterLength(bytes.substr(i)));
        put(std::string(bytes.substr(i, length)));
        i += length;
      }
    }
  }

  // Row `row` as read: its characters, a wide one once, blanks as spaces,
  // the blanks at its end left out.
  std::string row(size_t row) const {
    if (row >= cells_.size()) return {};
    std::string text;
    for (const auto& cell : cells_[row]) text += cell.empty() ? "" : cell;
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  size_t rows() const { return cells_.size(); }
  size_t cursorRow() const { return row_; }
  size_t cursorColumn() const { return column_; }
  // The text of the cell the cursor is on (a wide character's second cell:
  // empty).
  std::string underCursor() const {
    return row_ < cells_.size() ? cells_[row_][column_] : std::string(" ");
  }

 private:
  static constexpr const char* kBlank = " ";

  std::vector<std::string>& line(size_t row) {
    while (cells_.size() <= row) cells_.emplace_back(width_, kBlank);
    return cells_[row];
  }

  // A cell written over: a wide character it was half of goes whole.
  void clearAt(size_t row, size_t column) {
    auto& cells = line(row);
    if (cells[column].empty() && column > 0) cells[column - 1] = kBlank;
    if (column + 1 < width_ && !cells[column].empty() && cells[column + 1].empty()) cells[column + 1] = kBlank;
    cells[column] = kBlank;
  }

  void put(const std::string& character) {
    size_t columns = terminalColumns(character);
    if (columns == 0) return;
    if (pendingWrap_ || (columns == 2 && column_ + 1 >= width_)) {
      ++row_;
      column_ = 0;
      pendingWrap_ = false;
    }
    clearAt(row_, column_);
    line(row_)[column_] = character;
    if (columns == 2) {
      clearAt(row_, column_ + 1);
      line(row_)[column_ + 1] = "";
    }
    column_ += columns;
    if (column_ >= width_) {
      column_ = width_ - 1;
      pendingWrap_ = true;
    }
  }

  void control(char c) {
    pendingWrap_ = false;
    if (c == '\r') column_ = 0;
    if (c == '\n') ++row_;
    if (c == '\b' && column_ > 0) --column_;
  }

  // The length of the sequence at the start of `bytes`, obeyed.
  size_t escape(std::string_view bytes) {
    if (bytes.size() < 2 || bytes[1] != '[') return std::min<size_t>(2, bytes.size());
    size_t end = 2;
    while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
    if (end == bytes.size()) return end;
    std::string_view parameter = bytes.substr(2, end - 2);
    size_t n = parameter.empty() || parameter[0] == '?' ? 1 : std::stoul(std::string(parameter));
    pendingWrap_ = false;
    switch (bytes[end]) {
      case 'A': row_ -= std::min(row_, n); break;
      case 'B': row_ += n; break;
      case 'C': column_ = std::min(width_ - 1, column_ + n); break;
      case 'D': column_ -= std::min(column_, n); break;
      case 'J':
        for (size_t c = column_; c < width_; ++c) clearAt(row_, c);
        for (size_t r = row_ + 1; r < cells_.size(); ++r) cells_[r].assign(width_, kBlank);
        break;
      default: break;
    }
    return end + 1;
  }

  size_t width_;
  std::vector<std::vector<std::string>> cells_;
  size_t row_ = 0, column_ = 0;
  bool pendingWrap_ = false;
};

}  // namespace quillbox::testing
