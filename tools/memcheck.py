#!/usr/bin/env python3
"""Runs every test program of a build under valgrind's memcheck: each test
CTest knows whose command is a program built there (not a script run by an
interpreter), with its own arguments and folder, several at once. Any error
or leak fails it.

    tools/memcheck.py BUILD_DIR    # e.g. build/native, after ctest --preset native

Prints one line per program and its memcheck summary; exits 1 if any failed.
"""
import concurrent.futures
import json
import os
import subprocess
import sys

VALGRIND = ["valgrind", "--tool=memcheck", "--leak-check=full",
            "--show-leak-kinds=definite,indirect,possible",
            "--errors-for-leak-kinds=definite,indirect,possible", "--error-exitcode=1"]


def tests_of(build):
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                           stdout=subprocess.PIPE).stdout
    bin_dir = os.path.realpath(os.path.join(build, "bin"))
    for test in json.loads(shown)["tests"]:
        command = test.get("command") or []
        if not command or os.path.dirname(os.path.realpath(command[0])) != bin_dir:
            continue  # a script, or a program of the system
        folder = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"),
                      build)
        yield test["name"], command, folder


def run(build, name, command, folder):
    log = os.path.join(build, "memcheck-%s.log" % name)
    done = subprocess.run(VALGRIND + ["--log-file=" + log] + command, cwd=folder,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    with open(log, errors="replace") as f:
        text = f.read()
    summary = [l.split("== ", 1)[-1] for l in text.splitlines()
               if "ERROR SUMMARY" in l or "in use at exit" in l]
    return name, done.returncode, summary, text, done.stdout.decode(errors="replace")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    tests = list(tests_of(build))
    if not tests:
        sys.exit("memcheck: no test programs in %s" % build)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for name, rc, summary, text, output in pool.map(lambda t: run(build, *t), tests):
            print("%s: %s; %s" % (name, "passed" if rc == 0 else "FAILED (exit %d)" % rc, "; ".join(summary)))
            if rc != 0:
                failed += 1
                print(output[-4000:])
                print(text[-8000:])
    print("memcheck: %d programs, %d failed" % (len(tests), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
