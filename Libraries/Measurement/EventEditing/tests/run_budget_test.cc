// The bounds of a run: one string, one array, the bytes its values hold
// alive, and the work it does. Each program runs in a child process under
// an address-space limit (evaluator_child), so a bound checked only after
// allocating kills the child instead of passing: a program at a bound
// succeeds, one past it fails with its error (20 for sizes, 18 for work)
// and the child lives. A program past the work bound would run for minutes
// without it; with it, it ends at the bound's count of steps.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Libraries/Measurement/EventEditing/MSRPRunBudget.h"

extern char** environ;

namespace {

// The child's one line of output, or "(status N)" when it did not exit 0.
std::string runChild(const std::string& mode, const std::string& program) {
  std::string path = MSRP_EVALUATOR_CHILD;
  char* argv[] = {path.data(), const_cast<char*>(mode.c_str()), const_cast<char*>(program.c_str()), nullptr};
  int pipe[2];
  if (::pipe(pipe) != 0) return "(no pipe)";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe[0]);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string output;
  char c;
  while (spawned == 0 && ::read(pipe[0], &c, 1) == 1 && c != '\n') output += c;
  ::close(pipe[0]);
  if (spawned != 0) return "(not started)";
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(status " + std::to_string(status) + ")";
  return output;
}

// for (var i = 0; i < times; i = i + 1) { body }
std::string repeat(int times, const std::string& body) {
  return R"(["41","i"],["3","i",0],["42",["23",["15","i"],)" + std::to_string(times) +
         R"(],["3","i",["0",["15","i"],1]],false,["46",)" + body + "]]";
}

// s = "x", doubled `times` times.
std::string doubled(int times) {
  return R"(["41","s"],["3","s","x"],)" + repeat(times, R"(["3","s",["0",["15","s"],["15","s"]]])");
}

// `count` different texts of nearly 2^20 units, kept in "k".
std::string keptTexts(int count) {
  return doubled(20) + R"(,["41","k"],["3","k",["7"]],)" +
         repeat(count, R"(["2",["15","k"],"push",["7",["2",["15","s"],"substring",["7",["15","i"]]]]])") + ",";
}

// An array of `count` holes in "a".
std::string holes(int count) {
  return R"(["41","a"],["3","a",["7"]],["43",["15","a"],"length",)" + std::to_string(count) + "]";
}

TEST(MSRPRunBudgetTest, ProgramsAtABoundSucceedAndOnePastItFailWithoutAllocating) {
  static_assert(MSRPMaxStringLength == 1u << 20 && MSRPMaxArrayLength == 1u << 20 && MSRPLiveByteCap == 1u << 25);
  const std::string array = R"(["41","a"],["3","a",["7"]],)";
  struct Case {
    const char* what;
    std::string mode;
    std::string program;
    std::string output;
  } cases[] = {
      {"a text doubled to its largest", "run", "[" + doubled(20) + R"(,["17",["15","s"],"length"]])", "ok 1048576"},
      {"a text doubled 40 times", "run", "[" + doubled(40) + "]", "error 20"},
      {"the last index of the largest array", "run", "[" + array + R"(["43",["15","a"],1048575,1],["15","a"]])",
       "ok 1048576 units"},
      {"one index past it", "run", "[" + array + R"(["43",["15","a"],1048576,1]])", "error 20"},
      {"index 1e15", "run", "[" + array + R"(["43",["15","a"],1e15,1]])", "error 20"},
      {"the largest length", "run", "[" + array + R"(["43",["15","a"],"length",1048576],["15","a"]])",
       "ok 1048575 units"},
      {"length 4e9", "run", "[" + array + R"(["43",["15","a"],"length",4e9]])", "error 20"},
      {"an array concatenated with itself to its largest", "run",
       R"([["41","a"],["3","a",["7",1]],)" + repeat(20, R"(["3","a",["2",["15","a"],"concat",["7",["15","a"]]]])") +
           R"(,["17",["15","a"],"length"]])",
       "ok 1048576"},
      {"an array concatenated with itself 40 times", "run",
       R"([["41","a"],["3","a",["7",1]],)" + repeat(40, R"(["3","a",["2",["15","a"],"concat",["7",["15","a"]]]])") +
           "]",
       "error 20"},
      {"two holes joined by the longest text", "run",
       "[" + doubled(20) + R"(,["41","a"],["3","a",["7"]],["43",["15","a"],"length",2],)" +
           R"(["2",["15","a"],"join",["7",["15","s"]]]])",
       "ok 1048576 units"},
      {"1024 holes joined by it", "run",
       "[" + doubled(20) + R"(,["41","a"],["3","a",["7"]],["43",["15","a"],"length",1024],)" +
           R"(["2",["15","a"],"join",["7",["15","s"]]]])",
       "error 20"},
      // Only what is alive counts: a 17,000-unit text built by 3,000
      // appends, three times over, makes 76 million units in all but never
      // holds more than 34,000.
      {"a text rebuilt by appends", "run",
       R"([["41","t","j"],["3","j",0],["42",["23",["15","j"],3],["3","j",["0",["15","j"],1]],false,["46",)"
       R"(["3","t",""],)" + repeat(3000, R"(["3","t",["0",["15","t"],"abcdef"]])") + R"(]],)"
       R"(["2",["15","t"],"substring",["7",0,17000]]])",
       "ok 17000 units"},
      // A split counts and checks its pieces before it builds them: each
      // piece is a string value, so 2^20 of them are far past the live
      // bytes, and are refused with no more than the text mapped.
      {"a split into 2^18 pieces", "run",
       "[" + doubled(18) + R"(,["17",["2",["15","s"],"split",["7",""]],"length"]])", "ok 262144"},
      {"a split into 2^20 pieces", "tight", "[" + doubled(20) + R"(,["2",["15","s"],"split",["7",""]]])", "error 20"},
      {"ten splits of 2^19 pieces kept", "run",
       "[" + doubled(19) + R"(,["41","k"],["3","k",["7"]],)" +
           repeat(10, R"(["2",["15","k"],"push",["7",["2",["15","s"],"split",["7",""]]]])") + "]",
       "error 20"},
      // Numbers written into the holes of an array are held by it: beside
      // fifteen texts of 2^20 units (fourteen kept and the one they were
      // made from), 4,000 of them fit under the live bytes and 40,000 do
      // not.
      {"4,000 numbers written beside kept texts", "run",
       "[" + keptTexts(14) + holes(4000) + "," + repeat(4000, R"(["43",["15","a"],["15","i"],["0",["15","i"],0.5]])") +
           R"(,["17",["15","a"],"length"]])",
       "ok 4000"},
      {"40,000 numbers written beside kept texts", "run",
       "[" + keptTexts(14) + holes(40000) + "," +
           repeat(40000, R"(["43",["15","a"],["15","i"],["0",["15","i"],0.5]])") + "]",
       "error 20"},
      {"an array holding another twice at 17 levels, as native objects", "native",
       R"([["41","a"],["3","a",1],)" + repeat(17, R"(["3","a",["7",["15","a"],["15","a"]]])") + R"(,["15","a"]])",
       "ok"},
      {"the same at 40 levels", "native",
       R"([["41","a"],["3","a",1],)" + repeat(40, R"(["3","a",["7",["15","a"],["15","a"]]])") + R"(,["15","a"]])",
       "error 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(runChild(c.mode, c.program), c.output);
  }
}

// Programs whose every step is cheap to count but costly to do: each would
// run for minutes (the sort of a million positions took seconds, a search
// backtracking to its limit tens of milliseconds) a thousand times over.
// They end with error 18 once the run's work is spent.
TEST(MSRPRunBudgetTest, WorkPastTheRunsBoundEndsTheRun) {
  const std::string longText = doubled(20) + ",";
  struct Case {
    const char* what;
    std::string program;
    std::string output;
  } cases[] = {
      {"a sort of 2^20 holes", "[" + holes(1048576) + "," + repeat(1, R"(["2",["15","a"],"sort",["7"]])") + "]",
       "ok undefined"},
      {"sorts of 2^20 holes without end",
       "[" + holes(1048576) + "," + repeat(1000, R"(["2",["15","a"],"sort",["7"]])") + "]", "error 18"},
      {"copies of the longest text", "[" + longText + repeat(20000, R"(["0",["15","s"],""])") + "]", "error 18"},
      {"searches of the longest text", "[" + longText + repeat(1000, R"(["2",["15","s"],"indexOf",["7","b"]])") + "]",
       "error 18"},
      {"scans of a large array", "[" + holes(1048576) + "," + repeat(10000, R"(["2",["15","a"],"indexOf",["7",1]])") + "]",
       "error 18"},
      {"joins of a large array", "[" + holes(1048576) + "," + repeat(10000, R"(["2",["15","a"],"join",["7",""]])") + "]",
       "error 18"},
      // Each search backtracks for about a quarter of its own limit.
      {"a few searches that backtrack",
       R"([["41","s"],["3","s","aaaaaaaaaaaaaaaaaaaaaaaaaaaa!"],)" +
           repeat(2, R"(["2",["15","s"],"search",["7","^(a|aa)+$"]])") + "]",
       "ok undefined"},
      {"searches that backtrack without end",
       R"([["41","s"],["3","s","aaaaaaaaaaaaaaaaaaaaaaaaaaaa!"],)" +
           repeat(10000, R"(["2",["15","s"],"search",["7","^(a|aa)+$"]])") + "]",
       "error 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(runChild("run", c.program), c.output);
  }
}

}  // namespace
