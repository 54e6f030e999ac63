# Backup files handed over from outside on a new device (backups/, made by
# backups/make-backups.py and copied into the device directory, where the
# script runs, by hand-over-backups.py): a damaged one, one from another
# device restored whole, and one whose entries climb out of its folder;
# backup-files-check.py reads the store afterwards.
back
expect "Notes" "1"

# A damaged file: only the alert, nothing changes.
open handed-over/damaged.quillbox
wait
expect "File doesn't seem to be a backup file."
tap OK
expect-not Full Backup
expect "All Notes" "1"

# A link to a backup is not followed, and is said to be a link: not a
# file that is no backup.
open handed-over/linked.quillbox
wait
expect "is a link, which is not followed."
expect-not "File doesn't seem to be a backup file."
tap OK
expect-not Full Backup

# A backup of another device: every note comes back into folders of the
# same titles; "Notes" exists already, "Trips" and "Work" are made.
open handed-over/other-device.quillbox
wait
expect "4 notes in 3 folders"
tap Preview
expect-order "Notes" "Milk and bread" "Trips" "Lisbon in May" "Work" "Quarterly report" "Call the printer"
# A note's preview shows its date above its text.
tap Milk and bread
expect-order "June 1, 2025 at 8:00" "Milk and bread"
back
expect "4/4"
tap 4/4
wait
expect "Successfully restored 4 notes"
tap OK
expect-order "All Notes" "5" "Trips" "1" "Work" "2" "Notes" "2"

# An archive with entries named to climb out of its folder is no backup:
# refused whole, nothing restored and nothing written.
open handed-over/climbing.quillbox
wait
expect "File doesn't seem to be a backup file."
tap OK
expect-order "All Notes" "5" "Trips" "1" "Work" "2" "Notes" "2"

# A backup with notes whose text is no rich text: the preview counts them,
# the restore brings back the rest and says how many it left out; "Lost",
# which holds only such a note, is not made.
open handed-over/unreadable-notes.quillbox
wait
tap Preview
expect "3/3"
tap 3/3
wait
expect "Successfully restored 1 notes"
expect "2 chosen notes could not be read and were not restored."
tap OK
expect-order "All Notes" "6" "Recipes" "1" "Trips" "1" "Work" "2" "Notes" "2"
expect-not "Lost"
