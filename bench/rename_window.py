#!/usr/bin/env python3
"""Measures how long a complete output stands under its hidden name before
the rename puts it in place: the only moment at which a SIGKILL leaves a
file behind. digitweave runs under strace on a large input, once onto a free
name and once over an earlier output of the same size; the window runs from
the end of the link that gives the hidden name to the end of the rename.
Only the traced calls stop (seccomp): their cost is inside the figure, which
is thus a bound, not a best case.

    bench/rename_window.py --build DIR [--size-mib N] [--runs N]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

MIB = 1 << 20
TRACED = "linkat,rename,renameat,renameat2,sync_file_range"
CALL = re.compile(r"^\d+\s+(\d+\.\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+).*<(\d+\.\d+)>$")


def make_input(path, size):
    with open(path, "wb") as out:
        left = size
        while left > 0:
            piece = min(left, 4 * MIB)
            out.write(os.urandom(piece))
            left -= piece


def traced_run(program, folder, log):
    """One run on "f"; the successful traced calls as (name, args, end, took)."""
    with tempfile.TemporaryFile() as answers:
        answers.write(b"f\n\n")
        answers.seek(0)
        done = subprocess.run(["strace", "-f", "--seccomp-bpf", "-ttt", "-T", "-e", "trace=" + TRACED, "-o", log,
                               program], cwd=folder, stdin=answers, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{program} failed: {done.stderr.decode(errors='replace')}")
    calls = []
    with open(log, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = CALL.match(line.strip())
            if match and int(match.group(4)) == 0:
                start, took = float(match.group(1)), float(match.group(5))
                calls.append((match.group(2), match.group(3), start + took, took))
    return calls


def window(calls):
    """Seconds from the hidden name's link to the rename's end, or None where
    the output was linked straight to its name; and the rename's own time."""
    hidden = [c for c in calls if c[0] == "linkat" and '".f.quv.' in c[1]]
    renames = [c for c in calls if c[0].startswith("rename")]
    if not renames:
        return None, 0.0
    rename = renames[-1]
    start = hidden[-1][2] if hidden else rename[2] - rename[3]
    return rename[2] - start, rename[3]


def milliseconds(values):
    return f"median {statistics.median(values) * 1e3:.3f} ms, largest {max(values) * 1e3:.3f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--size-mib", type=int, default=320)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if shutil.which("strace") is None:
        print("rename window: strace is missing (scripts/install-deps --bench)", file=sys.stderr)
        return 1
    program = os.path.join(os.path.abspath(args.build), "digitweave", "digitweave")
    folder = os.path.join(os.path.abspath(args.build), "bench-data", "window")
    os.makedirs(folder, exist_ok=True)
    try:
        make_input(os.path.join(folder, "f"), args.size_mib * MIB)
        log = os.path.join(folder, "trace")
        output = os.path.join(folder, "f.quv")
        free, replacing, rename_took, straight = [], [], [], 0
        for _ in range(args.runs):
            for earlier in (False, True):
                if not earlier and os.path.exists(output):
                    os.remove(output)
                if earlier and not os.path.exists(output):
                    traced_run(program, folder, log)
                os.sync()  # the earlier run's writeback is not this run's
                seconds, took = window(traced_run(program, folder, log))
                if seconds is None:
                    straight += 1
                else:
                    (replacing if earlier else free).append(seconds)
                    if earlier:
                        rename_took.append(took)
        size = os.path.getsize(output) / MIB
        print(f"rename window, digitweave on {args.size_mib} MiB ({size:.0f} MiB of output), "
              f"{args.runs} runs each, under strace:")
        if free:
            print(f"  onto a free name: hidden name for {milliseconds(free)}")
        if straight:
            print(f"  onto a free name: linked straight to it, no hidden name ({straight} runs)")
        if replacing:
            print(f"  over an earlier output: hidden name for {milliseconds(replacing)}; "
                  f"the rename itself {milliseconds(rename_took)}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, RuntimeError) as failure:
        print(f"rename window: {failure}", file=sys.stderr)
        sys.exit(1)
