#include "Apps/quillbox/TerminalText.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "Apps/quillbox/DescriptorOutput.h"
#include "Platform/UIKit/ScreenText.h"

namespace quillbox {
namespace {

// Whether a terminal would act on the character rather than show it.
bool isCommand(uint32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

void appendEscaped(std::string* out, const char* format, unsigned value) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, format, value);
  out->append(escaped);
}

// The length of the UTF-8 character at the start of `text` (its code point
// in `c`); 0 when the bytes there are none, or only the start of one
// (`cut` then says whether more bytes could complete it).
size_t decode(std::string_view text, uint32_t* c, bool* cut) {
  *cut = false;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    *c = lead;
    return 1;
  }
  size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
  if (length == 0) return 0;
  // The second byte's range excludes overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  uint32_t value = lead & (0xff >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if (i >= text.size()) {
      *cut = true;
      return 0;
    }
    unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return 0;
    value = (value << 6) | (next & 0x3f);
  }
  *c = value;
  return length;
}

// Appends `text` made safe to `out`; returns how many bytes it took, short
// of the end by a character cut there unless `whole`.
size_t escape(std::string_view text, std::string* out, bool whole) {
  size_t i = 0;
  while (i < text.size()) {
    uint32_t c = 0;
    bool cut = false;
    size_t length = decode(text.substr(i), &c, &cut);
    if (length == 0) {
      if (cut && !whole) break;
      appendEscaped(out, "\\x%02x", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (isCommand(c)) {
      appendEscaped(out, "\\u%04x", c);
    } else {
      out->append(text.substr(i, length));
    }
    i += length;
  }
  return i;
}

// The columns a character shown as itself takes.
size_t columnsOf(uint32_t c) {
  auto type = u_charType(UChar32(c));
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return 0;
  auto width = u_getIntPropertyValue(UChar32(c), UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

}  // namespace

size_t terminalColumns(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = 0;
    bool cut = false;
    size_t length = decode(text.substr(i), &c, &cut);
    if (length == 0) {
      columns += 4;  // \xff
      ++i;
      continue;
    }
    columns += isCommand(c) ? 6 : columnsOf(c);  // \u001b
    i += length;
  }
  return columns;
}

size_t characterLength(std::string_view text) {
  uint32_t c = 0;
  bool cut = false;
  return text.empty() ? 0 : decode(text, &c, &cut);
}

size_t cutCharacter(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    uint32_t c = 0;
    bool cut = false;
    if (decode(text.substr(text.size() - back), &c, &cut) == 0 && cut) return back;
  }
  return 0;
}

void reportError(const char* program, std::string_view message) {
  std::string line = std::string(program) + ": " + terminalSafe(message);
  if (line.back() != '\n') line += '\n';
  writeOut(2, line);
}

void reportBesideScreen(std::string_view line) {
  struct stat screen {}, errors {};
  if (::fstat(1, &screen) == 0 && ::fstat(2, &errors) == 0 && screen.st_dev == errors.st_dev &&
      screen.st_ino == errors.st_ino)
    return;
  writeOut(2, terminalSafe(line) + "\n");
}

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape(text, &out, true);
  return out;
}

TerminalSafeBuffer::~TerminalSafeBuffer() {
  if (!held_.empty()) pass({}, true);
}

bool TerminalSafeBuffer::pass(std::string_view text, bool last) {
  std::string input = std::move(held_);
  input.append(text);
  std::string out;
  out.reserve(input.size());
  size_t taken = escape(input, &out, last);
  held_ = input.substr(taken);
  return target_->sputn(out.data(), std::streamsize(out.size())) == std::streamsize(out.size());
}

void TerminalSafeBuffer::passCommand(std::string_view command) {
  if (!held_.empty()) pass({}, true);
  target_->sputn(command.data(), std::streamsize(command.size()));
}

TerminalSafeBuffer::int_type TerminalSafeBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  return pass(std::string_view(&ch, 1)) ? c : traits_type::eof();
}

std::streamsize TerminalSafeBuffer::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  return pass(std::string_view(s, size_t(n))) ? n : 0;
}

int TerminalSafeBuffer::sync() { return target_->pubsync(); }

void printScreen(std::ostream& out, std::string_view screen) {
  constexpr char kMark = ui::ScreenText::kStyleMark;
  auto* terminal = dynamic_cast<TerminalSafeBuffer*>(out.rdbuf());
  if (terminal && !terminal->showsStyles()) terminal = nullptr;
  int shown = 0;
  size_t from = 0;
  for (size_t at = screen.find(kMark); at != std::string_view::npos; at = screen.find(kMark, from)) {
    out.write(screen.data() + from, std::streamsize(at - from));
    from = std::min(at + 2, screen.size());
    if (at + 1 >= screen.size()) break;
    if (screen[at + 1] == kMark) {
      out.put(kMark);  // the screen's own byte, shown as the byte it is
      continue;
    }
    int style = screen[at + 1] - '0';
    if (!terminal || style == shown) continue;
    std::string command = shown ? "\x1b[0m" : "";
    if (style & 1) command += "\x1b[1m";
    if (style & 2) command += "\x1b[3m";
    if (style & 4) command += "\x1b[4m";
    terminal->passCommand(command);
    shown = style;
  }
  out.write(screen.data() + from, std::streamsize(screen.size() - from));
  if (terminal && shown) terminal->passCommand("\x1b[0m");
}

void printTerminalSafe(std::ostream& stream, int fd) {
  // Never deleted: the standard streams are flushed after every static
  // destructor has run.
  stream.flush();
  stream.rdbuf(new TerminalSafeBuffer(new DescriptorBuffer(fd), ::isatty(fd)));
}

}  // namespace quillbox
