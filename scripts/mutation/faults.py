"""Which lines a change added, and the simple faults each of those lines can hold.

A fault is one line replaced by another: the planner never needs to parse C++, and a fault that does
not compile is only counted apart."""
import os
import re
import subprocess

SOURCE_SUFFIXES = (".cc", ".cpp", ".h", ".hpp")
# Test code, test support, benchmarks and fuzz targets are what catches faults, not where they go.
SKIPPED_PARTS = ("/tests/", "/test/", "/testing/", "/bench/", "/fuzz/")


WORK = "build-mutants/"  # the tool's own builds and copies


def is_planted_in(path):
    return path.endswith(SOURCE_SUFFIXES) and not path.startswith(WORK) and \
        not any(p in "/" + path for p in SKIPPED_PARTS)


def changed_lines(root, base):
    """{path: set(line numbers)} of the lines added since base (commits and the working tree alike), in
    the working tree's numbering; an untracked source is changed whole."""
    out = subprocess.run(["git", "diff", "-U0", "--no-color", "--no-ext-diff", "--no-renames", base, "--"], cwd=root,
                         capture_output=True, text=True, errors="surrogateescape", check=True).stdout
    lines, path = {}, None
    for text in out.splitlines():
        if text.startswith("+++ "):
            name = text[4:]
            path = name[2:] if name.startswith("b/") else None
            if path and not is_planted_in(path):
                path = None
        elif text.startswith("@@") and path:
            m = re.search(r"\+(\d+)(?:,(\d+))?", text)
            start, count = int(m.group(1)), int(m.group(2) or 1)
            lines.setdefault(path, set()).update(range(start, start + count))
    untracked = subprocess.run(["git", "ls-files", "-z", "--others", "--exclude-standard"], cwd=root,
                               capture_output=True, text=True, check=True).stdout
    for path in untracked.split("\0"):
        if path and is_planted_in(path):
            with open(os.path.join(root, path), encoding="utf-8", errors="surrogateescape") as f:
                lines[path] = set(range(1, len(f.read().splitlines()) + 1))
    return lines


# ---------- reading one line of C++ ----------

def code_mask(line):
    """True for each character that is code: not inside a string or character literal or a comment."""
    mask, i, quote = [True] * len(line), 0, None
    while i < len(line):
        c = line[i]
        if quote:
            mask[i] = False
            if c == "\\":
                if i + 1 < len(line):
                    mask[i + 1] = False
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in "\"'":
            # A digit separator (1'000) is no quote.
            if c == "'" and i > 0 and line[i - 1].isalnum() and i + 1 < len(line) and line[i + 1].isalnum():
                i += 1
                continue
            quote, mask[i] = c, False
        elif line.startswith("//", i) or line.startswith("/*", i):
            for j in range(i, len(line)):
                mask[j] = False
            break
        i += 1
    return mask


def code_only(line):
    """The line with every string, character literal and comment blanked out (same length)."""
    mask = code_mask(line)
    return "".join(c if mask[i] else " " for i, c in enumerate(line))


def closing(code, open_at):
    """Where the bracket opened at open_at closes in code (already blanked), or None."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    depth = 0
    for i in range(open_at, len(code)):
        if code[i] in pairs:
            depth += 1
        elif code[i] in ")]}":
            depth -= 1
            if depth == 0:
                return i
    return None


def top_level_splits(code, start, end, separators):
    """The places in code[start:end] (blanked) where one of separators stands outside any bracket:
    [(at, separator)]."""
    found, depth, i = [], 0, start
    while i < end:
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0:
            for sep in separators:
                if code.startswith(sep, i):
                    found.append((i, sep))
                    i += len(sep) - 1
                    break
        i += 1
    return found


def balanced(code):
    depth = 0
    for c in code:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0:
                return False
    return depth == 0


# ---------- the kinds of fault ----------

SWAPS = [(" == ", " != "), (" != ", " == "), (" <= ", " < "), (" < ", " <= "), (" >= ", " > "), (" > ", " >= "),
         (" && ", " || "), (" || ", " && ")]
RELATIONS = (" < ", " <= ", " > ", " >= ")
INTEGER = re.compile(r"(?<![\w.'])(\d+)([uUlL]*)(?![\w.'])")
CONDITION = re.compile(r"\b(if|while)\s*\(")
# Statements whose removal is a fault: a call, an assignment, a step, a break or continue. A declaration
# (two words before its '=') is not one: removing it does not compile.
LVALUE = r"[*&]*(?:::)?[A-Za-z_][\w:]*(?:(?:\.|->)[A-Za-z_]\w*|\[[^\]]*\]|\(\))*"
CALL = re.compile(r"^\s*(?:::)?[A-Za-z_][\w:]*(?:<[\w:, *&]*>)?(?:(?:\.|->)[A-Za-z_]\w*(?:<[\w:, *&]*>)?)*\s*\(")
ASSIGNMENT = re.compile(r"^\s*" + LVALUE + r"\s*(?:=|\+=|-=|\*=|/=|%=|&=|\|=|\^=|<<=|>>=)(?!=)")
STEP = re.compile(r"^\s*(?:(?:\+\+|--)\s*" + LVALUE + r"|" + LVALUE + r"\s*(?:\+\+|--))\s*;\s*$")
JUMP = re.compile(r"^\s*(?:break|continue)\s*;\s*$")
NOT_CALLS = {"return", "if", "while", "for", "switch", "sizeof", "static_assert", "delete", "throw", "case",
             "do", "else", "co_return", "co_await", "co_yield", "using", "typedef", "goto", "default", "new",
             "alignof", "decltype", "noexcept", "requires", "template", "typename", "const", "constexpr",
             "static", "auto", "operator"}
LIMITS = re.compile(r"\bstd::(min|max|clamp)\s*(?:<[^<>()]*>)?\s*\(")
INLINE_RETURN = re.compile(r"^(\s*)if\s*\(.*\)\s*return\b[^;]*;\s*$")
# A line ends a statement or opens a block when it ends so; the next line then starts a statement.
STATEMENT_ENDS = (";", "{", "}", ":")


def previous_ends_statement(previous):
    code = code_only(previous).rstrip()
    if not code:
        return True
    if code.endswith(STATEMENT_ENDS) or code.endswith("else"):
        return True
    # The body of an if, for or while without braces.
    lead = re.match(r"^\s*(?:\}\s*)?(?:else\s+)?(if|for|while)\s*\(", code)
    return bool(lead) and closing(code, code.index("(", lead.start(1))) == len(code) - 1


def removed_statement(line, code, previous):
    """The line with its one statement removed, or None when it is not one whole statement."""
    stripped = code.strip()
    if not stripped.endswith(";") or not balanced(code) or stripped == ";":
        return None
    if not previous_ends_statement(previous):
        return None
    first = re.match(r"^\s*(?:::)?([A-Za-z_]\w*)", code)
    if first and first.group(1) in NOT_CALLS:
        return None
    # A lambda or a block opened on the line is more than one statement.
    if "{" in stripped:
        return None
    is_call = CALL.match(code) and closing(code, code.index("(", CALL.match(code).end() - 1)) is not None \
        and not re.search(r"[^=!<>]=[^=]", code[:code.index("(")])
    if is_call:
        # A call whose result is passed on (f(x).g(), f(x) + 1) is kept whole only when nothing follows it
        # but more calls on its result.
        rest = code[CALL.match(code).end() - 1:].rstrip()
        if not re.fullmatch(r"(\((?:[^;]*)\)(?:(?:\.|->)[A-Za-z_]\w*\s*)?)+;", rest.replace(" ", "")) and \
                not rest.endswith(");"):
            is_call = False
    if not (is_call or ASSIGNMENT.match(code) or STEP.match(code) or JUMP.match(code)):
        return None
    indent = line[:len(line) - len(line.lstrip())]
    return indent + ";" + ("\n" if line.endswith("\n") else "")


def is_braceless_header(previous):
    """True when previous is an if, for or while whose body is the next statement."""
    code = code_only(previous).rstrip()
    lead = re.match(r"^\s*(?:\}\s*)?(?:else\s+)?(if|for|while)\s*\(", code)
    return bool(lead) and closing(code, code.index("(", lead.start(1))) == len(code) - 1


def call_never_run(line, code, previous):
    """A call that goes on past its line, or that is given a lambda, made never to run: the line is
    one statement's start, so "if (false) " before it keeps the statement whole, whatever lines follow.
    None for any other line. After an if without braces the statement is left alone: an else below
    would then bind to the new if."""
    m = CALL.match(code)
    if not m or not previous_ends_statement(previous) or is_braceless_header(previous):
        return None
    first = re.match(r"^\s*(?:::)?([A-Za-z_]\w*)", code)
    if first.group(1) in NOT_CALLS:
        return None
    paren = m.end() - 1
    if re.search(r"[^=!<>]=[^=]", code[:paren]):
        return None
    close = closing(code, paren)
    if close is not None and not ("{" in code[paren:close] and code[close + 1:].strip() == ";"):
        return None
    if close is None and code.rstrip().endswith(";"):
        return None
    indent = line[:len(line) - len(line.lstrip())]
    return indent + "if (false) " + line.lstrip()


FLAG = r"(?:0[xX][0-9a-fA-F]+|\d+[uUlL]*|[A-Za-z_][\w:]*(?:(?:\.|->)[A-Za-z_]\w*)*(?:\(\))?)"
BIT_OR = r"\s*(?<!\|)\|(?![|=])\s*"
MASK = re.compile(FLAG + r"(?:" + BIT_OR + FLAG + r")+")


def masks(code):
    """[(start, end, [(flag start, flag end)])] of each mask written whole as flags joined by |: an
    argument, a value assigned or returned, not a part of a larger sum."""
    found = []
    for m in MASK.finditer(code):
        before, after = code[:m.start()].rstrip(), code[m.end():].lstrip()
        if m.start() and (code[m.start() - 1].isalnum() or code[m.start() - 1] in "_:.>"):
            continue
        if before and not (before.endswith(("(", ",", "=", "{")) or re.search(r"\breturn$", before)):
            continue
        if after and after[0] not in "),;}":
            continue
        flags = [(f.start() + m.start(), f.end() + m.start()) for f in re.finditer(FLAG, m.group(0))]
        found.append((m.start(), m.end(), flags))
    return found


CATCH = re.compile(r"\bcatch\s*\(")


def condition_span(code):
    """[(keyword, open, close)] of each if or while condition wholly on the line (blanked code)."""
    spans = []
    for m in CONDITION.finditer(code):
        if re.match(r"if\s+constexpr", code[m.start():]):
            continue
        open_at = m.end() - 1
        close = closing(code, open_at)
        if close is None:
            continue
        if top_level_splits(code, open_at + 1, close, (";",)):  # an initialiser: if (auto x = f(); x)
            continue
        spans.append((m.group(1), open_at, close))
    return spans


def ordinal(n):
    return f"{n}{'st' if n % 10 == 1 and n % 100 != 11 else 'nd' if n % 10 == 2 and n % 100 != 12 else 'rd' if n % 10 == 3 and n % 100 != 13 else 'th'}"


def faults_of(line, previous=""):
    """[(description, new line)] for one line of code, each new line different from the others."""
    stripped = line.strip()
    if not stripped or stripped.startswith(("#", "//", "/*", "*")) or stripped.endswith("\\"):
        return []
    code = code_only(line)
    found = []

    def add(description, new):
        if new == line or any(new == other for _, other in found):
            return
        # The same change at two places of one line: "3 -> 4", then "3 -> 4 (2nd)".
        alike = sum(1 for d, _ in found if d == description or d.startswith(description + " ("))
        if alike:
            description += f" ({ordinal(alike + 1)})"
        found.append((description, new))

    for old, new in SWAPS:
        start = 0
        while (at := code.find(old, start)) >= 0:
            start = at + 1
            add(f"'{old.strip()}' -> '{new.strip()}'", line[:at] + new + line[at + len(old):])
    # Inside a template's angle brackets, an enum's values or a static assertion the constant is a type's or
    # a layout's: moving it is a fault the compiler or the layout shows, not a test.
    if not re.match(r"^\s*(enum|static_assert|template)\b", code):
        for m in INTEGER.finditer(code):
            octal = len(m.group(1)) > 1 and m.group(1).startswith("0")
            number = int(m.group(1), 8 if octal else 10)
            moves = [number + 1]
            if number >= 2:
                moves.append(number * 2)  # a bound moved far, past a test that sits only next to it
            if number >= 1:
                moves.append(0)
            for moved in moves:
                written = ("0" + format(moved, "o")) if octal and moved else str(moved)
                add(f"{m.group(1)} -> {written}", line[:m.start(1)] + written + line[m.end(1):])
    for keyword, open_at, close in condition_span(code):
        condition = line[open_at + 1:close]
        add(f"{keyword} condition negated", line[:open_at + 1] + "!(" + condition + ")" + line[close:])
        clauses = top_level_splits(code, open_at + 1, close, ("&&", "||"))
        if clauses:
            # Each clause dropped with the operator that joins it to the rest.
            edges = [open_at + 1] + [at for at, _ in clauses] + [close]
            for k in range(len(clauses) + 1):
                if k == 0:
                    cut_from, cut_to = edges[0], clauses[0][0] + len(clauses[0][1])
                else:
                    cut_from, cut_to = clauses[k - 1][0], edges[k + 1]
                dropped = line[edges[k] + (0 if k == 0 else len(clauses[k - 1][1])):edges[k + 1]].strip()
                kept = (line[open_at + 1:cut_from] + line[cut_to:close]).strip()
                add(f"clause '{dropped}' dropped", line[:open_at + 1] + kept + line[close:])
        elif keyword == "if" and any(r in code[open_at:close] for r in RELATIONS) and not INLINE_RETURN.match(code):
            add("bound check removed", line[:open_at + 1] + "false" + line[close:])
    for m in LIMITS.finditer(code):
        open_at = m.end() - 1
        close = closing(code, open_at)
        if close is None:
            continue
        arguments = top_level_splits(code, open_at + 1, close, (",",))
        if not arguments:
            continue
        first = line[open_at + 1:arguments[0][0]].strip()
        add(f"std::{m.group(1)} bound removed", line[:m.start()] + "(" + first + ")" + line[close + 1:])
    for start, end, flags in masks(code):
        for k, (f_start, f_end) in enumerate(flags):
            # The flag goes with the | that joins it to the rest.
            cut_from, cut_to = (start, flags[1][0]) if k == 0 else (flags[k - 1][1], f_end)
            add(f"flag '{line[f_start:f_end]}' dropped", line[:cut_from] + line[cut_to:])
    removed = removed_statement(line, code, previous) or call_never_run(line, code, previous)
    if removed:
        add("statement removed", removed)
    for m in CATCH.finditer(code):
        close = closing(code, m.end() - 1)
        body = code.find("{", close) if close is not None else -1
        if body >= 0 and not code[close + 1:body].strip():
            # What was caught goes on to the caller, as though the clause were not there.
            add("catch removed", line[:body + 1] + " throw;" + line[body + 1:])
    is_return = re.match(r"^(\s*)return\b[^;]*;\s*$", code)
    if is_return and re.match(r"^\s*(\}\s*)?(if|else)\b", previous) and not code_only(previous).rstrip().endswith(";"):
        add("early return removed", is_return.group(1) + ";\n")
    inline_return = INLINE_RETURN.match(code)
    if inline_return:
        add("early return removed", inline_return.group(1) + ";\n")
    return found


def plan(root, base, only_paths=None, source_root=None):
    """Every fault of the change since base: [{path, line, what, old, new}] in file and line order. The
    lines are read from source_root (a copy of the working tree), root's own by default."""
    faults = []
    for path, numbers in sorted(changed_lines(root, base).items()):
        full = os.path.join(source_root or root, path)
        if not os.path.isfile(full) or (only_paths and not re.search(only_paths, path)):
            continue
        with open(full, encoding="utf-8", errors="surrogateescape") as f:
            text = f.readlines()
        in_block_comment = False
        previous = ""
        for n, line in enumerate(text, 1):
            if in_block_comment:
                in_block_comment = "*/" not in line
                continue
            if line.lstrip().startswith("/*") and "*/" not in line:
                in_block_comment = True
                continue
            if n in numbers:
                for description, new in faults_of(line, previous):
                    faults.append({"path": path, "line": n, "what": description, "old": line, "new": new})
            if code_only(line).strip():
                previous = line
    return faults
