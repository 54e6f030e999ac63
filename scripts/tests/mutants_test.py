#!/usr/bin/env python3
"""scripts/mutants as a contributor runs it: the faults it plants in a line, the marks of faults that
change nothing, and whole runs on a small project of its own (a library, a program one of its tests
starts, gtest tests) in a git repository with a change since its base commit: what counts as caught,
what is listed, and that the working tree is never written, nor anything left running when a run is
stopped."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, SCRIPTS)

from mutation import carried, coverage, faults, kept, marks, testcases, trial  # noqa: E402


class FaultKinds(unittest.TestCase):
    """Each kind of fault, on lines of the shapes it takes; the lines and parts of lines that take none."""

    CASES = [
        # (line, the line before it, every fault as (description, new line))
        ("  if (a == b) return 1;", "{", [
            ("'==' -> '!='", "  if (a != b) return 1;"),
            ("1 -> 2", "  if (a == b) return 2;"),
            ("1 -> 0", "  if (a == b) return 0;"),
            ("if condition negated", "  if (!(a == b)) return 1;"),
            ("early return removed", "  ;")]),
        ("  if (n < 0 && errno == EINTR) continue;", "{", [
            ("'==' -> '!='", "  if (n < 0 && errno != EINTR) continue;"),
            ("'<' -> '<='", "  if (n <= 0 && errno == EINTR) continue;"),
            ("'&&' -> '||'", "  if (n < 0 || errno == EINTR) continue;"),
            ("0 -> 1", "  if (n < 1 && errno == EINTR) continue;"),
            ("if condition negated", "  if (!(n < 0 && errno == EINTR)) continue;"),
            ("clause 'n < 0' dropped", "  if (errno == EINTR) continue;"),
            ("clause 'errno == EINTR' dropped", "  if (n < 0) continue;")]),
        ("  while (left > 0) {", "{", [
            ("'>' -> '>='", "  while (left >= 0) {"),
            ("0 -> 1", "  while (left > 1) {"),
            ("while condition negated", "  while (!(left > 0)) {")]),
        ("  if (size >= limit) {", "{", [
            ("'>=' -> '>'", "  if (size > limit) {"),
            ("if condition negated", "  if (!(size >= limit)) {"),
            ("bound check removed", "  if (false) {")]),
        ("  const size_t n = std::min(a, b);", ";", [("std::min bound removed", "  const size_t n = (a);")]),
        ("  constexpr int kMost = 8;", ";", [("8 -> 9", "  constexpr int kMost = 9;"),
                                             ("8 -> 16", "  constexpr int kMost = 16;"),
                                             ("8 -> 0", "  constexpr int kMost = 0;")]),
        ("  open(path, 0644);", ";", [("0644 -> 0645", "  open(path, 0645);"),
                                      ("0644 -> 01510", "  open(path, 01510);"),
                                      ("0644 -> 0", "  open(path, 0);"),
                                      ("statement removed", "  ;")]),
        ("  pair(3, 3);", "}", [("3 -> 4", "  pair(4, 3);"), ("3 -> 6", "  pair(6, 3);"), ("3 -> 0", "  pair(0, 3);"),
                                ("3 -> 4 (2nd)", "  pair(3, 4);"), ("3 -> 6 (2nd)", "  pair(3, 6);"),
                                ("3 -> 0 (2nd)", "  pair(3, 0);"), ("statement removed", "  ;")]),
        # Statements of every kind removed, a statement alone under an if included.
        ("    total += step;", "  if (counted)", [("statement removed", "    ;")]),
        ("  ++count;", "  // counted", [("statement removed", "  ;")]),
        ("  logger->flush();", "  }", [("statement removed", "  ;")]),
        ("  break;", "case 1:", [("statement removed", "  ;")]),
        ("  say(\"1 < 2 == 3\");  // 4 && 5", "{", [("statement removed", "  ;")]),
        ("    return found;", "  if (done)", [("early return removed", "    ;")]),
        # A call given a lambda, or going on past its line, is kept from running as one statement.
        ("  dispatch::async(queue_, [this] {", "{", [("statement removed", "  if (false) dispatch::async(queue_, [this] {")]),
        ("  run([&] { step(); });", ";", [("statement removed", "  if (false) run([&] { step(); });")]),
        ("  call(a,", "}", [("statement removed", "  if (false) call(a,")]),
        ("    start([] {", "  if (ok)", []),
        # Each flag of a mask dropped with its |; a | inside a larger sum is no mask.
        ("  fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);", ";", [
            ("flag 'O_RDONLY' dropped", "  fd = open(path, O_CLOEXEC | O_NOFOLLOW);"),
            ("flag 'O_CLOEXEC' dropped", "  fd = open(path, O_RDONLY | O_NOFOLLOW);"),
            ("flag 'O_NOFOLLOW' dropped", "  fd = open(path, O_RDONLY | O_CLOEXEC);"),
            ("statement removed", "  ;")]),
        ("  return kRead | kWrite;", "{", [("flag 'kRead' dropped", "  return kWrite;"),
                                           ("flag 'kWrite' dropped", "  return kRead;")]),
        ("  x = a + b | c;", ";", [("statement removed", "  ;")]),
        # A catch that lets what it caught go on.
        ("  } catch (const std::exception& e) {", "    run();", [
            ("catch removed", "  } catch (const std::exception& e) { throw;")]),
        ("  } catch (...) { return false; }", "    run();", [("catch removed", "  } catch (...) { throw; return false; }")]),
        # No fault: a declaration, the rest of a statement, a template's constant, comments.
        ("  std::string name = first;", ";", []),
        ("      b);", "  call(a,", []),
        ("template <int N = 3>", "", []),
        ("  // 1 == 2 && 3 < 4", ";", []),
        ("#define LIMIT 8", "", []),
    ]

    def test_each_line_holds_the_faults_of_its_shape(self):
        for line, previous, expected in self.CASES:
            with self.subTest(line=line):
                got = [(d, new.rstrip("\n")) for d, new in faults.faults_of(line + "\n", previous + "\n")]
                self.assertEqual(got, expected)


class Marks(unittest.TestCase):
    def read(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(textwrap.dedent(text))
        self.addCleanup(os.remove, f.name)
        return marks.read(f.name)

    def test_an_entry_is_keyed_by_file_line_and_change(self):
        got = self.read("""\
            # A comment.

            file: a.cc
            line: if (n > kMost) return kMost;
            change: '>' -> '>='
            why: at kMost itself both give kMost,
              whichever way it is compared

            file: b.cc
            line: x = 1;
            change: statement removed
            why: x is set again before it is read
            """)
        self.assertEqual(got, {
            ("a.cc", "if (n > kMost) return kMost;", "'>' -> '>='"):
                "at kMost itself both give kMost, whichever way it is compared",
            ("b.cc", "x = 1;", "statement removed"): "x is set again before it is read"})
        self.assertEqual(marks.key_of({"path": "a.cc", "old": "    if (n > kMost) return kMost;\n",
                                       "what": "'>' -> '>='"}), next(iter(got)))

    def test_a_malformed_entry_names_its_line(self):
        for text, said in [("file: a.cc\nline: x;\nwhy: none\n", "no change"),
                           ("file: a.cc\nwhat: x\n", ":2: expected one of")]:
            with self.subTest(text=text):
                with self.assertRaises(ValueError) as raised:
                    self.read(text)
                self.assertIn(said, str(raised.exception))


def ctest_test(command, **properties):
    """A test as ctest --show-only=json-v1 describes it."""
    return testcases.Test(1, {"name": "T", "command": command,
                              "properties": [{"name": k, "value": v} for k, v in properties.items()]}, "/")


class Verdicts(unittest.TestCase):
    """A test's outcome as ctest judges it, and a test out of time ended with all it started."""

    def run_test(self, test, timeout=60):
        return testcases.run(test, timeout, wrap=lambda argv, cwd: argv)

    def test_each_way_a_test_ends(self):
        cases = [
            (["true"], {}, "passed"),
            (["false"], {}, "failed"),
            (["false"], {"WILL_FAIL": True}, "passed"),
            (["true"], {"WILL_FAIL": True}, "failed"),
            (["sh", "-c", "exit 4"], {"SKIP_RETURN_CODE": 4}, "skipped"),
            (["sh", "-c", "echo '[  SKIPPED ] T'"], {"SKIP_REGULAR_EXPRESSION": ["\\[  SKIPPED \\]"]}, "skipped"),
            (["sh", "-c", "echo all good; exit 1"], {"PASS_REGULAR_EXPRESSION": "all good"}, "passed"),
            (["sh", "-c", "echo not yet"], {"PASS_REGULAR_EXPRESSION": "all good"}, "failed"),
            (["sh", "-c", "echo oops"], {"FAIL_REGULAR_EXPRESSION": "oops"}, "failed"),
        ]
        for command, properties, verdict in cases:
            with self.subTest(command=command, properties=properties):
                self.assertEqual(self.run_test(ctest_test(command, **properties)).verdict, verdict)

    def test_a_test_out_of_time_ends_with_what_it_started(self):
        with tempfile.TemporaryDirectory() as folder:
            pids = os.path.join(folder, "pids")
            test = ctest_test(["sh", "-c", f"sleep 600 & echo $! > {pids}; wait"])
            outcome = self.run_test(test, timeout=10)
            self.assertEqual(outcome.verdict, "timed out")
            with open(pids) as f:
                left = int(f.read())
            # Killed: soon gone, or a corpse its new parent has yet to collect.
            for _ in range(100000):
                try:
                    with open(f"/proc/{left}/stat") as f:
                        if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                            break
                except FileNotFoundError:
                    break
                time.sleep(0.001)
            else:
                self.fail("the sleep the test started is still running")


class Batches(unittest.TestCase):
    """The cases of one gtest program run together; the one that failed is told from the output."""

    def gtest(self, name, program="/b/p_tests", **properties):
        return ctest_test([program, f"--gtest_filter={name}", "--gtest_also_run_disabled_tests"], **properties)

    def test_cases_of_one_program_go_together(self):
        a, b = self.gtest("S.A"), self.gtest("S.B")
        other = self.gtest("S.C", program="/b/q_tests")
        script = ctest_test(["/b/run-scripts", "x.qbs"])
        inverted = self.gtest("S.D", WILL_FAIL=True)
        self.assertEqual(trial.batchable([a, b, other]), [a, b])
        self.assertEqual(trial.batchable([other, a]), [other])
        self.assertEqual(trial.batchable([script, a]), [script])
        self.assertEqual(trial.batchable([a, inverted, b]), [a])
        batch = trial.batch_test([a, b])
        self.assertEqual(batch.command, ["/b/p_tests", "--gtest_filter=S.A:S.B", "--gtest_also_run_disabled_tests",
                                         "--gtest_fail_fast"])

    def test_the_case_that_failed_is_found(self):
        a, b, c = self.gtest("S.A"), self.gtest("P/S.B/0"), self.gtest("S.C")
        runs = [
            ("[ RUN      ] S.A\n[       OK ] S.A (0 ms)\n[ RUN      ] P/S.B/0\nx.cc:3: Failure\n"
             "[  FAILED  ] P/S.B/0 (1 ms)\n", b),
            # Ended midway (a crash, or out of time): the case running then.
            ("[ RUN      ] S.A\n[       OK ] S.A (0 ms)\n[ RUN      ] S.C\n", c),
            ("[ RUN      ] S.A\n[  SKIPPED ] S.A (0 ms)\n[ RUN      ] S.C\n", c),
            # Every case passed: the program failed after them.
            ("[ RUN      ] S.A\n[       OK ] S.A (0 ms)\n[ RUN      ] S.C\n[       OK ] S.C (0 ms)\n", None),
        ]
        for output, suspect in runs:
            with self.subTest(output=output):
                self.assertIs(trial.first_failed(output, [a, b, c]), suspect)


class Choice(unittest.TestCase):
    """A fault is tried first on the tests most given to its file, then the quickest, within a budget."""

    @staticmethod
    def record(seconds, lines):
        ran = coverage.Ran()
        ran.lines = set(lines)
        return coverage.Record(testcases.Outcome(testcases.Outcome.PASSED, seconds, ""), set(), ran)

    def test_the_file_own_tests_first_within_the_budget(self):
        records = {
            # Runs many files' lines, one of them in a.cc: it only passes through.
            "Host.Script": self.record(20, [("a.cc", 1)] + [("b.cc", n) for n in range(9)]),
            "A.Unit": self.record(0.1, [("a.cc", 1), ("a.cc", 2)]),
            "A.Slow": self.record(50, [("a.cc", 1), ("a.cc", 3)]),
            "A.Mixed": self.record(1, [("a.cc", 1), ("b.cc", 1)]),
            "Host.Other": self.record(30, [("a.cc", 1)] + [("b.cc", n) for n in range(3)]),
        }
        tests = {name: ctest_test(["/b/p", name]) for name in records}
        for test, name in zip(tests.values(), tests):
            test.name = name
        chosen = trial.Choice(records, 75).tests("a.cc", list(tests.values()))
        # Host.Other does not fit after the others' 51.1 s; the quicker Host.Script, less given to a.cc, does.
        self.assertEqual([t.name for t in chosen], ["A.Unit", "A.Slow", "A.Mixed", "Host.Script"])
        chosen = trial.Choice(records, 100).tests("a.cc", list(tests.values()))
        self.assertEqual([t.name for t in chosen], ["A.Unit", "A.Slow", "A.Mixed", "Host.Other"])
        # The first is always tried, however long.
        self.assertEqual([t.name for t in trial.Choice(records, 1).tests("a.cc", [tests["Host.Script"]])],
                         ["Host.Script"])

    def test_a_headers_constant_is_tried_on_the_tests_of_the_code_that_includes_it(self):
        run = coverage.CoverageRun.__new__(coverage.CoverageRun)
        run.code = {("a.h", 3), ("a.cc", 5)}
        run.objects = {"a.o": {"a.cc", "a.h"}, "b.o": {"b.cc"}}

        def record(lines, objects, verdict=testcases.Outcome.PASSED):
            ran = coverage.Ran()
            ran.lines, ran.files, ran.objects = set(lines), {path for path, _ in lines}, set(objects)
            return coverage.Record(testcases.Outcome(verdict, 1, ""), set(), ran)

        records = {
            "Inline": record([("a.h", 3)], ["a.o"]),        # runs the header's inline code
            "Bound": record([("a.cc", 5)], ["a.o"]),        # holds a.cc to the bound, runs no line of a.h
            "Other": record([("b.cc", 1)], ["b.o"]),
            "Broken": record([("a.cc", 5)], ["a.o"], testcases.Outcome.FAILED),
        }
        # A constant on line 9 of the header: no code, so every test of a file or object holding it.
        self.assertEqual(sorted(run.tests_of("a.h", 9, records)), ["Bound", "Inline"])
        # A line that is code: only the tests that ran it.
        self.assertEqual(run.tests_of("a.h", 3, records), ["Inline"])

    def test_a_headers_constant_goes_first_to_the_tests_of_its_own_source(self):
        records = {
            "Quick.Elsewhere": self.record(0.1, [("c.cc", 1)]),      # includes the header, tests other code
            "Includer.Unit": self.record(5, [("b.cc", 1), ("z.cc", 1)]),
            "Own.Unit": self.record(40, [("a.cc", 1), ("a.cc", 2)]),
            "Host.Script": self.record(1, [("z.cc", n) for n in range(9)]),
        }
        tests = {name: ctest_test(["/b/p", name]) for name in records}
        for test, name in zip(tests.values(), tests):
            test.name = name
        includers = {"lib/a.h": {"lib/a.cc", "lib/b.cc", "lib/c.cc"}}
        records = {name: self.record(r.outcome.seconds, [("lib/" + p, n) for p, n in r.lines])
                   for name, r in records.items()}
        chosen = trial.Choice(records, 46, lambda path: includers.get(path, set())).tests("lib/a.h",
                                                                                          list(tests.values()))
        # Its own source's tests, then those of what else includes it (the more given first), within the budget.
        self.assertEqual([t.name for t in chosen], ["Own.Unit", "Quick.Elsewhere", "Includer.Unit"])
        # Without a word on who includes it, the quickest first.
        chosen = trial.Choice(records, 45).tests("lib/a.h", list(tests.values()))
        self.assertEqual([t.name for t in chosen][:2], ["Quick.Elsewhere", "Host.Script"])

    def test_the_files_asked_for_first_then_the_longest(self):
        groups = {"a.cc": [0, 1, 2], "b.cc": [3], "c.cc": list(range(4, 20)), "d.h": [20, 21]}
        self.assertEqual(trial.queue_of(groups, 12),
                         [list(range(4, 16)), list(range(16, 20)), [0, 1, 2], [20, 21], [3]])
        self.assertEqual(trial.queue_of(groups, 12, r"b\.cc|d\.h"),
                         [[20, 21], [3], list(range(4, 16)), list(range(16, 20)), [0, 1, 2]])


PROJECT = {
    ".gitignore": "/build-mutants/\n",
    "CMakeLists.txt": """\
        cmake_minimum_required(VERSION 3.25)
        project(Shelf CXX)
        set(CMAKE_CXX_STANDARD 20)
        find_package(GTest REQUIRED)
        enable_testing()
        add_library(shelf STATIC shelf.cc)
        target_include_directories(shelf PUBLIC "${CMAKE_SOURCE_DIR}")
        add_executable(shelf_child child.cc)
        target_link_libraries(shelf_child PRIVATE shelf)
        add_executable(shelf_tests shelf_test.cc)
        target_link_libraries(shelf_tests PRIVATE shelf GTest::gtest_main)
        target_compile_definitions(shelf_tests PRIVATE SHELF_CHILD="$<TARGET_FILE:shelf_child>")
        add_dependencies(shelf_tests shelf_child)
        # One ctest test a case, named and filtered as the project's own are.
        foreach(case HoldsAtMostEight AChildDoubles WeaklyTested FirstOfTwo FailsAfterItsFirstRun)
          add_test(NAME Shelf.${case} COMMAND shelf_tests --gtest_filter=Shelf.${case})
        endforeach()
        """,
    "shelf.h": """\
        #pragma once
        int placed(int n);
        int doubledInChild(int n);
        int neverRun(int n);
        int weaklyTested(int n);
        int onlyTheFlakyTestRuns(int n);
        int firstOfTwo();
        """,
    "shelf.cc": """\
        #include "shelf.h"

        int placed(int n) { return n; }
        int doubledInChild(int n) { return n; }
        int neverRun(int n) { return n; }
        int weaklyTested(int n) { return n; }
        int onlyTheFlakyTestRuns(int n) { return n; }
        int firstOfTwo() { return 4; }
        """,
    "child.cc": """\
        #include <cstdlib>
        #include <unistd.h>

        #include "shelf.h"

        // Ends without exit handlers, as a forked child does.
        int main(int argc, char** argv) { ::_exit(argc > 1 && doubledInChild(std::atoi(argv[1])) == 8 ? 0 : 1); }
        """,
    "shelf_test.cc": """\
        #include <gtest/gtest.h>

        #include <cstdio>
        #include <cstdlib>
        #include <string>

        #include "shelf.h"

        TEST(Shelf, HoldsAtMostEight) {
          EXPECT_EQ(placed(7), 7);
          EXPECT_EQ(placed(8), 8);
          EXPECT_EQ(placed(9), 8);
        }

        TEST(Shelf, AChildDoubles) { EXPECT_EQ(std::system((std::string(SHELF_CHILD) + " 4").c_str()), 0); }

        TEST(Shelf, WeaklyTested) {
          EXPECT_EQ(weaklyTested(0), 0);
          EXPECT_EQ(weaklyTested(30), 1);
        }

        TEST(Shelf, FirstOfTwo) { EXPECT_EQ(firstOfTwo(), 4); }

        // Passes only the first time it runs: the coverage run.
        TEST(Shelf, FailsAfterItsFirstRun) {
          std::FILE* runs = std::fopen(std::getenv("SHELF_RUNS"), "a+");
          ASSERT_NE(runs, nullptr);
          std::fseek(runs, 0, SEEK_END);
          const long before = std::ftell(runs);
          std::fputc('x', runs);
          std::fclose(runs);
          EXPECT_EQ(onlyTheFlakyTestRuns(5), 5);
          EXPECT_EQ(before, 0);
        }
        """,
}

CHANGED = {
    "shelf.cc": """\
        #include "shelf.h"

        #include <array>

        // Holds at most this many.
        constexpr int kMost = 8;

        int placed(int n) {
          if (n > kMost) return kMost;
          return n;
        }

        int doubledInChild(int n) {
          return n * 2;
        }

        int neverRun(int n) {
          if (n == 3) return 1;
          return 0;
        }

        int weaklyTested(int n) {
          if (n >= 10) return 1;
          return 0;
        }

        int onlyTheFlakyTestRuns(int n) {
          return n + 0;
        }

        int firstOfTwo() {
          const std::array<int, 2> two{4, 5};
          return two.front();
        }
        """,
    "scripts/mutants-changing-nothing.txt": """\
        # Faults that change nothing a test could see.

        file: shelf.cc
        line: if (n >= 10) return 1;
        change: 10 -> 20
        why: only a value between 10 and 20 would tell
        """,
}


def git(repo, *args):
    subprocess.run(["git", "-c", "user.name=Tests", "-c", "user.email=tests@localhost", *args], cwd=repo,
                   check=True, capture_output=True)


def write(repo, files):
    for path, text in files.items():
        full = os.path.join(repo, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(textwrap.dedent(text))


def tree_state(repo):
    """Every file of the working tree (the tool's own folder aside): its bytes and time."""
    state = {}
    for folder, dirs, names in os.walk(repo):
        dirs[:] = [d for d in dirs if d not in (".git", "build-mutants")]
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                state[os.path.relpath(full, repo)] = (f.read(), os.stat(full).st_mtime_ns)
    return state


def processes_of(folder):
    """The processes whose program lies below folder or whose words name a path below it (a compiler
    building there)."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    words = f.read().decode("utf-8", "replace")
                if os.readlink(f"/proc/{pid}/exe").startswith(folder + "/") or folder + "/" in words:
                    found.append(int(pid))
            except OSError:
                pass
    return found


class KeptRuns(unittest.TestCase):
    """What a run keeps for the next run of the same tree: each test's coverage and each fault's verdict as
    they come, read back whole but for a last line cut short by a stop."""

    def test_records_and_verdicts_are_read_back_but_a_line_cut_short(self):
        folder = tempfile.mkdtemp(prefix="mutants-kept-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        keeping = kept.Kept(folder, "k")
        ran = coverage.Ran()
        ran.lines, ran.code, ran.files, ran.objects = {("a.cc", 3)}, {("a.cc", 3), ("a.cc", 4)}, {"a.cc"}, {"a.o"}
        keeping.keep_record("T.First", coverage.Record(testcases.Outcome("passed", 1.5, "out"), {"/p/prog"}, ran))
        keeping.keep_record("T.Second", coverage.Record(testcases.Outcome("failed", 2.0, ""), set(), coverage.Ran()))
        with open(keeping.coverage_path, "a") as f:
            f.write('{"test": "T.Third", "verd')
        run = coverage.Ran()  # anything with the set of code lines
        tests = [type("Test", (), {"name": n})() for n in ("T.First", "T.Second", "T.Third", "T.Other")]
        records = keeping.load_records(run, tests)
        self.assertEqual(sorted(records), ["T.First", "T.Second"])
        first = records["T.First"]
        self.assertEqual((first.outcome.verdict, first.outcome.seconds), ("passed", 1.5))
        self.assertEqual((first.lines, first.files, first.objects, first.programs),
                         ({("a.cc", 3)}, {"a.cc"}, {"a.o"}, {"/p/prog"}))
        self.assertTrue(records["T.Second"].outcome.failed)
        self.assertEqual(run.code, {("a.cc", 3), ("a.cc", 4)})

        fault = {"path": "a.cc", "line": 3, "what": "3 -> 4", "old": "f(3);"}
        keeping.add_verdict(fault, "caught", "T.First (failed)", ["T.Flaky"])
        keeping.add_verdict(dict(fault, what="3 -> 0"), "NOT CAUGHT", "", [])
        with open(keeping.verdicts_path, "a") as f:
            f.write('{"fault": ["a.cc", 3')
        verdicts, unreliable = keeping.load_verdicts()
        self.assertEqual(verdicts, {("a.cc", 3, "3 -> 4", "f(3);"): ("caught", "T.First (failed)"),
                                    ("a.cc", 3, "3 -> 0", "f(3);"): ("NOT CAUGHT", "")})
        self.assertEqual(unreliable, {"T.Flaky"})

    def test_the_key_changes_with_any_file_of_the_tree(self):
        tree = tempfile.mkdtemp(prefix="mutants-key-")
        self.addCleanup(shutil.rmtree, tree, ignore_errors=True)
        write(tree, {"a.cc": "int a;\n", "b.cc": "int b;\n"})
        first = kept.key_of(tree, ["a.cc", "b.cc"], "HEAD~1", None)
        self.assertEqual(kept.key_of(tree, ["b.cc", "a.cc"], "HEAD~1", None), first)
        self.assertNotEqual(kept.key_of(tree, ["a.cc", "b.cc"], "HEAD~2", None), first)
        self.assertNotEqual(kept.key_of(tree, ["a.cc", "b.cc"], "HEAD~1", "Shelf"), first)
        self.assertNotEqual(kept.key_of(tree, ["a.cc", "b.cc"], "HEAD~1", None, "a\\.cc"), first)
        write(tree, {"b.cc": "int b = 1;\n"})
        self.assertNotEqual(kept.key_of(tree, ["a.cc", "b.cc"], "HEAD~1", None), first)


class CarriedCoverage(unittest.TestCase):
    """A line of an earlier tree found where it stands now, or nowhere when it changed."""

    def test_lines_move_with_what_was_added_and_removed_above_them(self):
        repo = tempfile.mkdtemp(prefix="mutants-carried-")
        self.addCleanup(shutil.rmtree, repo, ignore_errors=True)
        write(repo, {"a.cc": "".join(f"line {n}\n" for n in range(1, 11))})
        git(repo, "init", "-q")
        git(repo, "add", "-A")
        git(repo, "commit", "-qm", "then")
        now = [f"line {n}\n" for n in range(1, 11)]
        now[1:1] = ["added\n", "added\n"]   # two lines before line 2
        now.remove("line 5\n")              # line 5 removed
        now[now.index("line 8\n")] = "eight\n"  # line 8 changed
        write(repo, {"a.cc": "".join(now)})
        moves = carried.line_moves(repo, "HEAD", ["a.cc", "b.cc"])
        self.assertEqual({old: carried.moved(moves, "a.cc", old) for old in range(1, 11)},
                         {1: 1, 2: 4, 3: 5, 4: 6, 5: None, 6: 7, 7: 8, 8: None, 9: 10, 10: 11})
        self.assertEqual(carried.moved(moves, "b.cc", 7), 7)
        self.assertEqual(carried.key_of_commit(repo, "HEAD", "base", None),
                         kept.key_of(self.committed(repo), ["a.cc"], "base", None))

    def committed(self, repo):
        tree = tempfile.mkdtemp(prefix="mutants-carried-tree-")
        self.addCleanup(shutil.rmtree, tree, ignore_errors=True)
        subprocess.run(f"git archive HEAD | tar -x -C {tree}", shell=True, cwd=repo, check=True)
        return tree

    def test_a_test_counts_as_changed_when_a_line_between_it_and_the_next_changed(self):
        repo = tempfile.mkdtemp(prefix="mutants-carried-")
        self.addCleanup(shutil.rmtree, repo, ignore_errors=True)
        body = "TEST(Shelf, One) {\n  a();\n}\n\nTEST_F(ShelfTest, Two) {\n  b();\n}\n"
        write(repo, {"tests/shelf_test.cc": "#include <x>\n\n" + body, "shelf.cc": "int a;\n"})
        git(repo, "init", "-q")
        git(repo, "add", "-A")
        git(repo, "commit", "-qm", "then")
        write(repo, {"tests/shelf_test.cc": "#include <x>\n\n" + body.replace("b();", "b(1);"),
                     "tests/new_test.cc": "TEST(Fresh, Three) {}\n", "shelf.cc": "int a = 1;\n"})
        found = carried.changed_tests(repo, "HEAD")
        self.assertEqual(found, {"Two": {"ShelfTest"}, "Three": {"Fresh"}})
        self.assertTrue(carried.is_among("ShelfTest.Two", found))
        self.assertTrue(carried.is_among("Prefix/ShelfTest.Two/3", found))
        self.assertFalse(carried.is_among("Shelf.One", found))
        # A change above the first test (a fixture, an include) counts for every test of its file.
        write(repo, {"tests/shelf_test.cc": "#include <y>\n\n" + body})
        self.assertEqual(carried.changed_tests(repo, "HEAD"),
                         {"One": {"Shelf"}, "Two": {"ShelfTest"}, "Three": {"Fresh"}})

    def test_a_test_that_ran_a_file_with_a_line_added_or_changed_since_runs_again(self):
        repo = tempfile.mkdtemp(prefix="mutants-carried-")
        self.addCleanup(shutil.rmtree, repo, ignore_errors=True)
        write(repo, {"a.cc": "one\ntwo\nthree\n", "b.cc": "one\ntwo\n"})
        git(repo, "init", "-q")
        git(repo, "add", "-A")
        git(repo, "commit", "-qm", "then")
        work = os.path.join(repo, "work")
        keeper = kept.Kept(work, "then")
        os.makedirs(keeper.folder)
        with open(keeper.coverage_path, "w") as f:
            for name, files in (("S.RanA", ["a.cc"]), ("S.RanB", ["b.cc"]), ("S.RanNeither", [])):
                lines = [[path, 1] for path in files]
                f.write(json.dumps({"test": name, "verdict": "passed", "seconds": 1, "programs": [],
                                    "lines": lines, "files": files, "objects": [], "code": lines}) + "\n")
        # a.cc gains a line; of b.cc a line is only removed, which moves what follows and hides nothing.
        write(repo, {"a.cc": "one\ntwo\nnew\nthree\n", "b.cc": "two\n"})
        found = carried.carried_records(repo, "HEAD", "then", work, ["a.cc", "b.cc"])
        self.assertEqual(sorted(found), ["S.RanB", "S.RanNeither"])
        self.assertEqual(found["S.RanB"]["lines"], [])

    def test_a_source_the_kept_run_did_not_count_makes_every_test_run_again(self):
        repo = tempfile.mkdtemp(prefix="mutants-carried-")
        self.addCleanup(shutil.rmtree, repo, ignore_errors=True)
        write(repo, {"a.cc": "one\n", "c.cc": "one\n", "c.h": "const int k = 1;\n"})
        git(repo, "init", "-q")
        git(repo, "add", "-A")
        git(repo, "commit", "-qm", "then")
        work = os.path.join(repo, "work")
        keeper = kept.Kept(work, "then")
        os.makedirs(keeper.folder)
        with open(keeper.coverage_path, "w") as f:
            f.write(json.dumps({"test": "S.RanA", "verdict": "passed", "seconds": 1, "programs": [],
                                "lines": [["a.cc", 1]], "files": ["a.cc"], "objects": [],
                                "code": [["a.cc", 1]]}) + "\n")
        # A header of constants holds no code a record could name: it alone keeps what was counted.
        self.assertEqual(sorted(carried.carried_records(repo, "HEAD", "then", work, ["a.cc", "c.h"])), ["S.RanA"])
        # c.cc was counted by no test then: who runs it now is not known.
        self.assertEqual(carried.carried_records(repo, "HEAD", "then", work, ["a.cc", "c.cc"]), {})

    def test_a_changed_harness_counts_for_every_test_of_the_files_that_include_it(self):
        repo = tempfile.mkdtemp(prefix="mutants-carried-")
        self.addCleanup(shutil.rmtree, repo, ignore_errors=True)
        write(repo, {"tests/Harness.h": "int harness();\n",
                     "tests/Wrapped.h": '#include "tests/Harness.h"\n',
                     "tests/direct_test.cc": '#include "tests/Harness.h"\nTEST(Direct, One) {}\n',
                     "tests/through_test.cc": '#include "Wrapped.h"\nTEST(Through, Two) {}\n',
                     "tests/apart_test.cc": '#include "tests/Other.h"\nTEST(Apart, Three) {}\n',
                     "tests/Other.h": "int other();\n"})
        git(repo, "init", "-q")
        git(repo, "add", "-A")
        git(repo, "commit", "-qm", "then")
        self.assertEqual(carried.changed_tests(repo, "HEAD"), {})
        write(repo, {"tests/Harness.h": "int harness(int);\n"})
        self.assertEqual(carried.changed_tests(repo, "HEAD"), {"One": {"Direct"}, "Two": {"Through"}})


@unittest.skipIf(subprocess.run(["unshare", "--mount", "true"] if os.geteuid() == 0 else
                                ["unshare", "--mount", "--map-current-user", "true"],
                                capture_output=True).returncode != 0, "no mount namespace can be made here")
class WholeRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="mutants-test-")
        cls.repo = os.path.join(cls.scratch, "shelf")
        os.makedirs(os.path.join(cls.repo, "scripts"))
        shutil.copy2(os.path.join(SCRIPTS, "mutants"), os.path.join(cls.repo, "scripts"))
        shutil.copytree(os.path.join(SCRIPTS, "mutation"), os.path.join(cls.repo, "scripts", "mutation"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        write(cls.repo, PROJECT)
        git(cls.repo, "init", "-q")
        git(cls.repo, "add", "-A")
        git(cls.repo, "commit", "-qm", "base")
        write(cls.repo, CHANGED)
        git(cls.repo, "add", "-A")
        git(cls.repo, "commit", "-qm", "change")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def env(self):
        return dict(os.environ, SHELF_RUNS=os.path.join(self.scratch, f"runs-{self.id()}"))

    def test_each_fault_is_tried_on_the_tests_that_run_its_line(self):
        # Afresh: nothing an earlier run of this tree kept.
        shutil.rmtree(os.path.join(self.repo, "build-mutants", "kept"), ignore_errors=True)
        before = tree_state(self.repo)
        run = subprocess.run([os.path.join(self.repo, "scripts", "mutants"), "HEAD~1", "--jobs", "2"], cwd=self.repo,
                             env=self.env(), capture_output=True, text=True)
        out = run.stdout
        self.assertEqual(run.returncode, 0, out + run.stderr)
        verdicts = {}
        for line in out.splitlines():
            if line.startswith("[") and "] shelf.cc:" in line:
                where, _, verdict = line.split("] ", 1)[1].rpartition(": ")
                verdicts[where] = verdict
        expected = {
            # A constant's line, no code itself: the tests that run its file.
            "shelf.cc:6: 8 -> 9": "caught by Shelf.HoldsAtMostEight (failed)",
            "shelf.cc:9: if condition negated": "caught by Shelf.HoldsAtMostEight (failed)",
            # At kMost itself both ways give kMost: the compiler makes one code of both.
            "shelf.cc:9: '>' -> '>='": "compiles to the same code",
            # Run only by the child program, which ends by _exit.
            "shelf.cc:14: 2 -> 3": "caught by Shelf.AChildDoubles (failed)",
            "shelf.cc:14: 2 -> 0": "caught by Shelf.AChildDoubles (failed)",
            "shelf.cc:18: '==' -> '!='": "no test runs this line",
            "shelf.cc:23: '>=' -> '>'": "NOT CAUGHT",
            "shelf.cc:23: 10 -> 0": "caught by Shelf.WeaklyTested (failed)",
            # Its only test fails with the fault and without it: no catch.
            "shelf.cc:28: 0 -> 1": "NOT CAUGHT",
            "shelf.cc:32: 2 -> 0": "does not build",
            "shelf.cc:32: 4 -> 5": "caught by Shelf.FirstOfTwo (failed)",
        }
        for where, verdict in expected.items():
            self.assertEqual(verdicts.get(where), verdict, where + "\n" + out)
        self.assertNotIn("shelf.cc:23: 10 -> 20", verdicts, "a fault marked as changing nothing is not planted")
        self.assertIn("set aside, failed without a fault after failing with one: Shelf.FailsAfterItsFirstRun", out)
        self.assertIn("marked as changing nothing (scripts/mutants-changing-nothing.txt), not planted: 1\n"
                      "  shelf.cc:23: 10 -> 20 | if (n >= 10) return 1;  (only a value between 10 and 20 would tell)",
                      out)
        caught = sum(1 for v in verdicts.values() if v.startswith("caught"))
        missed = sum(1 for v in verdicts.values() if v in ("NOT CAUGHT", "no test runs this line"))
        unbuilt = sum(1 for v in verdicts.values() if v == "does not build")
        same = sum(1 for v in verdicts.values() if v == "compiles to the same code")
        self.assertIn(f"changing nothing, compiled to the very code made without them: {same}\n"
                      "  shelf.cc:9: '>' -> '>=' | if (n > kMost) return kMost;\n", out)
        self.assertIn(f"not caught: {missed}\n", out)
        self.assertIn("  shelf.cc:23: '>=' -> '>' | if (n >= 10) return 1;\n", out)
        self.assertIn("  shelf.cc:18: '==' -> '!=' (no test runs this line) | if (n == 3) return 1;\n", out)
        untested = sum(1 for v in verdicts.values() if v == "no test runs this line")
        self.assertIn(f"{len(verdicts)} faults: {unbuilt} did not build, {same} compiled to the same code; "
                      f"of the {caught + missed} others {caught} "
                      f"caught ({100 * caught / (caught + missed):.1f} %), {missed} not caught ({untested} on lines no "
                      f"test runs); 1 more marked as changing nothing\n", out)
        self.assertRegex(out, r"\ntime: \d+ min \d+ s \(clean build \d+ min \d+ s, coverage run")
        self.assertEqual(tree_state(self.repo), before, "the working tree was written")

    def test_a_run_stopped_leaves_the_tree_as_it_was_and_nothing_running(self):
        before = tree_state(self.repo)
        tool = subprocess.Popen([os.path.join(self.repo, "scripts", "mutants"), "HEAD~1", "--jobs", "2"],
                                cwd=self.repo, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        try:
            for line in tool.stdout:
                if line.startswith("[1/"):
                    break
            tool.send_signal(signal.SIGINT)
            errors = tool.communicate()[1]
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
        self.assertNotEqual(tool.returncode, 0)
        self.assertIn("mutants: stopped; the working tree was never written", errors)
        self.assertEqual(processes_of(os.path.join(self.repo, "build-mutants")), [])
        self.assertEqual(tree_state(self.repo), before, "the working tree was written")

        # Started again on the same tree, it goes on where it stopped: the coverage run and the verdicts
        # given before the stop are kept, and the report holds every fault.
        again = subprocess.run([os.path.join(self.repo, "scripts", "mutants"), "HEAD~1", "--jobs", "2"],
                               cwd=self.repo, env=self.env(), capture_output=True, text=True)
        out = again.stdout
        self.assertEqual(again.returncode, 0, out + again.stderr)
        self.assertRegex(out, r"\n(\d+) of \1 tests' coverage kept by an earlier run of this tree")
        self.assertNotIn("tests one by one with coverage counts", out)
        self.assertRegex(out, r"\n\d+ of \d+ faults decided by an earlier run of this tree")
        self.assertRegex(out, r"\n\[kept\] shelf\.cc:\d+: ")
        self.assertIn("shelf.cc:6: 8 -> 9: caught by Shelf.HoldsAtMostEight (failed)", out)
        self.assertIn("shelf.cc:23: '>=' -> '>': NOT CAUGHT", out)
        # Every fault has its verdict once: kept, or tried now.
        total = re.search(r"\n(\d+) faults: 1 did not build", out)
        self.assertTrue(total, out)
        verdicts = re.findall(r"^\[(?:kept|\d+/\d+)\] (shelf\.cc:\d+: .*): ", out, re.MULTILINE)
        self.assertEqual(len(verdicts), int(total.group(1)), out)
        self.assertEqual(len(set(verdicts)), len(verdicts), out)
        self.assertEqual(tree_state(self.repo), before, "the working tree was written")

    def test_faults_left_are_tried_again_on_a_later_tree_with_its_coverage_carried_over(self):
        base = subprocess.run(["git", "rev-parse", "HEAD~1"], cwd=self.repo, capture_output=True, text=True,
                              check=True).stdout.strip()
        tool = os.path.join(self.repo, "scripts", "mutants")
        first = subprocess.run([tool, base, "--jobs", "2"], cwd=self.repo, env=self.env(), capture_output=True,
                               text=True)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        report = os.path.join(self.scratch, "report.txt")
        with open(report, "w") as f:
            f.write(first.stdout)
        self.assertIn("  shelf.cc:23: '>=' -> '>' | if (n >= 10) return 1;\n", first.stdout)

        # Later: a line added above (every line moves one down), the weak test made strong, and the line
        # of one fault left gone.
        self.addCleanup(git, self.repo, "checkout", "--", ".")
        with open(os.path.join(self.repo, "shelf.cc")) as f:
            source = f.read()
        write(self.repo, {"shelf.cc": "// Shelves.\n" + source.replace("return n + 0;", "return n;")})
        with open(os.path.join(self.repo, "shelf_test.cc")) as f:
            tests = f.read()
        write(self.repo, {"shelf_test.cc": tests.replace("EXPECT_EQ(weaklyTested(30), 1);",
                                                         "EXPECT_EQ(weaklyTested(30), 1);\n  EXPECT_EQ(weaklyTested(10), 1);")})
        again = subprocess.run([tool, base, "--jobs", "2", "--only", report, "--coverage-from", "HEAD"],
                               cwd=self.repo, env=self.env(), capture_output=True, text=True)
        out = again.stdout
        self.assertEqual(again.returncode, 0, out + again.stderr)
        listed = re.search(r"^--only: (\d+) of the (\d+) faults listed found again \((\d+) to plant\); "
                           r"1 whose line is gone or marked since\n", out, re.MULTILINE)
        self.assertTrue(listed, out)
        self.assertEqual(int(listed.group(1)), int(listed.group(2)) - 1)
        planted = int(listed.group(3))
        # shelf.cc has a line added and one changed: every test that ran it runs again with coverage
        # counts (here all of them), as what they run of it now is not known.
        self.assertIn("coverage of 0 tests carried over from HEAD's tree; 5 run again", out)
        self.assertIn("running 5 tests one by one with coverage counts", out)
        self.assertIn("] shelf.cc:24: '>=' -> '>': caught by Shelf.WeaklyTested (failed)", out)
        self.assertIn("] shelf.cc:19: '==' -> '!=': no test runs this line", out)
        self.assertIn("listed by --only but no longer in the change as they were (line changed or marked): 1\n"
                      "  shelf.cc: 0 -> 1 | return n + 0;\n", out)
        self.assertRegex(out, f"\\n{planted} faults: 0 did not build, 0 compiled to the same code; of the "
                              f"{planted} others [1-9]\\d* caught")

    def test_a_coverage_run_never_kept_is_said_so(self):
        run = subprocess.run([os.path.join(self.repo, "scripts", "mutants"), "HEAD~1", "--coverage-from", "HEAD~1"],
                             cwd=self.repo, env=self.env(), capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("mutants: no coverage run of HEAD~1's tree is kept in build-mutants/kept", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
