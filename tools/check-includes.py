#!/usr/bin/env python3
"""The includes of vorla-host's tree, checked:

- every project header a file includes declares something the file uses
  (a function, record, enumerator, constant, type or macro by its name);
- the system layer (system/) includes only its own headers and the leaves
  below everything (failure.h, secrets.h, the loader's loader.h);
- no two units include each other, however far round (a unit is a header
  with the files that define it: files.h with files.cpp, system/files.h
  with system/files_posix.cpp, system/files_windows.cpp and
  system/paths.cpp).

    tools/check-includes.py [ROOT]   # ROOT: the checkout, by default this one's

Each finding is a line "FILE: ..."; the status is 1 where there is one.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
TREE = os.path.join(ROOT, "vorla-host")
# Headers found by these names outside the tree (its include path).
ELSEWHERE = {"loader.h": os.path.join(ROOT, "loader", "loader.h")}
SYSTEM_MAY_INCLUDE = {"failure.h", "secrets.h", "loader.h"}
# The files that define a header's declarations, where their names differ.
DEFINED_IN = {"system/files.h": ["system/files_posix.cpp", "system/files_windows.cpp", "system/paths.cpp"],
              "system/streams.h": ["system/console_posix.cpp", "system/console_windows.cpp"],
              "system/terminal.h": ["system/console_posix.cpp", "system/console_windows.cpp"],
              "system/stop.h": ["system/stop.cpp", "system/files_posix.cpp", "system/files_windows.cpp"]}


def text_of(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def code_of(text):
    """The text without comments and string or character literals."""
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r'R"\((?:.|\n)*?\)"', '""', text)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(?:\\.|[^'\\\n])*'", "''", text)


def declared_in(header_text):
    """The names a header declares at its top level."""
    code = code_of(header_text)
    names = set(re.findall(r"^\s*#\s*define\s+(\w+)", code, re.M))
    names |= set(re.findall(r"\b(?:struct|enum|class|union)\s+(\w+)\s*[{:;]", code))
    names |= set(re.findall(r"\busing\s+(\w+)\s*=", code))
    names |= set(re.findall(r"\btypedef\b[^;]*?\b(\w+)\s*;", code))
    names |= set(re.findall(r"\btypedef\b[^;]*?\(\s*\w*\s*\*\s*(\w+)\s*\)", code))
    # Functions and constants: a name before "(" , "=" or "[" at the start of
    # a declaration, at the top level (not inside braces).
    depth = 0
    statement = ""
    for c in re.sub(r"^\s*#[^\n]*", "", code, flags=re.M):
        if c == "{":
            if depth == 0:
                m = re.search(r"(\w+)\s*\([^()]*(?:\([^()]*\)[^()]*)*\)\s*(?:const\s*)?(?:noexcept\s*)?$", statement)
                if m and not re.search(r"\b(struct|enum|class|union|namespace)\b", statement):
                    names.add(m.group(1))
                statement = ""
            depth += 1
            continue
        if c == "}":
            depth -= 1
            continue
        if depth == 0:
            if c == ";":
                m = re.search(r"(\w+)\s*(?:\(|=|\[|$)", statement.strip())
                if m:
                    names.add(m.group(1))
                statement = ""
            else:
                statement += c
    # Enumerators.
    for body in re.findall(r"\benum\b[^{;]*\{([^}]*)\}", code):
        names |= set(re.findall(r"(?:^|,)\s*(\w+)", body))
    return names - {"const", "inline", "static", "extern", "constexpr", "operator", "return", "if", "for",
                    "while", "switch", "sizeof", "static_assert"}


def unit_of(rel):
    """A file's unit: its header's name, the system's files joined."""
    base = re.sub(r"\.(cpp|h|c)$", "", rel)
    base = re.sub(r"_(posix|windows)$", "", base)
    for header, sources in DEFINED_IN.items():
        if rel in sources:
            return header[:-2]
    return base


files = []
for top, _, names in os.walk(TREE):
    if os.sep + "tests" in top[len(TREE):] or os.sep + "completion" in top[len(TREE):]:
        continue
    for name in names:
        if name.endswith((".cpp", ".h")):
            files.append(os.path.relpath(os.path.join(top, name), TREE).replace(os.sep, "/"))

tree_files = set(files)
findings = []
declared = {}
edges = {}
for rel in sorted(files):
    text = text_of(os.path.join(TREE, rel))
    used = set(re.findall(r"\b\w+\b", code_of(re.sub(r"#\s*include[^\n]*", "", text))))
    for inc in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
        path = os.path.join(TREE, inc) if os.path.exists(os.path.join(TREE, inc)) else ELSEWHERE.get(inc)
        if path is None:
            continue
        if rel.startswith("system/") and not inc.startswith("system/") and inc not in SYSTEM_MAY_INCLUDE:
            findings.append("%s: the system layer includes %s, from above it" % (rel, inc))
        if inc not in declared:
            declared[inc] = declared_in(text_of(path))
        own_header = re.sub(r"\.(cpp|c)$", ".h", re.sub(r"_(posix|windows)\.cpp$", ".h", rel))
        defines = rel in DEFINED_IN.get(inc, []) or own_header == inc
        if not defines and not (declared[inc] & used):
            findings.append("%s: includes %s and uses nothing it declares" % (rel, inc))
        a, b = unit_of(rel), unit_of(inc)
        if a != b and inc in tree_files:
            edges.setdefault(a, set()).add(b)

# A cycle among units: a depth-first search that meets a unit on its path.
state = {}
path = []


def visit(u):
    state[u] = "on path"
    path.append(u)
    for v in sorted(edges.get(u, ())):
        if state.get(v) == "on path":
            findings.append("%s: in a cycle of includes: %s" % (u, " > ".join(path[path.index(v):] + [v])))
        elif v not in state:
            visit(v)
    path.pop()
    state[u] = "done"


for unit in sorted(edges):
    if unit not in state:
        visit(unit)

for f in findings:
    print(f)
print("includes: %d files, %d findings" % (len(files), len(findings)))
sys.exit(1 if findings else 0)
