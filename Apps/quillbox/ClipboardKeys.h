// The keyboard's cut, copy and paste keys at the terminal (`key ctrl+x`,
// `key ctrl+c`, `key ctrl+v`), as the window takes Ctrl+X, Ctrl+C and
// Ctrl+V: they act on the selection of the text being edited through the
// general pasteboard, so that what is cut or copied keeps the note's look
// and photos for a paste back in Quillbox, while other programs take its
// plain text. Each answers what it took ("Cut \"milk\".", "Copied
// \"Seasand\" and 2 photos."), or why it did nothing.
#pragma once

#include <optional>
#include <string>

namespace quillbox {

struct ClipboardKey {
  bool ok = false;
  // What was taken, or why nothing happened; empty for a paste done.
  std::string answer;
};

// Presses `key` ("ctrl+x", "ctrl+c" or "ctrl+v", in lower case); nothing
// for any other key.
std::optional<ClipboardKey> pressClipboardKey(const std::string& key);

// A copied text as an answer shows it: by its beginning (its first line,
// up to 60 characters) in quotes, with its size when that is not all of
// it: "\"milk\"", "\"Buy ...\" (2 lines, 13 characters)".
std::string copiedTextShown(const std::string& text);

}  // namespace quillbox
