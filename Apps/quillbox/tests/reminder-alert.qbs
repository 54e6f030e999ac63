# The reminder editor of a note that has a reminder: "Remove Reminder" and
# "Done" are too wide for a row of two, so they stand as rows of a table.
# The picture goes to the device directory for reminder-alert-check.py.
tap +
type Call Ann
back
swipe "Call Ann" Reminder
pick +1h
tap Done
expect (Reminder)
swipe "Call Ann" Reminder
expect "Remove Reminder"
shot reminder-alert.png
tap Done
quit
