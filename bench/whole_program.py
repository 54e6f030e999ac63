#!/usr/bin/env python3
"""Whole programs timed as a person would start them, side by side.

quillbox (the host program, one script per task) against the tools a person
would use for the same result, on devices that make_notes_device fills:
  launch    the first screen (the folder list) on 10,000 and 100,000 notes in
            100 folders, against sqlite3 selecting that screen's rows;
  folders   the same launch with 10,000 and 100,000 notes in one folder,
            with the program's peak memory;
  search    launching and searching 100,000 notes to the first screen of
            results, against sqlite3 running LIKE to the same rows, each
            run in turn with the other; and the same with a launch that
            only taps Search taken off;
  typing    each letter of "Lighthouse" typed into Search, one at a time,
            with one 20 MB note in French and Japanese, against the same
            with one 20 MB note in English: the time per letter (a launch
            that only taps Search taken off, eight letters over);
  backup    launching and backing up 20,000 notes, against zip -qr of the
            archive's layout (unpacked beforehand).
  restore   launching a fresh device, opening a backup of 2,000, 10,000,
            50,000 and 100,000 notes and restoring every note, against
            unzip -q of the same archive, in CPU time, with the program's peak
            memory and the CPU per note at the largest size over that at the
            smallest.
Prints medians in milliseconds and the ratio per task.

usage: bench/whole_program.py [--build DIR] [--runs N] [--only TASK...]
"""
import argparse
import os
import plistlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FOLDER_LIST_QUERY = ("SELECT COUNT(*) FROM Note; SELECT f.title, (SELECT COUNT(*) FROM Note n WHERE n.folder = f._pk) "
                     "FROM Folder f ORDER BY f.displayOrder LIMIT 16")
# With QUILLBOX_BENCH_ONCE set (scripts/run-benchmarks) each task runs on its
# smallest device only: the run shows the task still works, and filling
# 100,000-note devices would take most of its time.
ONCE = bool(os.environ.get("QUILLBOX_BENCH_ONCE"))
SIZES = (("10k", 10000),) if ONCE else (("10k", 10000), ("100k", 100000))
SEARCH_NOTES, BACKUP_FOLDERS = (10000, 1) if ONCE else (100000, 10)
RESTORE_SIZES = (("2k", 2000),) if ONCE else (("2k", 2000), ("10k", 10000), ("50k", 50000), ("100k", 100000))
TYPED_LETTERS = "Lighthou"
SEARCH_QUERY = "SELECT title FROM Note WHERE string LIKE '%lighthouse%' ORDER BY timeStamp DESC LIMIT 16"


def run(argv, cwd=None, cpu=False):
    """Runs argv to completion: (seconds, peak resident MiB); with cpu, the
    seconds are its CPU time (user and system), else real time."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    if cpu:
        seconds = usage.ru_utime + usage.ru_stime
    return seconds, usage.ru_maxrss / 1024.0


def median(argv, runs, cwd=None, before=None, cpu=False):
    times, peaks = [], []
    for _ in range(runs):
        if before:
            before()
        seconds, peak = run(argv, cwd, cpu)
        times.append(seconds)
        peaks.append(peak)
    return statistics.median(times), max(peaks)


def alternating(ours, reference, runs):
    """Medians of ours and the reference, run in turn, so that a change in
    the machine's load falls on both alike."""
    times = ([], [])
    for _ in range(runs):
        for argv, kept in zip((ours, reference), times):
            kept.append(run(argv)[0])
    return statistics.median(times[0]), statistics.median(times[1])


def allow_notifications(directory):
    """A device whose person allowed notifications before: no question lies
    over the screens of the runs measured."""
    os.makedirs(directory)
    with open(os.path.join(directory, "notifications.plist"), "wb") as f:
        plistlib.dump({"authorizationStatus": 2}, f)


class Bench:
    def __init__(self, build, runs):
        self.quillbox = os.path.join(build, "Apps/quillbox/quillbox")
        self.maker = os.path.join(build, "bench/make_notes_device")
        self.runs = runs
        self.scratch = tempfile.mkdtemp(prefix="wholeprogram.")
        self.scripts = {}
        for name, text in {
            "screen": "screen\n",
            "folders": "back\n",
            "search": "tap Search\ntype Lighthouse\nscreen\n",
            "searchbar": "tap Search\nscreen\n",
            "letters": "tap Search\n" + "".join(f"type {c}\n" for c in TYPED_LETTERS) + "screen\n",
            "backup": "tap Settings\ntap Last Backup\ntap Backup now\nwait 600\n",
        }.items():
            path = os.path.join(self.scratch, name + ".qbs")
            with open(path, "w") as f:
                f.write(text)
            self.scripts[name] = path

    def device(self, name, folders, per_folder, kind):
        directory = os.path.join(self.scratch, name)
        # Its person allowed notifications before: no question lies over the
        # screens of the runs measured.
        allow_notifications(directory)
        run([self.quillbox, "--device", directory, "--script", self.scripts["screen"]])
        run([self.maker, directory, str(folders), str(per_folder), kind])
        # A new device opens on the notes of its first folder; one step back
        # to the folder list, which later launches open on, as every task
        # starts there (its Settings button, the folders' counts).
        run([self.quillbox, "--device", directory, "--script", self.scripts["folders"]])
        return directory

    def store(self, device):
        return os.path.join(device, "App/Documents/Notes.sqlite")

    def host(self, device, script):
        return [self.quillbox, "--device", device, "--script", self.scripts[script]]

    def line(self, task, ours, reference, name, extra=""):
        print(f"{task:<16} {ours * 1e3:10.1f} {reference * 1e3:12.1f} {ours / reference:7.2f}  ({name}){extra}", flush=True)

    def launch(self):
        for label, notes in SIZES:
            device = self.device("spread" + label, 100, notes // 100, "short")
            ours, _ = median(self.host(device, "screen"), self.runs)
            ref, _ = median(["sqlite3", self.store(device), FOLDER_LIST_QUERY], self.runs)
            self.line("launch " + label, ours, ref, "sqlite3")

    def folders(self):
        for label, notes in SIZES:
            device = self.device("onefolder" + label, 1, notes, "short")
            ours, peak = median(self.host(device, "screen"), self.runs)
            ref, _ = median(["sqlite3", self.store(device), FOLDER_LIST_QUERY], self.runs)
            self.line("one folder " + label, ours, ref, "sqlite3", f", peak {peak:.0f} MiB")

    def search(self):
        label = f"{SEARCH_NOTES // 1000}k"
        device = self.device("search" + label, 1, SEARCH_NOTES, "search")
        ours, ref = alternating(self.host(device, "search"), ["sqlite3", self.store(device), SEARCH_QUERY], self.runs)
        self.line("search " + label, ours, ref, "sqlite3 LIKE")
        # The search alone: a launch that only taps Search taken off, as
        # typing does; sqlite3 has no launch of its own to take off.
        launch, _ = median(self.host(device, "searchbar"), self.runs)
        self.line("  launch off", ours - launch, ref, "sqlite3 LIKE, whole")

    def typing(self):
        def per_letter(device):
            return (self.host(device, "letters"), self.host(device, "searchbar"))

        devices = [self.device("typing" + kind, 1, 1, "long-" + kind) for kind in ("french-japanese", "english")]
        times = {}
        for _ in range(self.runs):
            for device in devices:
                for argv in per_letter(device):
                    times.setdefault(tuple(argv), []).append(run(argv)[0])
        letters = [(statistics.median(times[tuple(typed)]) - statistics.median(times[tuple(bar)])) / len(TYPED_LETTERS)
                   for typed, bar in map(per_letter, devices)]
        self.line("typing 20 MB", letters[0], letters[1], "per letter, French and Japanese over English")

    def backup(self):
        label = f"{BACKUP_FOLDERS * 2}k"
        device = self.device("backup" + label, BACKUP_FOLDERS, 2000, "rich")
        backups = os.path.join(device, "App/Documents/backups.Notes")

        def clear():
            shutil.rmtree(backups, ignore_errors=True)

        run(self.host(device, "backup"))
        archives = [os.path.join(r, f) for r, _, fs in os.walk(device) for f in fs if f.endswith(".quillbox")]
        if not archives:
            sys.exit("the host program made no backup")
        tree = os.path.join(self.scratch, "tree")
        subprocess.run(["unzip", "-q", "-o", archives[0], "-d", tree], check=True)
        out = os.path.join(self.scratch, "tool.zip")
        ours, peak = median(self.host(device, "backup"), self.runs, before=clear)
        ref, _ = median(["zip", "-qr", out, "."], self.runs, cwd=tree,
                        before=lambda: os.path.exists(out) and os.remove(out))
        self.line("backup " + label, ours, ref, "zip -qr", f", peak {peak:.0f} MiB")

    def restore(self):
        per_note = {}
        for label, notes in RESTORE_SIZES:
            device = self.device("restore" + label, 10, notes // 10, "rich")
            run(self.host(device, "backup"))
            archives = [os.path.join(r, f) for r, _, fs in os.walk(device) for f in fs if f.endswith(".quillbox")]
            if not archives:
                sys.exit("the host program made no backup")
            script = os.path.join(self.scratch, f"restore{label}.qbs")
            # The device's own first note is in the backup too.
            whole = notes + 1
            with open(script, "w") as f:
                f.write(f"open {archives[0]}\nwait 600\ntap Preview\ntap {whole}/{whole}\nadvance 1\nwait 600\n"
                        f"expect Successfully restored {whole} notes\n")
            target = os.path.join(self.scratch, "target")
            tree = os.path.join(self.scratch, "unzipped")

            def fresh():
                shutil.rmtree(target, ignore_errors=True)
                allow_notifications(target)

            def clear():
                shutil.rmtree(tree, ignore_errors=True)

            runs = 1 if notes >= 100000 else self.runs
            ours, peak = median([self.quillbox, "--device", target, "--script", script], runs, before=fresh, cpu=True)
            ref, _ = median(["unzip", "-q", "-o", archives[0], "-d", tree], runs, before=clear, cpu=True)
            clear()
            shutil.rmtree(device, ignore_errors=True)
            per_note[notes] = ours / notes
            self.line("restore " + label, ours, ref, "unzip -q, CPU",
                      f", peak {peak:.0f} MiB, {ours / notes * 1e6:.0f} us/note")
        if len(per_note) > 1:
            small, large = min(per_note), max(per_note)
            print(f"restore CPU per note at {large // 1000}k / at {small // 1000}k: {per_note[large] / per_note[small]:.2f}",
                  flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", nargs="*", default=["launch", "folders", "search", "typing", "backup", "restore"])
    args = parser.parse_args()
    bench = Bench(os.path.abspath(args.build), args.runs)
    print(f"{'task':<16} {'ours (ms)':>10} {'tool (ms)':>12} {'ratio':>7}")
    try:
        for task in args.only:
            getattr(bench, task)()
    finally:
        shutil.rmtree(bench.scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
