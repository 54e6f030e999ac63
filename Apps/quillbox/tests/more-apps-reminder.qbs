# As more-apps-1.qbs, up to the settings button's badge; then a reminder
# opened while Settings lie over the folder list closes them to show its
# note, and the visit takes the badge away as their Done does.
wait
advance 2
expect "What's new in 2.6"
tap CloseX
advance 2
background
foreground
wait
advance 2
expect "Folders have colours now"
tap OK
background
foreground
wait
advance 2
background
foreground
wait
advance 2
expect "Try our beautiful more apps!"
tap CloseX
advance 2
tap Notes
tap +
type Call Ann
back
swipe "Call Ann" Reminder
pick +1h
tap Done
back
expect "[Settings](Badge)"
tap Settings
wait
expect "More Apps"
advance 65m
expect "Reminder: It's time to read this note: Call Ann"
tap Quillbox
expect TextView
expect-not "More Apps"
back
back
expect "[Settings]"
expect-not "(Badge)"
