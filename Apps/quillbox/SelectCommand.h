// `select`: a stretch of the open note's text selected from the terminal,
// as a drag or a double-click selects it in the window, so that what acts
// on a selection (the style keys, typing over it, delete) reaches it there
// too. `select TEXT` takes the first place the note has TEXT ("\n" a line
// break; quoted, a text such as "all" or "3 8" is a text), `select FROM TO`
// its characters FROM to TO (counted from 1, a character as a person sees
// one: an emoji or a letter with its marks is one), `select all` all of it.
// The note begins editing when it was only shown.
#pragma once

#include <string>

#include "Apps/quillbox/HostCommand.h"

namespace quillbox {

struct Selection {
  bool ok = false;
  // What was selected ("Selected \"milk\" (characters 7 to 10 of 24)."),
  // or why nothing was.
  std::string answer;
};

Selection selectInNote(const HostCommand& command);

}  // namespace quillbox
