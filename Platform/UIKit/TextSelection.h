// Selecting in a text view as a desktop's text field does, with a pointer
// and a keyboard (HardwareKeyboard's Shift keys): a selection has an
// anchor, where it began, and an active end, which Shift with an arrow
// moves; a double-click selects a word.
//
// The ends are kept for the last view selected this way while its
// selection stays as it was left; a selection made otherwise (a tap, the
// app) is anchored at its start. Ends snap to whole characters, as every
// selection of a text view does. Main thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "Platform/Foundation/Range.h"

namespace ui {

class TextView;

class TextSelection {
 public:
  struct Ends {
    size_t anchor = 0;
    size_t active = 0;
  };
  // The view's selection by its ends (UTF-16 indexes).
  static Ends ends(const TextView& view);
  // Selects from `anchor` to `active`, either way round; what is typed
  // next takes the attributes of the selection's first character.
  static void select(TextView& view, size_t anchor, size_t active);
  // The word at `index` (a run of letters and digits, or of spaces or
  // punctuation between words), as a double-click takes it: at a line's
  // end, or the text's, the one before.
  static ns::Range wordAt(std::u16string_view text, size_t index);
};

}  // namespace ui
