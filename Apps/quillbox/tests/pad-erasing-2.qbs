# Second run on the same pad: the note holds what was last saved.
expect "Hi!" (selected)
expect-order TextView "Hi!"
