// Rich-text operations of the notes code (the attributed-string category of
// Quillbox and Jotshare): one attribute replaced over a whole text, fonts
// keeping their bold and italic traits.
#pragma once

#include <string>

#include "Platform/Foundation/AttributedString.h"

namespace NotesAttributedString {

// `text` with attribute `name` `value` everywhere; a nil value removes it.
// For the font attribute each run gets `value`'s family and size with the
// run's own bold and italic traits (a run without a font gets the regular
// face); a run whose traits the family lacks keeps its old font. A text
// handed over (moved) is changed in place rather than copied.
ns::AttributedString attributedStringByChangingAttribute(ns::AttributedString text,
                                                         const std::string& name,
                                                         const ns::AttributeValue& value);

}  // namespace NotesAttributedString
