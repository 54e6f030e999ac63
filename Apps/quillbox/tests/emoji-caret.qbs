# The keyboard bar's arrows step over an emoji whole: two steps left from
# the end of "a😀b" put x before it, one step right from there puts y after
# it; emoji-caret-check.py reads the note the store kept.
tap +
type a😀b
tap Left
tap Left
type x
tap Right
type y
back
