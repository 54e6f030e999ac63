// The end of the network for a program on its way out: no transfer holds
// up its end, whatever a server does (one that accepts and never answers,
// or trickles).
#pragma once

namespace net {

// Transfers in flight, asynchronous or waited for on a calling thread, and
// those started within `graceSeconds` go on while their server answers:
// each is cancelled after a second of silence, and every one once the
// grace is over. From then on every transfer fails at once as cancelled.
// For good: a later call may only bring the end closer.
void endTransfers(double graceSeconds = 0);

}  // namespace net
