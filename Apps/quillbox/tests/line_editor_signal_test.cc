// Ctrl+C at a terminal drops what was typed: keys the editor saw arrive
// can be gone when it reads them. It must then notice the signal, not wait
// for the next key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "Apps/quillbox/LineEditor.h"
#include "Apps/quillbox/QuitSignals.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Platform/Dispatch/Queue.h"

namespace quillbox {
namespace {

// In a child of its own: a read that blocks ends there by the alarm, not
// by hanging the suite.
void keysDroppedBetweenThePollAndTheRead() {
  ::alarm(20);
  int master = -1, terminal = -1;
  if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) std::_Exit(3);
  QuitSignals::install();
  LineEditor editor(terminal, "> ");
  if (!editor.editing()) std::_Exit(4);
  // Keys typed, and work for the main thread: the editor's wait sees both
  // at once, runs the work first, and only then reads. The work is what
  // the terminal does for Ctrl+C: it drops the keys and signals.
  if (::write(master, "half a li", 9) != 9) std::_Exit(5);
  dispatch::Queue::main()->async([terminal] {
    ::tcflush(terminal, TCIFLUSH);
    ::raise(SIGINT);
  });
  LineEditor::Input input = editor.next();
  std::_Exit(input.kind == LineEditor::Input::Kind::Signal ? 0 : 6);
}

TEST(LineEditorSignalTest, KeysTheTerminalDroppedForCtrlCLeaveTheSignalNoticedAtOnce) {
  if (!testing::TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(keysDroppedBetweenThePollAndTheRead(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillbox
