// Help and usage texts fitted to the terminal's width: a line too wide
// breaks between words (a bracketed option, "[--script FILE]", is one), and
// its next lines start under its text: the description column of a command
// or option ("  tap TEXT    tap the row ..."), a usage line's first option,
// else the line's own indentation. A description already carried on over
// lines, and a paragraph of lines at the left edge, are joined first, so
// that they fill the width.
#pragma once

#include <cstddef>
#include <string>

namespace quillbox {

std::string wrapHelp(const std::string& text, size_t width);

// The terminal's width on `descriptor`; 80 where it is no terminal.
size_t helpWidth(int descriptor);

}  // namespace quillbox
