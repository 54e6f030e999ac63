# A launch that goes to the background: measurement uploads what the launch
# logged to the TLS loopback server (measurement-upload-check.py reads its
# request log).
wait
background
