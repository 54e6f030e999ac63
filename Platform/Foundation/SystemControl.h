// The system-control values the platform would report by name. There is no
// such interface here: the current device's facts stand in for the names a
// phone's kernel answers, and every library asks this one lookup so that
// they all agree on what the device holds.
//
//   "hw.machine"      the model identifier ("iPhone14,2")
//   "hw.model"        the hardware model ("D63AP")
//   "kern.osversion"  the system's build ("20A362")
//
// Any other name, or one whose fact the device leaves empty, answers
// nothing. Read at each call, as a test may boot another device; the answer
// is a value of its own, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ns {

std::optional<std::string> systemControlString(std::string_view name);

}  // namespace ns
