# The last fetch of the configuration is dated a month ahead (the clock was
# set back since): this launch counts the hour between fetches from now,
# and fetches nothing.
wait
advance 2h
