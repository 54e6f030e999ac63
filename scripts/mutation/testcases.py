"""The suite's tests as ctest knows them, each run on its own: in a process group of its own that ends
whole when the test ends or runs out of time, whatever it started that stayed in the group included."""
import json
import os
import re
import signal
import subprocess
import tempfile
import threading
import time


class Test:
    def __init__(self, number, data, workdir):
        self.number = number
        self.name = data["name"]
        self.command = data.get("command") or []
        props = {p["name"]: p["value"] for p in data.get("properties", [])}
        self.workdir = props.get("WORKING_DIRECTORY", workdir)
        env = props.get("ENVIRONMENT", [])
        self.environment = dict(e.split("=", 1) for e in ([env] if isinstance(env, str) else env) if "=" in e)
        self.will_fail = bool(props.get("WILL_FAIL"))
        self.timeout = float(props["TIMEOUT"]) if props.get("TIMEOUT") else None
        self.skip_code = props.get("SKIP_RETURN_CODE")
        self.skip_patterns = as_list(props.get("SKIP_REGULAR_EXPRESSION"))
        self.pass_patterns = as_list(props.get("PASS_REGULAR_EXPRESSION"))
        self.fail_patterns = as_list(props.get("FAIL_REGULAR_EXPRESSION"))
        self.disabled = bool(props.get("DISABLED"))


def as_list(value):
    if not value:
        return []
    return [value] if isinstance(value, str) else list(value)


def read_tests(ctest_json, place):
    """The tests of `ctest --show-only=json-v1` run in a build at the place. A test without a working
    directory runs where ctest would run it: the build dir of the CMakeLists.txt that added it."""
    data = json.loads(ctest_json)
    graph = data.get("backtraceGraph", {})
    files, nodes = graph.get("files", []), graph.get("nodes", [])
    tests = []
    for n, t in enumerate(data.get("tests", []), 1):
        workdir = place.build
        if isinstance(t.get("backtrace"), int) and t["backtrace"] < len(nodes):
            added_in = files[nodes[t["backtrace"]]["file"]]
            if not os.path.isabs(added_in):
                added_in = os.path.join(place.tree, added_in)
            folder = os.path.dirname(added_in)
            if folder == place.tree or folder.startswith(place.tree + "/"):
                workdir = os.path.join(place.build, os.path.relpath(folder, place.tree))
            elif folder.startswith(place.build):
                workdir = folder
        tests.append(Test(n, t, os.path.normpath(workdir)))
    return tests


class Outcome:
    PASSED, FAILED, TIMED_OUT, SKIPPED = "passed", "failed", "timed out", "skipped"

    def __init__(self, verdict, seconds, output):
        self.verdict, self.seconds, self.output = verdict, seconds, output

    @property
    def failed(self):
        return self.verdict in (Outcome.FAILED, Outcome.TIMED_OUT)


# Process groups of the tests and builds running now, ended when the run is stopped; once it is, no
# new one starts.
running = set()
stopped = False
_lock = threading.Lock()


class Stopped(Exception):
    pass


def spawn(argv, **kw):
    """Popen in a process group of its own, ended by end_all."""
    with _lock:
        if stopped:
            raise Stopped()
        child = subprocess.Popen(argv, start_new_session=True, **kw)
        running.add(child.pid)
        return child


def finish(child):
    """Ends what is left of child's group and forgets it."""
    end_group(child.pid)
    child.wait()
    with _lock:
        running.discard(child.pid)


def end_group(sid):
    """Kills every process of the session sid leads, whatever process group it went to (ninja gives
    each command one of its own)."""
    try:
        os.killpg(sid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    for _ in range(10):
        left = [pid for pid in session_members(sid) if pid != sid]
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass


def session_members(sid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the name: state, parent, group, session.
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append(int(entry))
    return found


def end_all():
    global stopped
    with _lock:
        stopped = True
        for pgid in list(running):
            end_group(pgid)


def run_command(argv, **kw):
    """subprocess.run for a build step: (return code, its output, its errors), ended with the run."""
    child = spawn(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, **kw)
    try:
        output, errors = child.communicate()
    finally:
        finish(child)
    return child.returncode, output.decode("utf-8", "replace"), errors.decode("utf-8", "replace")


def run(test, timeout, wrap, extra_env=None, scratch=None):
    """Runs one test within timeout seconds, its command made by wrap(argv, working directory); its
    Outcome as ctest would judge it. Its output goes to a file (in scratch): a child it leaves behind
    holding the output open holds up nothing."""
    env = dict(os.environ)
    env.update(test.environment)
    env.update(extra_env or {})
    if test.timeout:
        timeout = min(timeout, test.timeout)
    start = time.monotonic()
    with tempfile.TemporaryFile(dir=scratch) as out:
        child = spawn(wrap(test.command, test.workdir), cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                      stdout=out, stderr=subprocess.STDOUT)
        timed_out = False
        try:
            child.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
        finally:
            # What the test started and left behind in its group ends with it.
            finish(child)
        seconds = time.monotonic() - start
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    if timed_out:
        return Outcome(Outcome.TIMED_OUT, seconds, text)
    if test.skip_code is not None and child.returncode == int(test.skip_code):
        return Outcome(Outcome.SKIPPED, seconds, text)
    if any(re.search(p, text) for p in test.skip_patterns):
        return Outcome(Outcome.SKIPPED, seconds, text)
    if test.pass_patterns:
        ok = any(re.search(p, text) for p in test.pass_patterns)
    else:
        ok = child.returncode == 0
    if any(re.search(p, text) for p in test.fail_patterns):
        ok = False
    if test.will_fail:
        ok = not ok
    return Outcome(Outcome.PASSED if ok else Outcome.FAILED, seconds, text)
