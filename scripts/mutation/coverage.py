"""One run of the whole suite with coverage counts: which tests run each changed line, which programs
each test starts, how long each takes, and which fail without any fault.

Each test runs on its own with its counts written to a folder of its own (GCOV_PREFIX); gcov then reads
only the counts of the objects that hold a changed line."""
import hashlib
import json
import os
import shutil
import subprocess
import threading

from . import testcases

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "probe.c")


def build_probe(work):
    target = os.path.join(work, "probe.so")
    if not os.path.isfile(target) or os.path.getmtime(target) < os.path.getmtime(PROBE):
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", target, PROBE, "-ldl"], check=True)
    return target


def objects_holding(ninja_deps, wanted, build):
    """{object (relative to the build dir): set(wanted paths it is compiled from or includes)} from the
    output of `ninja -t deps` in build; wanted are absolute paths."""
    found, current = {}, None
    for text in ninja_deps.splitlines():
        if text and not text.startswith(" "):
            current = text.split(":")[0]
        elif text.strip() and current:
            path = os.path.normpath(os.path.join(build, text.strip()))
            if path in wanted:
                found.setdefault(current, set()).add(path)
    return found


class Record:
    def __init__(self, outcome, programs, ran):
        self.outcome = outcome
        self.programs = programs  # programs the test ran, paths at the place
        self.lines = ran.lines  # {(path, line)} of the wanted lines it ran
        self.files = ran.files  # wanted files it ran a line of
        self.objects = ran.objects  # objects holding a wanted file that it ran a line of
        self.code = ran.code  # wanted lines that are code in the objects it ran


class Ran:
    def __init__(self):
        self.lines, self.files, self.objects = set(), set(), set()
        self.code = set()  # {(path, line)} of the wanted lines that are code at all


class Share:
    """What one object's counts file says: kept per distinct counts file."""
    def __init__(self):
        self.obj, self.ran = None, False
        self.lines, self.files, self.code = set(), set(), set()

    def add_to(self, ran):
        if self.ran:
            ran.objects.add(self.obj)
        ran.lines |= self.lines
        ran.files |= self.files
        ran.code |= self.code


class CoverageRun:
    def __init__(self, place, snapshot, build, wanted_lines, probe, scratch):
        """wanted_lines: {path relative to the tree: set(line numbers)}."""
        self.place, self.snapshot, self.build = place, snapshot, build
        self.wanted_lines = wanted_lines
        self.probe, self.scratch = probe, scratch
        deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True,
                              errors="surrogateescape").stdout
        absolute = {os.path.join(place.tree, p): p for p in wanted_lines}
        held = objects_holding(deps, set(absolute), place.build)
        self.objects = {obj: {absolute[a] for a in paths} for obj, paths in held.items()}
        self.code = set()  # {(path, line)}: the wanted lines that are code in some object
        self.shares = {}  # {(object, digest of its counts file): Share}
        self.lock = threading.Lock()

    def run_one(self, test, timeout, worker):
        prefix = os.path.join(self.scratch, f"counts-{worker}")
        shutil.rmtree(prefix, ignore_errors=True)
        os.makedirs(prefix)
        programs_log = os.path.join(prefix, "programs")
        env = {"GCOV_PREFIX": prefix, "GCOV_PREFIX_STRIP": "0", "LD_PRELOAD": self.probe,
               "QB_MUTANTS_PROGRAMS": programs_log}
        outcome = testcases.run(test, timeout, wrap=lambda argv, cwd: self.place.command(self.snapshot, self.build, argv, cwd),
                                extra_env=env, scratch=self.scratch)
        programs = set()
        if os.path.isfile(programs_log):
            with open(programs_log, errors="surrogateescape") as f:
                programs = {p.strip() for p in f if p.strip().startswith(self.place.build + "/")}
        ran = self.lines_run(prefix)
        shutil.rmtree(prefix, ignore_errors=True)
        with self.lock:
            self.code |= ran.code
        return Record(outcome, programs, ran)

    def lines_run(self, prefix):
        """What the counts under prefix ran. gcov is the run's main cost, and most of a test's counts
        files are byte for byte those of an earlier test (the same program's start-up, code it never
        reached): each object's share is read once per distinct counts file and kept."""
        ran, missing = Ran(), {}
        for obj in self.objects:
            stem = os.path.splitext(obj)[0]
            gcda = os.path.join(prefix + self.place.build, stem + ".gcda")
            gcno = os.path.join(self.build, stem + ".gcno")
            if not (os.path.isfile(gcda) and os.path.isfile(gcno)):
                continue
            with open(gcda, "rb") as f:
                key = (obj, hashlib.sha1(f.read()).digest())
            with self.lock:
                share = self.shares.get(key)
            if share is None:
                os.symlink(gcno, os.path.splitext(gcda)[0] + ".gcno")
                missing[gcda] = key
            else:
                share.add_to(ran)
        counted = list(missing)
        for i in range(0, len(counted), 100):
            # Sources compiled through the compiler cache are named relative to the build dir; the
            # system's headers, named whole, are left out.
            out = subprocess.run(["gcov", "--json-format", "--stdout", "--relative-only"] + counted[i:i + 100],
                                 cwd=prefix, capture_output=True, text=True, errors="surrogateescape").stdout
            for text in out.splitlines():
                if not text.startswith("{"):
                    continue
                data = json.loads(text)
                key = missing.get(data.get("data_file"))
                if key is None:
                    continue
                share = self.share_of(data, key[0])
                with self.lock:
                    self.shares[key] = share
                share.add_to(ran)
        return ran

    def share_of(self, data, obj):
        """The part of a Ran that one object's gcov document tells."""
        share = Share()
        cwd = data.get("current_working_directory", self.place.build)
        for entry in data.get("files", []):
            lines = entry.get("lines", [])
            if any(line["count"] > 0 for line in lines):
                share.ran = True
            path = os.path.relpath(os.path.normpath(os.path.join(cwd, entry["file"])), self.place.tree)
            wanted = self.wanted_lines.get(path)
            if not wanted:
                continue
            for line in lines:
                number = line["line_number"]
                if number in wanted:
                    share.code.add((path, number))
                if line["count"] > 0:
                    share.files.add(path)
                    if number in wanted:
                        share.lines.add((path, number))
        share.obj = obj
        return share

    def tests_of(self, path, line, records):
        """The names of the passing tests that run a line. A line that is no code (a constant's
        declaration) is run by every test that runs a line of its file, and by every test that runs
        code of an object including it: a header's bound is used by the code that includes it, and
        a test that holds that code to the bound need run none of the header's own inline code."""
        passed = {n: r for n, r in records.items() if r.outcome.verdict == testcases.Outcome.PASSED}
        if (path, line) in self.code:
            return [n for n, r in passed.items() if (path, line) in r.lines]
        holders = {obj for obj, paths in self.objects.items() if path in paths}
        return [n for n, r in passed.items() if path in r.files or r.objects & holders]

    def run_all(self, tests, jobs, timeout, progress, done=None):
        """Runs the tests not in done (records of an earlier run), each on its own."""
        records, lock = dict(done or {}), threading.Lock()
        queue = [t for t in tests if t.name not in records]

        def work(worker):
            while True:
                with lock:
                    if not queue or stopping.is_set():
                        return
                    test = queue.pop(0)
                try:
                    record = self.run_one(test, timeout, worker)
                except testcases.Stopped:
                    return
                with lock:
                    records[test.name] = record
                    progress(len(records), len(tests), test, record)

        threads = [threading.Thread(target=work, args=(k,), daemon=True) for k in range(jobs)]
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            for t in threads:
                t.join(timeout=0.5)
        return records


stopping = threading.Event()
