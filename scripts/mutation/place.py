"""Every build of a run is configured at one path, the place: <work>/at/tree (the sources) and
<work>/at/build. Each build dir keeps its own files elsewhere and is mounted at the place, in a mount
namespace of its own, for every command run in it. So the paths compiled into programs and tests (the
source and build dirs, a child program's path) are the same in every build: the compiler cache serves
each build from the others, a build dir copied whole is a working build, and a fault planted in one
build's copy of the sources is seen by that build's programs only. The source tree is never written."""
import os
import shutil
import subprocess


class Place:
    def __init__(self, work):
        self.work = work
        self.at = os.path.join(work, "at")
        self.tree = os.path.join(self.at, "tree")
        self.build = os.path.join(self.at, "build")
        os.makedirs(self.tree, exist_ok=True)
        os.makedirs(self.build, exist_ok=True)
        self._unshare = ["unshare", "--mount"] if os.geteuid() == 0 else \
            ["unshare", "--mount", "--map-current-user"]

    def command(self, tree, build, argv, cwd=None):
        """argv run with tree and build mounted at the place, in cwd (a path at the place; the build by
        default); the mounts end with it."""
        script = 'mount --bind "$1" "$3" && mount --bind "$2" "$4" && cd "$5" && shift 5 && exec "$@"'
        return self._unshare + ["sh", "-c", script, "sh", tree, build, self.tree, self.build,
                                cwd or self.build] + list(argv)

    def works(self):
        probe = subprocess.run(self.command(self.work, self.work, ["true"]), capture_output=True, text=True)
        return probe.returncode == 0, probe.stderr.strip()


def sync_tree(files, source_root, target_root, keep_times=False):
    """Makes target_root hold exactly files (paths relative to source_root) with their contents. Files
    whose bytes did not change are left untouched, so a build there rebuilds only what changed. With
    keep_times every file takes its source's modification time too."""
    wanted = set(files)
    for path in files:
        source, target = os.path.join(source_root, path), os.path.join(target_root, path)
        if os.path.islink(source):
            if os.path.islink(target) and os.readlink(target) == os.readlink(source):
                continue
            if os.path.lexists(target):
                os.remove(target)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.symlink(os.readlink(source), target)
            continue
        if not os.path.isfile(source):
            continue
        with open(source, "rb") as f:
            data = f.read()
        if os.path.isfile(target) and not os.path.islink(target):
            with open(target, "rb") as f:
                if f.read() == data:
                    if (os.stat(target).st_mode & 0o777) != (os.stat(source).st_mode & 0o777):
                        os.chmod(target, os.stat(source).st_mode & 0o777)
                    if keep_times and os.stat(target).st_mtime_ns != os.stat(source).st_mtime_ns:
                        os.utime(target, ns=(os.stat(source).st_atime_ns, os.stat(source).st_mtime_ns))
                    continue
        if os.path.lexists(target):
            os.remove(target)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        os.chmod(target, os.stat(source).st_mode & 0o777)
        if keep_times:
            os.utime(target, ns=(os.stat(source).st_atime_ns, os.stat(source).st_mtime_ns))
    for folder, dirs, names in os.walk(target_root, topdown=False):
        for name in names:
            full = os.path.join(folder, name)
            if os.path.relpath(full, target_root) not in wanted:
                os.remove(full)
        for name in dirs:
            full = os.path.join(folder, name)
            if os.path.islink(full):
                if os.path.relpath(full, target_root) not in wanted:
                    os.remove(full)
            elif not os.listdir(full):
                os.rmdir(full)


def tree_files(root):
    """The working tree's files as git sees them: tracked ones and new ones not ignored."""
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=root,
                         capture_output=True, check=True).stdout
    names = {p.decode("utf-8", "surrogateescape") for p in out.split(b"\0") if p}
    return sorted(p for p in names if not p.startswith("build-mutants/"))


def mirror_build(source, target):
    """Makes the build dir target a copy of source, times kept (so that ninja finds it up to date), copying
    only the files that differ in size or time: a job's build left from an earlier run is brought back
    to the clean build cheaply. A file is replaced by a new one, never written in place."""
    for folder, dirs, names in os.walk(source):
        rel = os.path.relpath(folder, source)
        into = os.path.normpath(os.path.join(target, rel))
        os.makedirs(into, exist_ok=True)
        for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            src, dst = os.path.join(folder, name), os.path.join(into, name)
            if os.path.islink(src):
                if not (os.path.islink(dst) and os.readlink(dst) == os.readlink(src)):
                    if os.path.lexists(dst):
                        remove(dst)
                    os.symlink(os.readlink(src), dst)
                continue
            st = os.stat(src)
            if os.path.lexists(dst) and not os.path.islink(dst) and os.path.isfile(dst):
                dt = os.stat(dst)
                if dt.st_size == st.st_size and dt.st_mtime_ns == st.st_mtime_ns:
                    continue
            if os.path.lexists(dst):
                remove(dst)
            partial = dst + ".mirroring"
            shutil.copy2(src, partial)
            os.replace(partial, dst)
    for folder, dirs, names in os.walk(target, topdown=False):
        rel = os.path.relpath(folder, target)
        there = os.path.normpath(os.path.join(source, rel))
        for name in names + dirs:
            full = os.path.join(folder, name)
            if not os.path.lexists(os.path.join(there, name)):
                remove(full)


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.remove(path)
