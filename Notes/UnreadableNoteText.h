// A note whose stored rich text cannot be read (a damaged or cut archive,
// one of a class or shape the readers refuse, or none at all beside a
// plain text) still has its plain text, which the store keeps beside it
// for searching. Such a note is shown, shared and backed up as that plain
// text in the notes' font, and its stored bytes stay as they are until the
// person changes the note: opening and leaving it never empties or
// deletes it.
#pragma once

#include <optional>

#include "Notes/NTNote.h"
#include "Platform/Foundation/AttributedString.h"

namespace UnreadableNoteText {

// What the editor says when it shows such a note (main bundle's table).
inline constexpr const char* kTitle = "The formatting of this note could not be read";
inline constexpr const char* kMessage =
    "Its text is shown without formatting. The note is kept as it is until you change it.";

// Whether the note's stored rich text does not give its text: the store
// holds bytes that do not decode, or a plain text with no rich text. A
// note with neither (a new one) is not.
bool isUnreadable(const NTNote& note);
// The stored plain text in `attributes` (the notes' own), shown in place
// of the rich text.
ns::AttributedString standIn(const NTNote& note, const ns::TextAttributes& attributes);
// The note's rich text, or its stand-in when that is unreadable; nil for
// a note without text.
std::optional<ns::AttributedString> textOrStandIn(const NTNote& note, const ns::TextAttributes& attributes);
// Whether `shown` is what the editor showed for such a note, but for its
// colour (the editor's own): nothing the person changed, nothing to store.
bool isUnchangedStandIn(const NTNote& note, const ns::AttributedString& shown,
                        const ns::TextAttributes& attributes);

}  // namespace UnreadableNoteText
