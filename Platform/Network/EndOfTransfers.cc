/*
 * Turns a grace period in seconds into a steady-clock deadline for the engine, so wall-clock
 * changes cannot move it.
 */
#include "Platform/Network/EndOfTransfers.h"

#include <chrono>

#include "Platform/Network/detail/Engine.h"

namespace net {

void endTransfers(double graceSeconds) {
  auto now = std::chrono::steady_clock::now();
  detail::Engine::endAll(now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(graceSeconds)));
}

}  // namespace net
