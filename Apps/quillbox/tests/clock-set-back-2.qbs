# Two hours later the next launch fetches the configuration again.
wait
