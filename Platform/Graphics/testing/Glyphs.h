// For tests of what the fonts draw: the glyphs of laid-out text that no
// installed font has, which pango draws as boxes with the character's code.
#pragma once

#include <pango/pangocairo.h>

#include "Platform/Graphics/TextLayout.h"
#include "Platform/Graphics/detail/TextLayoutImpl.h"

namespace cg::testing {

inline int unknownGlyphs(const TextLayout& text) {
  int count = 0;
  PangoLayoutIter* runs = pango_layout_get_iter(text.impl().layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(runs);
    if (!run) continue;  // a line's end
    for (int i = 0; i < run->glyphs->num_glyphs; ++i) count += (run->glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0;
  } while (pango_layout_iter_next_run(runs));
  pango_layout_iter_free(runs);
  return count;
}

}  // namespace cg::testing
