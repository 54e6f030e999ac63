/*
 * Hands the font and trait bits unchanged to the platform's lookup.
 */
#include "Notes/NotesFont.h"

#include "Platform/UIKit/FontTraits.h"

namespace NotesFont {

std::shared_ptr<const ui::Font> fontWithTraits(const ui::Font& font, uint32_t traits) {
  return ui::fontWithTraits(font, traits);
}

}  // namespace NotesFont
