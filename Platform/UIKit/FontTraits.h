// A font of the same family and size with bold or italic: what a style
// key asks of a text's font, and the notes code's font category.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/UIKit/Font.h"

namespace ui {

// `font`'s family and point size with exactly the bold (kFontTraitBold)
// and italic (kFontTraitItalic) bits of `traits` (others are ignored);
// null when the family has no such face. No bits gives its regular face.
std::shared_ptr<const Font> fontWithTraits(const Font& font, uint32_t traits);

}  // namespace ui
