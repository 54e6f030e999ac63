#include "Apps/quillbox/TerminalText.h"

#include <cstdint>
#include <cstdio>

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

}  // namespace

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

void printTerminalSafe(std::ostream& stream) {
  // Never deleted: the standard streams are flushed after every static
  // destructor has run.
  stream.rdbuf(new TerminalSafeBuffer(stream.rdbuf()));
}

}  // namespace quillbox
