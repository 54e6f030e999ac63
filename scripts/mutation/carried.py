"""The coverage run of an earlier commit's tree carried over to the tree of now, so that a run on a tree a
few commits on need not run the whole suite again with coverage counts (hours): each test keeps what it
ran then, its lines moved to where they stand now; the tests new since, and those whose source changed,
run again.

What is carried over can only leave a test out of a fault's tests (a line it runs only now), never put
one in that does not run it now but for a line moved: a fault tried on too few tests is reported as not
caught, never as caught."""
import os
import re
import subprocess

from . import kept as keeping

HUNK = re.compile(r"^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TEST_MACRO = re.compile(r"\b(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)")


def git(root, *argv):
    return subprocess.run(["git", *argv], cwd=root, capture_output=True, check=True).stdout


def key_of_commit(root, commit, base, tests, paths=None):
    """The key a run on the commit's tree, checked out whole with nothing else in it, was kept under
    (kept.key_of over the commit's files)."""
    entries = []
    for entry in git(root, "ls-tree", "-r", "-z", commit).split(b"\0"):
        if not entry:
            continue
        info, name = entry.split(b"\t", 1)
        mode, kind, blob = info.split()
        if kind != b"blob" or name.startswith(b"build-mutants/"):
            continue
        entries.append((name.decode("utf-8", "surrogateescape"), mode, blob.decode()))
    blobs = {}
    if entries:
        batch = subprocess.run(["git", "cat-file", "--batch"], cwd=root, check=True, capture_output=True,
                               input="".join(b + "\n" for _, _, b in entries).encode()).stdout
        at = 0
        while at < len(batch):
            head_end = batch.index(b"\n", at)
            blob, _, size = batch[at:head_end].split()
            start = head_end + 1
            blobs[blob.decode()] = batch[start:start + int(size)]
            at = start + int(size) + 1
    return keeping.digest_of(((name, blobs[blob] if mode == b"120000" else None,
                               None if mode == b"120000" else blobs[blob]) for name, mode, blob in entries),
                             base, tests, paths)


def line_moves(root, commit, paths):
    """{path: {old line: new line}} for the lines of paths the working tree keeps unchanged since the
    commit; a path missing from the result is unchanged, and a line changed or removed maps to nothing."""
    moves = {}
    for path in paths:
        diff = git(root, "diff", "-U0", "--no-ext-diff", "--no-renames", commit, "--", path).decode(
            "utf-8", "surrogateescape")
        if not diff:
            continue
        hunks = []
        for text in diff.splitlines():
            m = HUNK.match(text)
            if m:
                old, old_count = int(m.group(1)), int(m.group(2) or 1)
                new_count = int(m.group(4) or 1)
                # A count of 0 names the line before the hunk: nothing of the old file is removed.
                first = old + 1 if old_count == 0 else old
                hunks.append((first, old_count, new_count))
        moves[path] = hunks
    return moves


def moved(moves, path, line):
    """Where an old line of path stands now, or None when it was changed or removed."""
    hunks = moves.get(path)
    if hunks is None:
        return line
    shift = 0
    for first, old_count, new_count in hunks:
        if line < first:
            break
        if line < first + old_count:
            return None
        shift += new_count - old_count
    return line + shift


def is_test_source(name):
    return name.endswith((".cc", ".cpp", ".h")) and bool(
        re.search(r"(^|/)(tests?|testing)/", name) or re.search(r"_tests?\.(cc|cpp)$", name))


def read_source(root, name):
    try:
        with open(f"{root}/{name}", errors="surrogateescape") as f:
            return f.read()
    except OSError:
        return None


def including(root, support):
    """The test sources that include any of the support files, directly or through one another."""
    sources = [n.decode("utf-8", "surrogateescape")
               for n in git(root, "ls-files", "-z", "--cached", "--others", "--exclude-standard").split(b"\0") if n]
    includes = {}
    for name in sources:
        if is_test_source(name):
            text = read_source(root, name) or ""
            # Named from the root, as this tree does, or from the including file's folder.
            includes[name] = {path for inc in INCLUDE.findall(text)
                              for path in (inc, os.path.normpath(os.path.join(os.path.dirname(name), inc)))}
    reached, grew = set(support), True
    while grew:
        more = {n for n, inc in includes.items() if n not in reached and inc & reached}
        reached |= more
        grew = bool(more)
    return reached - set(support)


def changed_tests(root, commit):
    """{case: set(suites)} of the gtest tests whose lines (from their macro to the next test's) hold a
    line changed since the commit, or that are new since. A helper above the first test that changed
    makes the file's every test count as changed; so does a change to a test-support file (one of the
    tests' folders holding no test, as a harness header) that the file includes."""
    names = [n.decode("utf-8", "surrogateescape")
             for n in git(root, "diff", "--name-only", "-z", "--no-renames", commit).split(b"\0") if n]
    new = {n.decode("utf-8", "surrogateescape")
           for n in git(root, "ls-files", "-z", "--others", "--exclude-standard").split(b"\0") if n}
    found, support, whole = {}, set(), set()
    for name in sorted(set(names) | new):
        if is_test_source(name) and not TEST_MACRO.search(read_source(root, name) or ""):
            support.add(name)
    if support:
        whole = including(root, support)
    for name in sorted(set(names) | new | whole):
        if not is_test_source(name):
            continue
        text = read_source(root, name)
        if text is None:
            continue
        tests = [(text.count("\n", 0, m.start()) + 1, m.group(1), m.group(2)) for m in TEST_MACRO.finditer(text)]
        if name in new or name in whole:
            changed = None
        else:
            changed = []
            diff = git(root, "diff", "-U0", "--no-ext-diff", commit, "--", name).decode("utf-8", "surrogateescape")
            for line in diff.splitlines():
                m = HUNK.match(line)
                if m:
                    start, count = int(m.group(3)), int(m.group(4) or 1)
                    # A hunk that only removes lines names the line before the gap.
                    changed.append((start, max(count, 1)))
        if changed and tests and any(start < tests[0][0] for start, _ in changed):
            changed = None
        for i, (line, suite, case) in enumerate(tests):
            end = tests[i + 1][0] if i + 1 < len(tests) else float("inf")
            if changed is None or any(start < end and start + count > line for start, count in changed):
                found.setdefault(case, set()).add(suite)
    return found


def is_among(name, tests):
    """Whether a ctest name is one of the gtest (suite, case) pairs, as gtest_discover_tests writes
    them ("Suite.Case", "Prefix/Suite.Case/3", "Suite/0.Case")."""
    words = set(re.findall(r"\w+", name))
    return any(suite in words for suite in tests.get(name.rsplit(".", 1)[-1].split("/")[0], ()))


def carried_records(root, commit, folder_key, work, paths):
    """{test name: entry} of the coverage kept for the commit's tree, lines moved to where they stand
    now, the tests whose source changed since left out, and so are the tests that ran a line of a file
    that has a line added or changed since: what they run of it now is not known (a line changed then
    would be dropped, and the test never tried on the fault there). None at all when a source of the
    change is one the kept run did not count."""
    old = keeping.Kept(work, folder_key)
    entries = list(keeping._entries(old.coverage_path))
    # A source of the change that no kept test ran a line of, nor holds code of, was no part of what
    # that run counted: which tests run it is not known, so every test runs again.
    known = {path for entry in entries for path in entry.get("files", [])} | \
            {path for entry in entries for path, _ in entry.get("code", [])}
    if any(path.endswith((".cc", ".cpp")) and path not in known for path in paths):
        return {}
    moves = line_moves(root, commit, paths)
    again = changed_tests(root, commit)
    grown = {path for path, hunks in moves.items() if any(new_count for _, _, new_count in hunks)}
    carried = {}
    for entry in entries:
        name = entry.get("test")
        if not name or is_among(name, again) or grown & set(entry.get("files", [])):
            continue
        for field in ("lines", "code"):
            kept_lines = []
            for path, line in entry[field]:
                now = moved(moves, path, line)
                if now is not None:
                    kept_lines.append([path, now])
            entry[field] = kept_lines
        carried[name] = entry
    return carried

