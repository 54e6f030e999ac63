# In a folder's search, back ends the search as its Cancel does: the
# folder's notes show again, and only the next back leaves the folder.
tap +
type Milk and eggs
back
tap +
type Bread
back
tap Search
type milk
expect Presented SearchController
expect 1. "Milk and eggs"
back
expect-not Presented SearchController
expect-not [Cancel]
expect NavigationBar: [< Folders] "Notes"
expect "Bread"
back
expect (Folder) "Notes" "3"
