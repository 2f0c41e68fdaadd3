#!/usr/bin/env python3
"""Keeps each file's project includes grouped by layer, in layer order from the bottom up:
protocol, the platform (win32/, usb/, mfc/), base, files, transport, flash, security, target,
flows, then other folders, then the file's own folder (bare names). A .cpp file's own header
stays first. Only runs of adjacent #include "..." lines are reordered; system includes and
anything between them stay where they are. A project header is written in quotes: one in angle
brackets (<flows/pd_update.h>, a path under a project or layer folder) counts as out of order,
and --fix writes it in quotes; so does a path with "./" in it (<./flows/pd_update.h>), which --fix
writes without.
  scripts/include-order.py          lists the files out of order and fails
  scripts/include-order.py --fix    puts them in order
"""
import os
import re
import sys

FOLDERS = ["device", "console", "dialog", "sim", "tools", "platform"]
LAYERS = ["protocol", "platform", "base", "files", "transport", "flash", "security", "target", "flows"]
PLATFORM = {"win32", "usb", "mfc"}
INCLUDE = re.compile(r'^#include "([^"]+)"')
ANGLED = re.compile(r'^(\s*#\s*include\s*)<([^>]+)>(.*)$')
QUOTED = re.compile(r'^(\s*#\s*include\s*)"([^"]+)"(.*)$')
PROJECT_TOPS = set(FOLDERS) | set(LAYERS) | PLATFORM


def plain(name):
    """The path without its "." steps: "./flows/pd_update.h" names "flows/pd_update.h"."""
    return "/".join(p for p in name.split("/") if p != ".")


def quoted(line):
    """The line with a project header named in angle brackets written in quotes, and a project
    path written without "./"; else as it is."""
    m = ANGLED.match(line)
    if m:
        name = plain(m.group(2))
        if name.split("/", 1)[0] not in PROJECT_TOPS or "/" not in name:
            return line
        return f'#include "{name}"{m.group(3)}'
    m = QUOTED.match(line)
    if m and plain(m.group(2)) != m.group(2):
        return f'#include "{plain(m.group(2))}"{m.group(3)}'
    return line


def rank(name):
    if "/" not in name:
        return (len(LAYERS) + 1, name)
    top = name.split("/", 1)[0]
    if top in PLATFORM:
        top = "platform"
    return (LAYERS.index(top) if top in LAYERS else len(LAYERS), name)


def ordered(path, lines):
    own = os.path.splitext(os.path.basename(path))[0] + ".h"
    out, run = [], []

    def flush():
        pinned = [l for l in run if path.endswith(".cpp") and os.path.basename(INCLUDE.match(l).group(1)) == own]
        rest = sorted((l for l in run if l not in pinned), key=lambda l: rank(INCLUDE.match(l).group(1)))
        out.extend(pinned[:1] + rest)
        run.clear()

    for line in map(quoted, lines):
        if INCLUDE.match(line):
            run.append(line)
            continue
        flush()
        out.append(line)
    flush()
    return out


def main():
    fix = sys.argv[1:] == ["--fix"]
    if sys.argv[1:] and not fix:
        sys.exit(__doc__)
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    wrong = []
    for folder in FOLDERS:
        for base, _, names in sorted(os.walk(os.path.join(root, folder))):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    lines = f.read().split("\n")
                want = ordered(path, lines)
                if want != lines:
                    angled = any(quoted(l) != l for l in lines)
                    wrong.append((os.path.relpath(path, root), angled))
                    if fix:
                        with open(path, "w", encoding="utf-8") as f:
                            f.write("\n".join(want))
    if wrong and not fix:
        for p, angled in wrong:
            what = "a project header in angle brackets or with ./" if angled else "includes not grouped by layer"
            print(f"{p}: {what} (scripts/include-order.py --fix)", file=sys.stderr)
        sys.exit(1)
    if fix:
        print(f"include-order: {len(wrong)} files put in order")
    else:
        print("include-order: every file's includes are grouped by layer")


if __name__ == "__main__":
    main()
