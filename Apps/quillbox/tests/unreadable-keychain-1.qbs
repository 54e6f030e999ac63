# A first launch on a device whose keychain is other bytes
# (damaged-keychain.py): no passcode can have been set before it, so the
# notes open, and the alert says the keychain could not be read and where
# the damaged file was kept.
expect "The keychain could not be read"
expect "No passcode was set, so your notes are open."
expect keychain.sqlite.damaged-
expect-not Enter Passcode
passcode
expect Passcode: none
tap OK
expect This is your first note
