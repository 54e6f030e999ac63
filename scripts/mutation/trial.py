"""Trying faults: each job plants one fault at a time into its own copy of the sources, and builds and
runs the line's tests a program at a time (the programs of the quickest tests first), until a test fails.
A test that fails counts only once it fails alone with the fault and passes without it, in the clean
build. Programs linked with a fault are then put back as the clean build has them, so that a program no
test of the next fault names (one a test starts unseen) never holds an old fault."""
import os
import re
import shutil

from . import testcases

CAUGHT, NOT_CAUGHT, UNBUILT, SAME_CODE = "caught", "NOT CAUGHT", "does not build", "compiles to the same code"

# A header included by more objects than this is not compiled whole to be compared: only the objects of
# the programs its tests run are built.
MOST_OBJECTS_COMPARED = 24


def objects_by_source(build_ninja, place):
    """{source path relative to the tree: [object targets compiled from it]} from a build.ninja."""
    found = {}
    pattern = re.compile(r"^build (\S+\.o): C(?:XX)?_COMPILER__\S+ (\S+)")
    with open(build_ninja, errors="surrogateescape") as f:
        for line in f:
            m = pattern.match(line)
            if m and m.group(2).startswith(place.tree + "/"):
                found.setdefault(os.path.relpath(m.group(2), place.tree), []).append(m.group(1))
    return found


def objects_including(ninja_deps, place):
    """{header relative to the tree: [object targets whose sources include it]} from `ninja -t deps`."""
    found, current = {}, None
    for text in ninja_deps.splitlines():
        if text and not text.startswith(" "):
            current = text.split(":")[0]
        elif text.strip() and current:
            path = os.path.normpath(os.path.join(place.build, text.strip()))
            if path.startswith(place.tree + "/"):
                found.setdefault(os.path.relpath(path, place.tree), []).append(current)
    return found


class Choice:
    """Which of a line's tests a fault is tried on, and in which order: first the tests most given to the
    fault's file (the share of the changed lines they run that lie in it: a file's own unit tests before
    the program's tests that only pass through it), the quickest first among equals; and only as many as
    their times in the coverage run fit in the budget (the first always). A header's constant runs no
    line of its own, so among equals the tests most given to the sources that include it come first, its
    own source (the same name) before the others: the unit tests of the code held to a bound, not the
    quickest tests of any program that includes it."""

    def __init__(self, records, budget, includers=None):
        self.budget = budget
        self.includers = includers or (lambda path: set())
        self.seconds = {name: r.outcome.seconds for name, r in records.items()}
        self.share = {}
        for name, r in records.items():
            counts = {}
            for path, _ in r.lines:
                counts[path] = counts.get(path, 0) + 1
            self.share[name] = {path: n / len(r.lines) for path, n in counts.items()}

    def tests(self, path, covering):
        sources = self.includers(path) - {path}
        own = {p for p in sources if os.path.splitext(p)[0] == os.path.splitext(path)[0]}

        def given(test, paths):
            share = self.share.get(test.name, {})
            return sum(share.get(p, 0.0) for p in paths)

        order = sorted(covering, key=lambda t: (-given(t, {path}), -given(t, own), -given(t, sources),
                                                self.seconds.get(t.name, 0.0), t.name))
        chosen, spent = [], 0.0
        for test in order:
            seconds = self.seconds.get(test.name, 0.0)
            if chosen and spent + seconds > self.budget:
                continue
            chosen.append(test)
            spent += seconds
        return chosen


def queue_of(groups, taken, first=None):
    """The order jobs take faults in: lists of at most `taken` fault indices, each of one file. The files
    whose path matches `first` come first; among equals the longest files first, so that no job is left
    with a long one at the end."""
    def order(group):
        path, faults = group
        return (not (first and re.search(first, path)), -len(faults))

    return [faults[at:at + taken] for _, faults in sorted(groups.items(), key=order)
            for at in range(0, len(faults), taken)]


class Job:
    def __init__(self, number, place, tree, build, snapshot, clean, scratch, confirm, objects_of, jobs_each=2):
        self.number, self.place, self.tree, self.build = number, place, tree, build
        self.snapshot, self.clean, self.scratch = snapshot, clean, scratch
        self.confirm = confirm  # test -> whether it passes without any fault
        self.objects_of = objects_of  # path -> the object targets compiled from it
        self.jobs_each = jobs_each
        self.planted = None  # the path now holding a fault

    def write(self, path, lines):
        with open(os.path.join(self.tree, path), "w", encoding="utf-8", errors="surrogateescape") as f:
            f.writelines(lines)

    def original(self, path):
        with open(os.path.join(self.snapshot, path), encoding="utf-8", errors="surrogateescape") as f:
            return f.readlines()

    def plant(self, fault):
        if self.planted and self.planted != fault["path"]:
            self.write(self.planted, self.original(self.planted))
        lines = self.original(fault["path"])
        lines[fault["line"] - 1] = fault["new"]
        self.write(fault["path"], lines)
        self.planted = fault["path"]

    def build_programs(self, targets):
        """(whether they built, the end of what the build said)."""
        # Hashed as the clean build was (paths below the place relative to it), so that every object the
        # fault leaves as it was comes from the cache; faults never fill it.
        env = dict(os.environ, CCACHE_BASEDIR=self.place.at, CCACHE_NOHASHDIR="1", CCACHE_READONLY="1")
        code, output, errors = testcases.run_command(
            self.place.command(self.tree, self.build, ["ninja", "-j", str(self.jobs_each)] + sorted(targets)),
            cwd=self.build, env=env)
        return code == 0, (output + errors)[-3000:]

    def put_back(self, targets):
        for target in targets:
            clean = os.path.join(self.clean, target)
            if os.path.isfile(clean):
                mine = os.path.join(self.build, target)
                if os.path.lexists(mine):
                    os.remove(mine)
                shutil.copy2(clean, mine)

    def run(self, test, timeout):
        return testcases.run(test, timeout,
                             wrap=lambda argv, cwd: self.place.command(self.tree, self.build, argv, cwd),
                             scratch=self.scratch)

    def try_fault(self, fault, covering, programs_of, limit_of, unreliable):
        """(verdict, detail) for one fault. covering: its tests, quickest first; programs_of(test): the
        ninja targets it runs; limit_of(test): its time with a fault."""
        self.plant(fault)
        linked = set()
        objects = self.objects_of(fault["path"])
        if objects and len(objects) <= MOST_OBJECTS_COMPARED:
            # A fault the compiler turns into the very code it makes without it changes nothing.
            built, said = self.build_programs(objects)
            if not built:
                return UNBUILT, said
            if all(same_file(os.path.join(self.build, o), os.path.join(self.clean, o)) for o in objects):
                return SAME_CODE, ""
        try:
            for targets, tests in program_groups(covering, programs_of):
                missing = targets - linked
                if missing:
                    built, said = self.build_programs(missing)
                    linked |= missing
                    if not built:
                        return UNBUILT, said
                tests = [t for t in tests if t.name not in unreliable]
                caught = self.run_group(tests, limit_of, unreliable)
                if caught:
                    return CAUGHT, caught
            return NOT_CAUGHT, ""
        finally:
            self.put_back(linked)

    def run_group(self, tests, limit_of, unreliable):
        """The name (and how) of the first test of tests caught failing, or None. Tests of one gtest program
        run in one process, stopping at the first failure; the one that failed is then tried alone."""
        pending = list(tests)
        while pending:
            batch = batchable(pending)
            if len(batch) > 1:
                outcome = self.run(batch_test(batch), sum(limit_of(t) for t in batch))
                if not outcome.failed:
                    pending = pending[len(batch):]
                    continue
                suspect = first_failed(outcome.output, batch)
                if suspect is None:
                    # Failed past every test (at the program's end): each is tried alone.
                    alone = [t for t in batch]
                    pending = pending[len(batch):]
                    for test in alone:
                        caught = self.try_alone(test, limit_of, unreliable)
                        if caught:
                            return caught
                    continue
                at = batch.index(suspect)
                caught = self.try_alone(suspect, limit_of, unreliable)
                if caught:
                    return caught
                pending = pending[at + 1:]
                continue
            test = pending.pop(0)
            caught = self.try_alone(test, limit_of, unreliable)
            if caught:
                return caught
        return None

    def try_alone(self, test, limit_of, unreliable):
        outcome = self.run(test, limit_of(test))
        if not outcome.failed:
            return None
        if self.confirm(test):
            return f"{test.name} ({outcome.verdict})"
        unreliable.add(test.name)
        return None


def same_file(a, b):
    try:
        if os.path.getsize(a) != os.path.getsize(b):
            return False
        with open(a, "rb") as fa, open(b, "rb") as fb:
            return fa.read() == fb.read()
    except OSError:
        return False


def program_groups(covering, programs_of):
    """[(targets, tests)]: the tests that run the same programs together, in the order of the quickest."""
    groups, order = {}, []
    for test in covering:
        key = frozenset(programs_of(test))
        if key not in groups:
            groups[key] = []
            order.append(key)
        groups[key].append(test)
    return [(set(key), groups[key]) for key in order]


GTEST_ONE = re.compile(r"^--gtest_filter=([^:*?\-][^:*?]*)$")


def gtest_case(test):
    """The gtest name a test runs, when it is one case of a gtest program run as ctest runs it."""
    if test.will_fail or test.pass_patterns or test.fail_patterns or test.skip_code is not None:
        return None
    words = test.command
    if len(words) < 2 or any(w.startswith("--gtest_") and not GTEST_ONE.match(w) and
                             w != "--gtest_also_run_disabled_tests" for w in words[1:]):
        return None
    filters = [GTEST_ONE.match(w) for w in words[1:] if w.startswith("--gtest_filter=")]
    if len(filters) != 1 or len(words) - 1 != len([w for w in words[1:] if w.startswith("--gtest_")]):
        return None
    return filters[0].group(1)


def batchable(pending):
    """The tests at the head of pending that one run of their program can take together."""
    first = pending[0]
    if gtest_case(first) is None:
        return [first]
    batch = [first]
    for test in pending[1:]:
        if gtest_case(test) is None or test.command[0] != first.command[0] or test.workdir != first.workdir or \
                test.environment != first.environment or test.skip_patterns != first.skip_patterns:
            break
        batch.append(test)
    return batch


class _Batch(testcases.Test):
    def __init__(self, tests):
        first = tests[0]
        self.__dict__.update(first.__dict__)
        self.name = " ".join(t.name for t in tests)
        self.command = [first.command[0], "--gtest_filter=" + ":".join(gtest_case(t) for t in tests),
                        "--gtest_also_run_disabled_tests", "--gtest_fail_fast"]
        # A skip of one case is no skip of the others.
        self.skip_patterns = []


def batch_test(tests):
    return _Batch(tests)


def first_failed(output, batch):
    """The test of batch that failed (or was running when the program ended), or None."""
    by_case = {gtest_case(t): t for t in batch}
    running = None
    for line in output.splitlines():
        m = re.match(r"^\[ RUN      \] (\S+)", line)
        if m:
            running = m.group(1)
            continue
        m = re.match(r"^\[  FAILED  \] (\S+)( \(|$)", line)
        if m and m.group(1) in by_case:
            return by_case[m.group(1)]
        if re.match(r"^\[       OK \] |^\[  SKIPPED \] ", line):
            running = None
    return by_case.get(running)
