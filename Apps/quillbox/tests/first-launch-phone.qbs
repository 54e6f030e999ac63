# First launch on a phone: the folder "Notes" is created with the first note
# in it, and its notes list is open. The All Notes row shows its box, as
# the folders show theirs.
expect NavigationBar: [< Folders] "Notes"
expect "This is your first note. "
tap This is your first note.
expect Tap anywhere to edit the note.
back
back
expect (Box) "All Notes" "1"
expect (Folder) "Notes" "1"
