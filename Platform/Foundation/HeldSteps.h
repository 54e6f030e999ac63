// Steps of long work that a test of the whole program holds from outside,
// to see what the program does while the work is under way however fast
// the machine is (the screen's answer, an ending asked for meanwhile).
//
// QUILLBOX_HOLD_AT=STEP:FIFO in the environment holds the first thread
// that reaches STEP: it opens the named pipe FIFO for reading, which the
// test sees as its own open for writing returning, and reads it until the
// test closes its end. Without the variable, or at any other step, the
// work goes on at once. A held thread is as one blocked on a slow disk or
// a pipe: nothing of the program's ending may wait for it.
#pragma once

#include <string_view>

namespace ns {

void holdAtStep(std::string_view step);

}  // namespace ns
