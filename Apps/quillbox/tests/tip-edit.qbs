# The tip about ordering notes by hand, on a phone: with the manual order,
# the list's first tip (swiping) comes first; once the list holds two notes
# and comes up again, the tip about Edit shows under the bar, pointing at
# Edit, and a touch on Edit takes it away and still starts editing. The
# picture goes to the device directory for tip-edit-check.py.
set NTSettingsNotesSortOrder 2
back
tap Notes
advance 1
expect Tip: "Swipe the note right to left to reveal more options"
expect-not Tip: "Tap Edit to reorder notes"
tap +
type second note
back
advance 1
expect Tip: "Tap Edit to reorder notes"
shot tip-edit.png
tap Edit
expect-not Tip:
expect [Done]
