# A reminder for a time a person picks: the picker shows its date as the
# device writes dates, turns in its 5-minute steps (and says where a step
# took the time asked for) and the reminder arrives when the clock passes
# it.
swipe 1
expect "Swipe actions: Delete, Move, Reminder"
# Opened by mistake: going back puts the picker away and sets nothing.
swipe 1 Reminder
expect Date picker:
pick +3h
back
expect-not Date picker:
expect-not (Reminder)
expect "Notes" [Edit]
# Opened from a note's preview: the same way back, and Done takes a tap.
peek 1
tap Reminder
expect Date picker:
pick +3h
back
expect-not Date picker:
expect-not (Reminder)
peek 1
tap Reminder
tap Done
expect-not Date picker:
swipe 1 Reminder
expect Date picker:
# A time between two steps: the picker says which one it set.
pick 2030-01-01 09:32
expect "The picker turns in steps of 5 minutes: it set Jan 1, 2030, 9:30"
expect "Date picker: Jan 1, 2030, 9:30"
pick 2030-01-01 09:35
expect-not "The picker turns"
pick +3h
tap Done
expect (Reminder) "This is your first note. "
advance 2h
expect-not Reminder:
advance 65m
expect "Reminder: It's time to read this note: This is your first note."
