#!/usr/bin/env python3
"""Times the three programs against their peers, idle and under load, checks
their CPU time and memory, runs the coders alone, and judges each target.

Every run goes through quv_drive, which forks, answers the program's dialog
and reports the wall time, the CPU time and the peak resident set of that one
process, so programs and peers are measured alike. Rounds rotate over all
commands and both input kinds, so that a slow spell of the machine falls on
all of them; each round has an idle pass and a loaded pass, so that both
conditions see the same hours of a shared machine.
"""

import argparse
import datetime
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

MIB = 1 << 20
KEY = "Qz7#kP2"  # seven codes: the entry ends without Enter
AES_KEY = "000102030405060708090a0b0c0d0e0f"
AES_IV = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
MID_MIB = 16
FULL_ROUNDS = 7

PROGRAMS = ["digitweave", "phicode", "homosub"]
KINDS = {"random": "rnd", "text": "txt"}
PEERS = ["cat", "dd bs=128K", "tr a-z A-Z", "openssl aes-128-ctr", "base64"]
# Under load a program is compared with cat measured under the same load;
# dd shows what a copy through user space loses there.
LOADED = PROGRAMS + ["cat", "dd bs=128K"]

# The targets.
IDLE_LIMIT = {"digitweave": 2.3, "phicode": 3.2, "homosub": 2.3}  # x cat
FASTER_THAN = {
    "digitweave": ["openssl aes-128-ctr", "tr a-z A-Z", "base64"],
    "phicode": ["tr a-z A-Z", "base64"],
    "homosub": ["openssl aes-128-ctr", "tr a-z A-Z", "base64"],
}
CPU_LIMIT = 1.1  # user + system over wall
LOAD_LIMIT = 1.25  # loaded ratio to cat over idle ratio to cat
PEAK_LIMIT_KIB = 1536
# (program, path or None for the fastest figure, input, GB/s, CPU flags the
# path needs, what to say where one is missing).
CODER_TARGETS = [
    ("digitweave", "vbmi", "random", 12.0, ["avx512bw", "avx512vbmi"], "no VBMI"),
    ("digitweave", "vbmi", "text", 12.0, ["avx512bw", "avx512vbmi"], "no VBMI"),
    ("homosub", "avx512", "text", 4.5, ["avx512bw", "avx512_vbmi2"], "no AVX-512 VBMI2"),
    ("homosub", "avx512", "random", 6.0, ["avx512bw", "avx512_vbmi2"], "no AVX-512 VBMI2"),
    ("phicode", None, "random", 2.0, [], ""),
    ("phicode", None, "text", 2.0, [], ""),
]


class Failure(Exception):
    pass


class Stopped(Exception):
    """The benchmark was sent a signal; it cleans up and ends."""


def peer_args(command, inp, out):
    """quv_drive command arguments of one peer, writing beside its input."""
    return {
        "cat": ["--stdout", out, "--", "cat", inp],
        # A read/write copy in the loop's read size: cat copies inside the
        # kernel (copy_file_range), which no coder can.
        "dd bs=128K": ["--", "dd", "if=" + inp, "of=" + out, "bs=128K", "status=none"],
        "tr a-z A-Z": ["--stdin", inp, "--stdout", out, "--", "tr", "a-z", "A-Z"],
        "openssl aes-128-ctr": ["--", "openssl", "enc", "-aes-128-ctr", "-K", AES_KEY,
                                "-iv", AES_IV, "-nosalt", "-in", inp, "-out", out],
        "base64": ["--stdout", out, "--", "base64", inp],
    }[command]


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def run_driver(argv, what):
    """Runs quv_drive; a signal to the benchmark stops the run it drives."""
    driver = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = driver.communicate()
    except BaseException:
        driver.terminate()  # quv_drive passes SIGTERM on to its child
        try:
            driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            driver.kill()
            driver.wait()
        raise
    if driver.returncode != 0:
        raise Failure(f"{what} failed:\n{err.strip()}")
    return dict(item.split("=") for item in out.split())


def drive(args, data_dir, command, kind, name, replacing=False):
    """Runs one command once on one input; returns its measures.

    The output is unlinked before the run (unless the run is to replace it)
    and after it (unless `replacing` is "keep").
    """
    drive_bin = os.path.join(args.build, "bench", "quv_drive")
    inp = os.path.join(data_dir, name)
    if command in PROGRAMS:
        out = inp + ".quv"
        argv = [drive_bin, "--timeout", str(args.timeout), "program",
                os.path.join(args.build, command, command), data_dir, name]
        if command != "digitweave":
            argv.append(KEY)
    else:
        out = inp + ".out"
        argv = [drive_bin, "--timeout", str(args.timeout), "command"] + peer_args(command, inp, out)
    if replacing is not True:
        remove(out)
    try:
        fields = run_driver(argv, f"{command} on {kind} ({name})")
        return {"wall": float(fields["wall_s"]),
                "cpu": float(fields["user_s"]) + float(fields["system_s"]),
                "peak": int(fields["maxrss_kib"]),
                "ratio": os.path.getsize(out) / max(1, os.path.getsize(inp)),
                "out_size": os.path.getsize(out)}
    finally:
        if replacing != "keep":
            remove(out)


class BusyLoops:
    """As many busy loops as cores, for the loaded passes only.

    They are ended by their process ids; each also ends by itself once the
    benchmark is gone, should the benchmark be killed outright.
    """

    def __init__(self, count):
        self.count = count
        self.loops = []

    def start(self):
        script = (f"while kill -0 {os.getpid()} 2>/dev/null; do "
                  "i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done; done")
        for _ in range(self.count):
            self.loops.append(subprocess.Popen(["sh", "-c", script], stdin=subprocess.DEVNULL))
        time.sleep(0.3)  # until the scheduler has spread them over the cores

    def stop(self):
        for loop in self.loops:
            if loop.poll() is None:
                loop.kill()
        for loop in self.loops:
            loop.wait()
        self.loops = []


def make_inputs(args, data_dir, size):
    maker = os.path.join(args.build, "bench", "quv_make_input")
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
    # The inputs stay; the largest output at a time is base64's (1.35 times
    # its input), or a replaced output beside its replacement (2 x 1.48).
    need = 2 * size + 2 * (1 + MID_MIB) * MIB + 3 * size
    free = shutil.disk_usage(data_dir).free
    if free < need:
        raise Failure(f"{data_dir} has {free // MIB} MiB free, the benchmark needs {need // MIB} MiB")


def rotated(jobs, r):
    shift = (r * 5) % len(jobs)
    order = jobs[shift:] + jobs[:shift]
    return order[::-1] if r % 2 == 1 else order


def cpu_flags():
    with open("/proc/cpuinfo", encoding="ascii", errors="replace") as info:
        for line in info:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def cpu_model():
    with open("/proc/cpuinfo", encoding="ascii", errors="replace") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown processor"


def run_coders(args):
    """Google Benchmark medians: name -> (bytes per second, output per input)."""
    argv = [os.path.join(args.build, "bench", "quv_coder_bench"), "--benchmark_repetitions=5",
            "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.5",
            "--benchmark_format=json"]
    done = subprocess.run(argv, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise Failure(f"quv_coder_bench failed:\n{done.stderr.strip()}")
    figures = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            figures[entry["run_name"]] = (entry["bytes_per_second"], entry.get("out/in"))
    return figures


def measure(args, data_dir, inputs, loops):
    idle_jobs = [(c, k) for c in PROGRAMS + PEERS for k in KINDS]
    loaded_jobs = [(c, k) for c in LOADED for k in KINDS]
    idle = {job: [] for job in idle_jobs}
    loaded = {job: [] for job in loaded_jobs}
    print("Warming the page cache and the programs' pages (not counted)", flush=True)
    for command, kind in idle_jobs:
        drive(args, data_dir, command, kind, inputs[(kind, "big")])
    for r in range(args.runs):
        print(f"Round {r + 1}/{args.runs}: idle", end="", flush=True)
        for command, kind in rotated(idle_jobs, r):
            idle[(command, kind)].append(
                drive(args, data_dir, command, kind, inputs[(kind, "big")]))
        print(f", loaded ({loops.count} busy loops)", flush=True)
        loops.start()
        try:
            for command, kind in rotated(loaded_jobs, r):
                loaded[(command, kind)].append(
                    drive(args, data_dir, command, kind, inputs[(kind, "big")]))
        finally:
            loops.stop()

    print("Peak memory on the 1 and 16 MiB inputs", flush=True)
    peaks = {}
    for _ in range(args.runs):
        for command in PROGRAMS:
            for kind in KINDS:
                for label in ("small", "mid"):
                    run = drive(args, data_dir, command, kind, inputs[(kind, label)])
                    peaks.setdefault((command, kind, label), []).append(run["peak"])

    print("Replacing a large output against creating one", flush=True)
    name = inputs[("random", "big")]
    created, replaced = [], []
    for _ in range(args.runs):
        created.append(drive(args, data_dir, "digitweave", "random", name, replacing="keep"))
        replaced.append(drive(args, data_dir, "digitweave", "random", name, replacing=True))
    return idle, loaded, peaks, (created, replaced)


def median_of(runs, what):
    return statistics.median(run[what] for run in runs)


def report(args, idle, loaded, peaks, replace, coders, flags):
    wall = {job: median_of(runs, "wall") for job, runs in idle.items()}
    loaded_wall = {job: median_of(runs, "wall") for job, runs in loaded.items()}

    def ratio(job):
        return wall[job] / wall[("cat", job[1])]

    def loaded_ratio(job):
        return loaded_wall[job] / loaded_wall[("cat", job[1])]

    print()
    print(f"Whole process, {args.size_mib} MiB inputs, medians of {args.runs} interleaved rounds; "
          f"loaded: {args.load} busy loops, one per core; load average now "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    header = (f"{'command':<20} {'input':<7} {'idle s':>7} {'x cat':>6} {'loaded s':>9} "
              f"{'x cat':>6} {'x idle':>7} {'cpu s':>6} {'cpu/wall':>9} {'out/in':>7} "
              f"{'peak KiB':>9}")
    print(header)
    print("-" * len(header))
    for command in PROGRAMS + PEERS:
        for kind in KINDS:
            job = (command, kind)
            cpu = median_of(idle[job], "cpu")
            if job in loaded:
                under_load = (f"{loaded_wall[job]:>9.3f} {loaded_ratio(job):>6.2f} "
                              f"{loaded_ratio(job) / ratio(job):>7.2f}")
            else:
                under_load = f"{'-':>9} {'-':>6} {'-':>7}"
            print(f"{command:<20} {kind:<7} {wall[job]:>7.3f} {ratio(job):>6.2f} {under_load} "
                  f"{cpu:>6.3f} {cpu / wall[job]:>9.2f} {idle[job][-1]['ratio']:>7.3f} "
                  f"{max(run['peak'] for run in idle[job]):>9}")

    print()
    print(f"Peak resident set, KiB (the most of {args.runs} runs)")
    print(f"{'program':<12} {'input':<7} {'1 MiB':>7} {f'{MID_MIB} MiB':>7} "
          f"{f'{args.size_mib} MiB':>8}")
    peak_of = {}
    for command in PROGRAMS:
        for kind in KINDS:
            small = max(peaks[(command, kind, "small")])
            mid = max(peaks[(command, kind, "mid")])
            big = max(run["peak"] for run in idle[(command, kind)])
            peak_of[(command, kind)] = (small, mid, big)
            print(f"{command:<12} {kind:<7} {small:>7} {mid:>7} {big:>8}")

    created, replaced = replace
    create_s, replace_s = median_of(created, "wall"), median_of(replaced, "wall")
    existing_mib = replaced[-1]["out_size"] / MIB
    # Shown beside each other, with no target: a rename onto an existing file
    # costs what the file system makes it cost (ext4 writes the new file out
    # first), and that write-out is what keeps the earlier output or the new
    # one through a power loss.
    print()
    print(f"digitweave on {args.size_mib} MiB of random bytes, median of {args.runs} rounds: "
          f"no output yet {create_s:.3f} s, over an existing {existing_mib:.0f} MiB output "
          f"{replace_s:.3f} s ({replace_s - create_s:+.3f} s)")

    print()
    if coders is None:
        print("Coders alone: not run (--no-coders)")
    else:
        print("Coders alone over 16 MiB in memory, 128 KiB spans, median of 5 repetitions "
              "(GB/s = 10^9 bytes per second)")
        print(f"{'benchmark':<48} {'GB/s':>7} {'out/in':>7}")
        for name, (rate, out_in) in coders.items():
            shown = f"{out_in:.3f}" if out_in is not None else "-"
            print(f"{name:<48} {rate / 1e9:>7.2f} {shown:>7}")

    rows = []
    for program in PROGRAMS:
        for kind in KINDS:
            job = (program, kind)
            limit = IDLE_LIMIT[program]
            rows.append((f"{program} <= {limit} x cat, idle", kind, f"{ratio(job):.2f} x",
                         verdict(ratio(job) <= limit)))
    for program in PROGRAMS:
        for peer in FASTER_THAN[program]:
            for kind in KINDS:
                mine, theirs = wall[(program, kind)], wall[(peer, kind)]
                rows.append((f"{program} faster than {peer}", kind,
                             f"{mine:.3f} s vs {theirs:.3f} s", verdict(mine < theirs)))
    for program in PROGRAMS:
        for kind in KINDS:
            job = (program, kind)
            share = median_of(idle[job], "cpu") / wall[job]
            rows.append((f"{program} cpu <= {CPU_LIMIT} x wall", kind, f"{share:.2f} x",
                         verdict(share <= CPU_LIMIT)))
    for program in PROGRAMS:
        for kind in KINDS:
            job = (program, kind)
            growth = loaded_ratio(job) / ratio(job)
            rows.append((f"{program} loaded x cat <= {LOAD_LIMIT} x idle", kind,
                         f"{loaded_ratio(job):.2f} vs {ratio(job):.2f}: {growth:.2f} x",
                         verdict(growth <= LOAD_LIMIT)))
    for program, path, kind, limit, needs, lacking in CODER_TARGETS:
        what = f"{program} {path or 'fastest path'} >= {limit:g} GB/s"
        rows.append((what, kind) + coder_verdict(coders, program, path, kind, limit,
                                                  needs, lacking, flags))
    for program in PROGRAMS:
        for kind in KINDS:
            small, mid, big = peak_of[(program, kind)]
            rows.append((f"{program} peak <= {PEAK_LIMIT_KIB / 1024:g} MiB", kind,
                         f"{small} / {mid} / {big} KiB",
                         verdict(max(small, mid, big) <= PEAK_LIMIT_KIB)))

    print()
    print("Targets")
    width = max(len(row[0]) for row in rows)
    for what, kind, measured, judged in rows:
        print(f"{what:<{width}}  {kind:<7} {measured:<44} {judged}")
    met = sum(1 for row in rows if row[3] == "met")
    unmet = sum(1 for row in rows if row[3] == "NOT met")
    print(f"\n{met} of {met + unmet} targets met" +
          (f", {len(rows) - met - unmet} not applicable here" if met + unmet < len(rows) else ""))
    if args.runs < FULL_ROUNDS:
        print(f"(a trial: {args.runs} rounds; the targets ask for medians of {FULL_ROUNDS})")


def verdict(ok):
    return "met" if ok else "NOT met"


def coder_verdict(coders, program, path, kind, limit, needs, lacking, flags):
    """(measured, verdict) of one coder target."""
    if coders is None:
        return ("coders not run", "NOT met")
    if path is None:
        names = [n for n in coders if n.startswith(f"{program}/") and f"/{kind}/" in n]
    else:
        names = [n for n in coders if n.startswith(f"{program}/{path}/{kind}/")]
    if not names:
        if not all(flag in flags for flag in needs):
            return ("path does not run on this processor", f"n/a ({lacking})")
        return (f"no {program}/{path} figure", "NOT met")
    best = max(names, key=lambda n: coders[n][0])
    rate = coders[best][0] / 1e9
    return (f"{rate:.2f} GB/s ({best.split('/')[1]})", verdict(rate >= limit))


def on_signal(signal_number, _frame):
    raise Stopped(signal_number)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=FULL_ROUNDS)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--timeout", type=int, default=600)
    parser.add_argument("--keep-inputs", action="store_true")
    parser.add_argument("--no-coders", action="store_true")
    args = parser.parse_args()
    if args.runs < 3:
        parser.error("medians need at least 3 rounds (the targets ask for 7)")
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, on_signal)
    if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
        signal.signal(signal.SIGINT, on_signal)

    args.build = os.path.abspath(args.build)
    args.load = len(os.sched_getaffinity(0))
    flags = cpu_flags()
    now = datetime.datetime.now(datetime.timezone.utc)
    print(f"{now:%Y-%m-%d %H:%M} UTC, {cpu_model()}, {os.cpu_count()} cores "
          f"({args.load} to run on), load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print("Vector extensions: " + ", ".join(
        f"{name} {'yes' if flag in flags else 'no'}"
        for name, flag in (("BMI2", "bmi2"), ("AVX2", "avx2"), ("AVX-512 BW", "avx512bw"),
                           ("VBMI", "avx512vbmi"), ("VBMI2", "avx512_vbmi2"))))

    data_dir = os.path.join(args.build, "bench-data")
    os.makedirs(data_dir, exist_ok=True)
    size = args.size_mib * MIB
    check_space(data_dir, size)
    print(f"Making inputs in {data_dir} ({args.size_mib} MiB random bytes and text, "
          f"{MID_MIB} and 1 MiB of each)", flush=True)
    loops = BusyLoops(args.load)
    inputs = {}
    try:
        inputs = make_inputs(args, data_dir, size)
        idle, loaded, peaks, replace = measure(args, data_dir, inputs, loops)
        coders = None
        if not args.no_coders:
            print("Coders alone (Google Benchmark)", flush=True)
            coders = run_coders(args)
    finally:
        loops.stop()
        if not args.keep_inputs:
            for name in inputs.values():
                for path in (name, name + ".quv", name + ".out"):
                    remove(os.path.join(data_dir, path))
    report(args, idle, loaded, peaks, replace, coders, flags)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"bench: {failure}", file=sys.stderr)
        sys.exit(1)
    except Stopped as stopped:
        print(f"bench: stopped by signal {stopped.args[0]}; busy loops and outputs removed",
              file=sys.stderr)
        sys.exit(1)
