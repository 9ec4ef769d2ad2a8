#!/usr/bin/env python3
"""Checks that clang compiles the build's C++ sources with warnings as errors.

Runs every compile command of a GCC build folder (its compile_commands.json)
through clang++ with -fsyntax-only: clang's warnings come from its front end,
so this stops where a clang build with KELVRA_WERROR=ON would, at a fraction
of a second build's time. Sources compiled with -w (the embedded page) are
left out.

    scripts/clang-check.py [BUILD_DIR]     (default: $KELVRA_BUILD_DIR or build/)
    KELVRA_JOBS    parallel checks (default: all cores)
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

here = Path(__file__).resolve().parent.parent
build = Path(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("KELVRA_BUILD_DIR", here / "build"))
clang = shutil.which("clang++")
if not clang:
    sys.exit("clang-check: clang++ is missing: run scripts/install-deps.sh")
db = build / "compile_commands.json"
if not db.is_file():
    sys.exit(f"clang-check: {db} is missing: build first (scripts/build.sh)")


def clang_command(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    # Drop a compiler launcher (ccache) and the compiler itself.
    while args and not args[0].startswith("-") and not Path(args[0]).name.endswith(("c++", "g++", "clang++")):
        args = args[1:]
    args = args[1:]
    if "-w" in args:
        return None
    out = [clang, "-fsyntax-only"]
    skip = 0
    for i, a in enumerate(args):
        if skip:
            skip -= 1
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = 1
        elif a in ("-c", "-MD", "-MMD", "-Winvalid-pch"):
            pass
        elif a == "-include" and i + 1 < len(args) and "cmake_pch" in args[i + 1]:
            skip = 1  # GCC's precompiled header: clang reads the headers themselves
        else:
            out.append(a)
    if "-Wall" in out:
        out.append("-Werror")
    return out


entries = [e for e in json.loads(db.read_text()) if e["file"].endswith(".cpp")]
checks = [(e["file"], e["directory"], cmd) for e in entries if (cmd := clang_command(e))]
# One check per source, even where two targets compile it.
seen, unique = set(), []
for c in checks:
    if c[0] not in seen:
        seen.add(c[0])
        unique.append(c)


def run(check):
    src, cwd, cmd = check
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return src, r.returncode, r.stdout


jobs = int(os.environ.get("KELVRA_JOBS") or len(os.sched_getaffinity(0)))
failed = 0
with ThreadPoolExecutor(max_workers=jobs) as pool:
    for src, rc, text in pool.map(run, unique):
        if rc != 0 or text.strip():
            print(f"clang-check: {src}\n{text}", end="" if text.endswith("\n") else "\n")
        failed += rc != 0
print(f"clang-check: {len(unique)} sources, {failed} failed with clang++ -Werror")
sys.exit(1 if failed else 0)
