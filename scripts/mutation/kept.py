"""What a run keeps in build-mutants/kept/ so that a run that was stopped (Ctrl+C, a machine taken back)
goes on where it stopped when it is started again on the same tree: the coverage run's records, and each
fault's verdict as it comes. Both are filed under a hash of every file of the snapshot, the base and the
tests chosen, so that any change to the tree starts a run afresh."""
import hashlib
import json
import os

from . import coverage, testcases


def key_of(snapshot, files, base, tests):
    digest = hashlib.sha256(f"{base}\0{tests or ''}\0".encode())
    for name in sorted(files):
        path = os.path.join(snapshot, name)
        digest.update(name.encode("utf-8", "surrogateescape") + b"\0")
        if os.path.islink(path):
            digest.update(b"link:" + os.readlink(path).encode("utf-8", "surrogateescape"))
        elif os.path.isfile(path):
            with open(path, "rb") as f:
                digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()[:20]


def _write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = path + ".partial"
    with open(partial, "w") as f:
        json.dump(data, f)
    os.replace(partial, path)


class Kept:
    def __init__(self, work, key):
        self.folder = os.path.join(work, "kept")
        self.coverage_path = os.path.join(self.folder, f"coverage-{key}.json")
        self.verdicts_path = os.path.join(self.folder, f"verdicts-{key}.jsonl")

    def save_coverage(self, run, records):
        _write(self.coverage_path, {
            "code": sorted(run.code),
            "objects": {obj: sorted(paths) for obj, paths in run.objects.items()},
            "records": {name: {"verdict": r.outcome.verdict, "seconds": r.outcome.seconds,
                               "programs": sorted(r.programs), "lines": sorted(r.lines),
                               "files": sorted(r.files), "objects": sorted(r.objects)}
                        for name, r in records.items()},
        })

    def load_coverage(self, run, tests):
        """The records of every test in tests, put back into run (its code lines and objects); None when
        this tree's coverage run was not kept whole."""
        try:
            with open(self.coverage_path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            return None
        kept = data["records"]
        if any(t.name not in kept for t in tests):
            return None
        run.code = {tuple(x) for x in data["code"]}
        run.objects = {obj: set(paths) for obj, paths in data["objects"].items()}
        records = {}
        for t in tests:
            r = kept[t.name]
            ran = coverage.Ran()
            ran.lines = {tuple(x) for x in r["lines"]}
            ran.files, ran.objects = set(r["files"]), set(r["objects"])
            records[t.name] = coverage.Record(testcases.Outcome(r["verdict"], r["seconds"], ""), set(r["programs"]),
                                              ran)
        return records

    @staticmethod
    def fault_key(fault):
        return [fault["path"], fault["line"], fault["what"], fault["old"]]

    def load_verdicts(self):
        """({fault key: (verdict, detail)}, set of tests set aside) kept by earlier runs of this tree."""
        verdicts, unreliable = {}, set()
        if not os.path.isfile(self.verdicts_path):
            return verdicts, unreliable
        with open(self.verdicts_path) as f:
            for text in f:
                try:
                    entry = json.loads(text)
                except ValueError:
                    continue  # a line cut short when the run was stopped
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
