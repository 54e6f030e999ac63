# A first launch: the experiments fetch falls due 10 s after the start on
# the program's clock and goes out to the TLS loopback server
# (experiments-fetch-check.py reads its request log).
wait
advance 15s
wait
