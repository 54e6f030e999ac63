# A backup file opened while the app is locked (as from mail) waits behind
# the lock, unread: neither its notes nor its Restore can be reached until
# the passcode (4321, locked-with-backups.py) is entered; then it shows.
expect Enter Passcode
open handed-over/other-device.quillbox
wait
expect Enter Passcode
expect-not 4 notes in 3 folders
expect-not Full Backup
expect-not Restore
tap 4
tap 3
tap 2
tap 1
wait
expect-not Enter Passcode
expect "4 notes in 3 folders"
tap Done
expect-not 4 notes in 3 folders
# Away and back: locked again, and a file opened now waits as well.
background
foreground
expect Enter Passcode
open handed-over/other-device.quillbox
wait
expect-not 4 notes in 3 folders
expect-not Restore
tap 4
tap 3
tap 2
tap 1
wait
expect "4 notes in 3 folders"
