"""What a run keeps in build-mutants/kept/ so that a run that was stopped (Ctrl+C, a machine taken back)
goes on where it stopped when it is started again on the same tree: the coverage run's records, and each
fault's verdict as it comes. Both are filed under a hash of every file of the snapshot, the base, the
tests and the files chosen, so that any change to the tree starts a run afresh."""
import hashlib
import json
import os

from . import coverage, testcases


def key_of(snapshot, files, base, tests, paths=None):
    """The hash a run's records are filed under: the tree's every file, the base, and the choice of
    tests and of changed files (each changes which lines are mapped and which tests run them)."""
    def contents():
        for name in files:
            path = os.path.join(snapshot, name)
            if os.path.islink(path):
                yield name, os.readlink(path).encode("utf-8", "surrogateescape"), None
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    yield name, None, f.read()
    return digest_of(contents(), base, tests, paths)


def digest_of(contents, base, tests, paths=None):
    """key_of over (name, a link's target or None, a file's bytes or None) of every file."""
    digest = hashlib.sha256(f"{base}\0{tests or ''}\0{paths or ''}\0".encode())
    for name, target, data in sorted(contents, key=lambda c: c[0]):
        digest.update(name.encode("utf-8", "surrogateescape") + b"\0")
        if target is not None:
            digest.update(b"link:" + target)
        elif data is not None:
            digest.update(hashlib.sha256(data).digest())
    return digest.hexdigest()[:20]


def _entries(path):
    """The entries of a file of JSON lines, but a line cut short when a run was stopped."""
    if not os.path.isfile(path):
        return
    with open(path) as f:
        for text in f:
            try:
                yield json.loads(text)
            except ValueError:
                continue


class Kept:
    def __init__(self, work, key, budget=None):
        self.folder = os.path.join(work, "kept")
        self.coverage_path = os.path.join(self.folder, f"coverage-{key}.jsonl")
        # A verdict holds for the tests it was tried on: another budget decides afresh.
        tried = "" if budget is None else f"-{budget:g}s"
        self.verdicts_path = os.path.join(self.folder, f"verdicts-{key}{tried}.jsonl")

    def keep_record(self, name, record):
        """Kept as soon as a test has run, so that a coverage run stopped halfway keeps what it did."""
        os.makedirs(self.folder, exist_ok=True)
        with open(self.coverage_path, "a") as f:
            f.write(json.dumps({"test": name, "verdict": record.outcome.verdict, "seconds": record.outcome.seconds,
                                "programs": sorted(record.programs), "lines": sorted(record.lines),
                                "files": sorted(record.files), "objects": sorted(record.objects),
                                "code": sorted(record.code)}) + "\n")

    def load_records(self, run, tests):
        """The records kept for the tests of `tests`, their code lines added to run's."""
        wanted, records = {t.name for t in tests}, {}
        for r in _entries(self.coverage_path):
            if r.get("test") not in wanted:
                continue
            ran = coverage.Ran()
            ran.lines, ran.code = {tuple(x) for x in r["lines"]}, {tuple(x) for x in r["code"]}
            ran.files, ran.objects = set(r["files"]), set(r["objects"])
            records[r["test"]] = coverage.Record(testcases.Outcome(r["verdict"], r["seconds"], ""),
                                                 set(r["programs"]), ran)
            run.code |= ran.code
        return records

    @staticmethod
    def fault_key(fault):
        return [fault["path"], fault["line"], fault["what"], fault["old"]]

    def load_verdicts(self):
        """({fault key: (verdict, detail)}, set of tests set aside) kept by earlier runs of this tree."""
        verdicts, unreliable = {}, set()
        for entry in _entries(self.verdicts_path):
            if "unreliable" in entry:
                unreliable.add(entry["unreliable"])
            elif "fault" in entry:
                verdicts[tuple(entry["fault"])] = (entry["verdict"], entry.get("detail", ""))
        return verdicts, unreliable

    def add_verdict(self, fault, verdict, detail, unreliable):
        os.makedirs(self.folder, exist_ok=True)
        with open(self.verdicts_path, "a") as f:
            for name in unreliable:
                f.write(json.dumps({"unreliable": name}) + "\n")
            f.write(json.dumps({"fault": self.fault_key(fault), "verdict": verdict, "detail": detail}) + "\n")
