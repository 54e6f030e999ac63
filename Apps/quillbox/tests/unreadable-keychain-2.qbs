# Restarted: the new keychain is read, nothing is said, the notes open.
expect-not keychain
expect-not Enter Passcode
expect This is your first note
