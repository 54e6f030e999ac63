# First of two runs on one pad: a note saved as "Hi!" is erased letter by
# letter. The list beside the editor follows what is typed, but what is
# erased is never stored: going to the background and back, then quitting,
# leaves the stored note as it was saved.
set NTSettingsShowNoteDate NO
tap +
type Hi!
background
foreground
delete
expect "Hi" (selected)
delete
expect "H" (selected)
delete
background
foreground
quit
