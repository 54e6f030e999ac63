"""Faults a reader has marked as changing nothing a test could see, kept in the repository beside the
tool. An entry names the file, the line's text (without its indentation) and the change as the tool
writes it, so it holds however far the line moves; entries are separated by blank lines:

    file: Platform/UIKit/TextDrawing.cc
    line: constexpr size_t kLayoutChunk = 4096;
    change: 4096 -> 8192
    why: the stretch's length bounds only the time one pass takes,
      not what it lays out (a reason goes on over indented lines)
"""
import os

FIELDS = ("file", "line", "change", "why")


def key_of(fault):
    return (fault["path"], fault["old"].strip(), fault["what"])


def read(path):
    """{(file, line, change): why}; a malformed entry is an error that names its line."""
    marks = {}
    if not os.path.isfile(path):
        return marks
    entry, first = {}, 0

    def close(number):
        if not entry:
            return
        missing = [f for f in FIELDS if f not in entry]
        if missing:
            raise ValueError(f"{path}:{first}: the entry has no {', '.join(missing)}")
        marks[(entry["file"], entry["line"], entry["change"])] = entry["why"]
        entry.clear()

    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            stripped = text.strip()
            if stripped.startswith("#"):
                continue
            if not stripped:
                close(number)
                continue
            if text[0].isspace() and "why" in entry:
                entry["why"] += " " + stripped  # a reason goes on over indented lines
                continue
            name, sep, value = stripped.partition(":")
            if not sep or name not in FIELDS:
                raise ValueError(f"{path}:{number}: expected one of {', '.join(f + ':' for f in FIELDS)}")
            if not entry:
                first = number
            entry[name] = value.strip()
        close(None)
    return marks
