#!/usr/bin/env python3
"""Lists the longest function bodies under the given folders (default: src and
web/src): C++ sources and headers, and the interface's TypeScript (tests left out).

A brace counter, not a parser: comments, strings and character literals are
blanked, then, in C++, every `{` that opens a body directly inside a namespace,
class or extern block and follows a `)` (with qualifiers, a trailing return
type or a constructor's initializer list) starts a function; in TypeScript,
every `{` outside any function that follows a parameter list (with its return
type) or an arrow. Lambdas, local classes and inner functions count towards the
function that holds them: a component's hooks and handlers are the component's.

  scripts/function_lengths.py [--over N] [DIR ...]
"""
import argparse
import pathlib
import re

SCOPE = re.compile(r"\b(namespace|class|struct|union|enum)\b|extern\s*$")


def blank(text):
    """Comments, strings and character literals become spaces; line feeds stay."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2 : j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def blank_ts(text):
    """Comments, strings, template literals and regular expressions become spaces; line feeds stay."""
    out, i, n = [], 0, len(text)
    prev = ""  # the last character that is not white space, for telling a division from a regex
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c == "`":
            j, depth = i + 1, 0
            while j < n:
                if text[j] == "\\":
                    j += 2
                    continue
                if depth == 0 and text[j] == "`":
                    break
                if text.startswith("${", j):
                    depth += 1
                    j += 2
                    continue
                if depth and text[j] == "}":
                    depth -= 1
                elif depth and text[j] == "{":
                    depth += 1
                j += 1
            out.append("`" + re.sub(r"[^\n]", " ", text[i + 1 : j]) + "`")
            i = j + 1
            prev = "`"
            continue
        if c in "\"'" or (c == "/" and prev in "(,=:[!&|?{;" and text[i + 1 : i + 2] not in (">", "/", "*")):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1 : j]) + c)
            i = j + 1
            prev = c
            continue
        out.append(c)
        if not c.isspace():
            prev = c
        i += 1
    return "".join(out)


CONTROL = re.compile(r"(^|[\s;{}])(if|for|while|switch|catch|with)\s*\(")


def ts_name(lines, line):
    """The line that names a function whose parameters run over several lines: the nearest one above that
    declares something at most as indented as the brace's line."""
    indent = len(lines[line - 1]) - len(lines[line - 1].lstrip())
    for k in range(line - 1, max(line - 40, 0) - 1, -1):
        text = lines[k]
        if len(text) - len(text.lstrip()) <= indent and re.search(r"\bfunction\b|\bconst\b|\blet\b|=>|^\s*\w+\s*\(", text):
            return text.strip()[:90]
    return lines[line - 1].strip()[:90]


def functions_ts(path):
    raw = path.read_text(errors="replace")
    text = blank_ts(raw)
    lines = raw.split("\n")
    stack, head, line = [], [], 1  # stack: (is function, start line, name)
    found = []
    for c in text:
        if c == "\n":
            line += 1
        if c == "{":
            before = "".join(head).strip()
            outside = not any(is_fn for is_fn, _, _ in stack)
            opens_body = before.endswith("=>") or (
                re.search(r"\)\s*(:[^=]*)?$", before) and not CONTROL.search(before)
            )
            is_fn = bool(outside and opens_body)
            stack.append((is_fn, line, ts_name(lines, line) if is_fn else ""))
            head = []
        elif c == "}":
            if stack:
                is_fn, start, name = stack.pop()
                if is_fn:
                    found.append((line - start + 1, start, name))
            head = []
        elif c == ";":
            head = []
        else:
            head.append(c)
    return found


def functions(path):
    text = blank(path.read_text(errors="replace"))
    stack, head, line = [], [], 1  # stack: (kind, start line, name)
    found = []
    for c in text:
        if c == "\n":
            line += 1
        if c == "{":
            before = "".join(head).strip()
            inside_scope = all(kind == "scope" for kind, _, _ in stack)
            if SCOPE.search(before) and "(" not in before.split("{")[-1] or before.startswith("extern"):
                kind = "scope"
            elif inside_scope and re.search(r"\)[^;=]*$", before) and not before.endswith("="):
                kind = "function"
            else:
                kind = "block"
            name = re.sub(r"\s+", " ", before)[-90:]
            stack.append((kind, line, name))
            head = []
        elif c == "}":
            if stack:
                kind, start, name = stack.pop()
                if kind == "function":
                    found.append((line - start + 1, start, name))
            head = []
        elif c == ";":
            head = []
        else:
            head.append(c)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--over", type=int, default=60, help="list bodies longer than this many lines")
    parser.add_argument("dirs", nargs="*", default=["src", "web/src"])
    args = parser.parse_args()
    rows = []
    for d in args.dirs:
        for p in sorted(pathlib.Path(d).rglob("*")):
            if p.suffix in (".cpp", ".cc", ".h", ".hpp"):
                rows += [(n, f"{p}:{start}", name) for n, start, name in functions(p)]
            elif p.suffix in (".ts", ".tsx") and not p.name.endswith((".test.ts", ".test.tsx", ".d.ts")):
                if "node_modules" not in p.parts and "test" not in p.parts:
                    rows += [(n, f"{p}:{start}", name) for n, start, name in functions_ts(p)]
    rows.sort(reverse=True)
    for n, where, name in rows:
        if n > args.over:
            print(f"{n:5d}  {where}  {name}")
    if rows:
        print(f"longest: {rows[0][0]} lines ({rows[0][1]}); {len(rows)} functions read")


if __name__ == "__main__":
    main()
