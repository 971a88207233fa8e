#!/usr/bin/env python3
"""Times the three programs against their peers and checks their memory.

Every run goes through quv_drive, which forks, answers the program's dialog
and reports the wall time and the peak resident set of that one process, so
programs and peers are measured alike. Rounds rotate over all commands and
both input kinds, so that a slow spell of the machine falls on all of them.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys

MIB = 1 << 20
KEY = "Qz7#kP2"  # seven codes: the entry ends without Enter
AES_KEY = "000102030405060708090a0b0c0d0e0f"
AES_IV = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
CCRYPT_KEY = "quv-bench-key"
MEMORY_LIMIT_KIB = 4 * 1024
# A streaming program's peak does not grow with its input; a few pages of
# difference are the loader's and the allocator's, not the data's. A file
# of a few MiB or less is coded by one thread alone, with one thread's
# buffers: the peak is compared where all coding threads run (16 MiB).
MEMORY_SAME_KIB = 128
MID_MIB = 16

PROGRAMS = ["digitweave", "phicode", "homosub"]
KINDS = {"random": "rnd", "text": "txt"}


class Failure(Exception):
    pass


def peers(inp, out):
    """Peer name -> quv_drive command arguments, each writing beside its input."""
    return {
        "cat": ["--stdout", out, "--", "cat", inp],
        "tr a-z A-Z": ["--stdin", inp, "--stdout", out, "--", "tr", "a-z", "A-Z"],
        "openssl aes-128-ctr": ["--", "openssl", "enc", "-aes-128-ctr", "-K", AES_KEY,
                                "-iv", AES_IV, "-nosalt", "-in", inp, "-out", out],
        "base64": ["--stdout", out, "--", "base64", inp],
        "ccrypt": ["--stdin", inp, "--stdout", out, "--", "ccrypt", "-e", "-K", CCRYPT_KEY],
        # Not a target: a plain read/write copy in the loop's buffer size,
        # since cat copies inside the kernel (copy_file_range).
        "dd bs=128K": ["--", "dd", "if=" + inp, "of=" + out, "bs=128K", "status=none"],
    }


def drive(args, build, data_dir, command, kind, name):
    """Runs one command once; returns its measures and its output/input size."""
    drive_bin = os.path.join(build, "bench", "quv_drive")
    inp = os.path.join(data_dir, name)
    if command in PROGRAMS:
        out = inp + ".quv"
        argv = [drive_bin, "--timeout", str(args.timeout), "program",
                os.path.join(build, command, command), data_dir, name]
        if command != "digitweave":
            argv.append(KEY)
    else:
        out = inp + ".out"
        argv = [drive_bin, "--timeout", str(args.timeout), "command"] + peers(inp, out)[command]
    try:
        done = subprocess.run(argv, capture_output=True, text=True, check=False)
        if done.returncode != 0:
            raise Failure(f"{command} on {kind} ({name}) failed:\n{done.stderr.strip()}")
        fields = dict(item.split("=") for item in done.stdout.split())
        ratio = os.path.getsize(out) / max(1, os.path.getsize(inp))
        return {"wall": float(fields["wall_s"]), "user": float(fields["user_s"]),
                "system": float(fields["system_s"]), "peak": int(fields["maxrss_kib"]),
                "ratio": ratio}
    finally:
        if os.path.exists(out):
            os.remove(out)


def make_inputs(build, data_dir, size):
    maker = os.path.join(build, "bench", "quv_make_input")
    made = {}
    for kind, stem in KINDS.items():
        for label, bytes_ in (("big", size), ("small", MIB), ("mid", MID_MIB * MIB)):
            # Short names: the programs' name field holds 12 characters.
            name = stem + {"big": "big", "small": "1m", "mid": f"{MID_MIB}m"}[label]
            path = os.path.join(data_dir, name)
            if not os.path.exists(path) or os.path.getsize(path) != bytes_:
                subprocess.run([maker, kind, str(bytes_), path], check=True)
            made[(kind, label)] = name
    return made


def check_space(data_dir, size):
    # Both inputs stay; the largest output (base64, about 1.35 times) is
    # removed before the next run starts.
    need = 2 * size + 2 * (1 + MID_MIB) * MIB + 2 * size
    free = shutil.disk_usage(data_dir).free
    if free < need:
        raise Failure(f"{data_dir} has {free // MIB} MiB free, the benchmark needs {need // MIB} MiB")


def verdict(ok):
    return "met" if ok else "NOT met"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--timeout", type=int, default=600)
    parser.add_argument("--keep-inputs", action="store_true")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("medians need at least 5 runs")

    build = os.path.abspath(args.build)
    data_dir = os.path.join(build, "bench-data")
    os.makedirs(data_dir, exist_ok=True)
    size = args.size_mib * MIB
    check_space(data_dir, size)
    print(f"Making inputs in {data_dir} ({args.size_mib} MiB random bytes and text, 1 MiB of each)")
    inputs = make_inputs(build, data_dir, size)

    commands = PROGRAMS + list(peers("in", "out").keys())
    jobs = [(c, k) for c in commands for k in KINDS]
    runs = {job: [] for job in jobs}
    try:
        # One round to warm the page cache and the programs' pages, not counted.
        for command, kind in jobs:
            drive(args, build, data_dir, command, kind, inputs[(kind, "big")])
        for r in range(args.runs):
            shift = (r * 5) % len(jobs)
            order = jobs[shift:] + jobs[:shift]
            if r % 2 == 1:
                order.reverse()
            print(f"Round {r + 1}/{args.runs}", flush=True)
            for command, kind in order:
                runs[(command, kind)].append(
                    drive(args, build, data_dir, command, kind, inputs[(kind, "big")]))
        small_peaks = {}
        for _ in range(args.runs):
            for command in PROGRAMS:
                for kind in KINDS:
                    for label in ("small", "mid"):
                        measured = drive(args, build, data_dir, command, kind,
                                         inputs[(kind, label)])
                        small_peaks.setdefault((command, kind, label), []).append(measured["peak"])
    finally:
        if not args.keep_inputs:
            for name in inputs.values():
                path = os.path.join(data_dir, name)
                if os.path.exists(path):
                    os.remove(path)

    def med(job, what):
        return statistics.median(run[what] for run in runs[job])

    median = {job: med(job, "wall") for job in jobs}
    peaks = {job: [run["peak"] for run in runs[job]] for job in jobs}
    print()
    print(f"Whole process, {args.size_mib} MiB inputs, median of {args.runs} interleaved runs "
          "(user and sys: medians of the process's CPU times)")
    header = f"{'command':<20} {'input':<7} {'median s':>9} {'min s':>7} {'max s':>7} " \
             f"{'user s':>7} {'sys s':>7} {'x cat':>6} {'out/in':>7} {'peak KiB':>9}"
    print(header)
    print("-" * len(header))
    for command in commands:
        for kind in KINDS:
            job = (command, kind)
            walls = [run["wall"] for run in runs[job]]
            print(f"{command:<20} {kind:<7} {median[job]:>9.3f} {min(walls):>7.3f} "
                  f"{max(walls):>7.3f} {med(job, 'user'):>7.3f} {med(job, 'system'):>7.3f} "
                  f"{median[job] / median[('cat', kind)]:>6.2f} {runs[job][-1]['ratio']:>7.3f} "
                  f"{max(peaks[job]):>9}")

    print()
    print("Targets")
    rows = []

    def time_target(program, kind, limit):
        cat = median[("cat", kind)]
        ratio = median[(program, kind)] / cat
        rows.append((f"{program} <= {limit} x cat", kind, f"{ratio:.2f} x", ratio <= limit))

    def faster_target(program, kind, peer):
        mine, theirs = median[(program, kind)], median[(peer, kind)]
        rows.append((f"{program} faster than {peer}", kind,
                     f"{mine:.3f} s vs {theirs:.3f} s", mine < theirs))

    for kind in KINDS:
        time_target("homosub", kind, 1.5)
        faster_target("homosub", kind, "tr a-z A-Z")
        faster_target("homosub", kind, "openssl aes-128-ctr")
    for program in ("phicode", "digitweave"):
        for kind in KINDS:
            time_target(program, kind, 2.0)
            faster_target(program, kind, "base64")
            faster_target(program, kind, "openssl aes-128-ctr")
    for program in PROGRAMS:
        for kind in KINDS:
            small = max(small_peaks[(program, kind, "small")])
            mid = max(small_peaks[(program, kind, "mid")])
            big = max(peaks[(program, kind)])
            rows.append((f"{program} peak <= 4 MiB", kind,
                         f"1 MiB: {small}, {MID_MIB} MiB: {mid}, {args.size_mib} MiB: {big} KiB",
                         max(small, mid, big) <= MEMORY_LIMIT_KIB))
            rows.append((f"{program} peak same for {MID_MIB} and {args.size_mib} MiB", kind,
                         f"difference {big - mid:+d} KiB", abs(big - mid) <= MEMORY_SAME_KIB))
    width = max(len(r[0]) for r in rows)
    for what, kind, measured, ok in rows:
        print(f"{what:<{width}}  {kind:<7} {measured:<46} {verdict(ok)}")
    missed = sum(1 for r in rows if not r[3])
    print(f"\n{len(rows) - missed} of {len(rows)} targets met")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"bench: {failure}", file=sys.stderr)
        sys.exit(1)
