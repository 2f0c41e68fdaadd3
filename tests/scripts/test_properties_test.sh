#!/usr/bin/env bash
# Every test that ctest runs has its time limit, and the tests of the programs that run the
# simulator in-process have the virtual clock (the dialog's also the offscreen platform): a
# property lost in the CMake files (a list split into stray properties) fails here.
#   test_properties_test.sh BUILD
set -euo pipefail
ctest --test-dir "$1" --show-only=json-v1 | python3 -c '
import json, os, re, sys

# Binary -> the variables each of its tests must have in its environment.
needs = {
    "unit_tests": ["KESTRIVON_CLOCK=virtual"],
    "umockdev_tests": ["KESTRIVON_CLOCK=virtual"],
    "dialog_tests": ["QT_QPA_PLATFORM=offscreen", "KESTRIVON_CLOCK=virtual"],
}
# umockdev_tests is built only where umockdev is there; these two always are.
always = ["unit_tests", "dialog_tests"]
tests = json.load(sys.stdin)["tests"]
faults = []
seen = set()
for t in tests:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    name = t["name"]
    for p in props:
        if not re.fullmatch("[A-Z_]+", p):
            faults.append(f"{name}: stray property {p}")
    if not props.get("TIMEOUT"):
        faults.append(f"{name}: no TIMEOUT")
    program = os.path.basename(t.get("command", [""])[0])
    if program in needs:
        seen.add(program)
        env = props.get("ENVIRONMENT", [])
        for want in needs[program]:
            if want not in env:
                faults.append(f"{name}: no {want} in ENVIRONMENT {env}")
for program in always:
    if program not in seen:
        faults.append(f"no test of {program}")
for f in faults:
    print(f)
print(f"{len(tests)} tests, {len(faults)} faults")
sys.exit(1 if faults else 0)
'
