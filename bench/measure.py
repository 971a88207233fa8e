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
# Each decoder runs on its encoder's output of the same input.
DECODERS = {"undigitweave": "digitweave", "unphicode": "phicode", "unhomosub": "homosub"}
SHORT = {"digitweave": "dw", "phicode": "ph", "homosub": "hs"}
# homosub drops 54 % of random bytes, a drop place every two codes or so: its
# output of them under a key is refused by unhomosub, as a file that is not
# homosub output would be. Its decoder runs on text only.
DECODER_KINDS = {"undigitweave": ["random", "text"], "unphicode": ["random", "text"],
                 "unhomosub": ["text"]}
KINDS = {"random": "rnd", "text": "txt"}
PEERS = ["cat", "dd bs=128K", "tr a-z A-Z", "openssl aes-128-ctr", "base64"]
# Under load a program is compared with cat measured under the same load;
# dd shows what a copy through user space loses there.
LOADED = PROGRAMS + ["cat", "dd bs=128K"]

# The targets depend on the kind of processor; each kind's were set from
# measurements on one processor of that kind, named here.
TARGETS = {
    "avx512": {
        "measured on": "AMD EPYC family 25 (Zen 4; AVX2, BMI2, AVX-512 BW, VBMI, VBMI2), 15 cores",
        # (program, input) -> at most this many times cat, idle
        "x cat": {("digitweave", "random"): 2.3, ("digitweave", "text"): 2.3,
                  ("phicode", "random"): 3.2, ("phicode", "text"): 4.0,
                  ("homosub", "random"): 2.3, ("homosub", "text"): 2.3},
        "faster than": {
            "digitweave": {"random": ["openssl aes-128-ctr", "tr a-z A-Z", "base64"],
                           "text": ["openssl aes-128-ctr", "tr a-z A-Z", "base64"]},
            "phicode": {"random": ["tr a-z A-Z", "base64"], "text": ["tr a-z A-Z", "base64"]},
            "homosub": {"random": ["openssl aes-128-ctr", "tr a-z A-Z", "base64"],
                        "text": ["openssl aes-128-ctr", "tr a-z A-Z", "base64"]},
        },
        # (program, kernel or None for the fastest, input) -> at least this
        # share of memcpy's rate over the same spans in the same run (the
        # GB/s targets of an idle hour here, over memcpy's 37.65 GB/s then)
        "x memcpy": {("digitweave", "vbmi", "random"): 0.32, ("digitweave", "vbmi", "text"): 0.32,
                     ("homosub", "avx512", "random"): 0.16, ("homosub", "avx512", "text"): 0.12,
                     ("phicode", None, "random"): 0.049, ("phicode", None, "text"): 0.034},
    },
    "avx2": {
        "measured on": "AMD EPYC family 23 (Zen 1; AVX2 and BMI2 with pdep in microcode, "
                       "no AVX-512)",
        "x cat": {("digitweave", "random"): 3.0, ("digitweave", "text"): 3.0,
                  # no slower than before its kernels changed: 5.5 and 5.0 x cat, within 5 %
                  ("phicode", "random"): 5.8, ("phicode", "text"): 5.25,
                  ("homosub", "random"): 4.2, ("homosub", "text"): 4.2},
        "faster than": {
            "digitweave": {"random": ["openssl aes-128-ctr", "tr a-z A-Z", "base64"],
                           "text": ["openssl aes-128-ctr", "tr a-z A-Z", "base64"]},
            "phicode": {"random": ["base64"], "text": ["base64"]},
            "homosub": {"random": ["openssl aes-128-ctr", "tr a-z A-Z"], "text": ["tr a-z A-Z"]},
        },
        "x memcpy": {},
    },
    "other": {"measured on": "no processor of this kind", "x cat": {}, "faster than": {},
              "x memcpy": {}},
}
# Wherever a processor runs both kernels (program, kernel, input) -> at least
# this many times the program's scalar kernel in the same run.
X_SCALAR = {("digitweave", "avx2", "random"): 3.5, ("digitweave", "avx2", "text"): 3.5,
            ("homosub", "avx2", "random"): 3.0, ("homosub", "avx2", "text"): 2.0}
# A decoder takes at most this many times its encoder's wall time on the same input.
DECODE_LIMIT = 2.0
CPU_LIMIT = 1.1  # user + system over wall
LOAD_LIMIT = 1.25  # loaded ratio to cat over idle ratio to cat
PEAK_LIMIT_KIB = 1536


class Failure(Exception):
    pass


class Stopped(Exception):
    """The benchmark was sent a signal; it cleans up and ends."""


def processor_kind(flags):
    if {"avx512bw", "avx512vbmi", "avx512_vbmi2"} <= flags:
        return "avx512"
    return "avx2" if "avx2" in flags else "other"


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
    if command in PROGRAMS or command in DECODERS:
        encoder = DECODERS.get(command, command)
        out = inp[:-len(".quv")] if command in DECODERS else inp + ".quv"
        argv = [drive_bin, "--timeout", str(args.timeout), "program",
                os.path.join(args.build, encoder, command), data_dir, name]
        if encoder != "digitweave":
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


def make_encoded(args, data_dir, inputs):
    """Each encoder's output of each big input, under a name of its own, for its decoder."""
    for program in PROGRAMS:
        for kind in KINDS:
            if kind not in DECODER_KINDS["un" + program]:
                continue
            name = inputs[(kind, "big")]
            encoded = f"{SHORT[program]}{name}.quv"
            drive(args, data_dir, program, kind, name, replacing="keep")
            os.replace(os.path.join(data_dir, name + ".quv"), os.path.join(data_dir, encoded))
            inputs[(kind, program)] = encoded


def check_space(data_dir, size):
    # The inputs stay, and so do the encoders' outputs for the decoders
    # (1.48 + 1.5 + 1 times each input); the largest output at a time is
    # base64's (1.35 times its input), or a replaced output beside its
    # replacement (2 x 1.48).
    need = 2 * size + 2 * (1 + MID_MIB) * MIB + 2 * 4 * size + 3 * size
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


def job_input(inputs, command, kind):
    return inputs[(kind, DECODERS[command])] if command in DECODERS else inputs[(kind, "big")]


def measure(args, data_dir, inputs, loops):
    idle_jobs = ([(c, k) for c in PROGRAMS for k in KINDS] +
                 [(d, k) for d in DECODERS for k in DECODER_KINDS[d]] +
                 [(c, k) for c in PEERS for k in KINDS])
    loaded_jobs = [(c, k) for c in LOADED for k in KINDS]
    idle = {job: [] for job in idle_jobs}
    loaded = {job: [] for job in loaded_jobs}
    print("Warming the page cache and the programs' pages (not counted)", flush=True)
    for command, kind in idle_jobs:
        drive(args, data_dir, command, kind, job_input(inputs, command, kind))
    for r in range(args.runs):
        print(f"Round {r + 1}/{args.runs}: idle", end="", flush=True)
        for command, kind in rotated(idle_jobs, r):
            idle[(command, kind)].append(
                drive(args, data_dir, command, kind, job_input(inputs, command, kind)))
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
    kind_of_cpu = processor_kind(flags)
    targets = TARGETS[kind_of_cpu]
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
    for command in PROGRAMS + list(DECODERS) + PEERS:
        for kind in DECODER_KINDS.get(command, KINDS):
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
    print(f"Replacing an output (no target: it costs what the file system's rename costs): "
          f"digitweave on {args.size_mib} MiB of random bytes, median of {args.runs} rounds: "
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
    for (program, kind), limit in targets["x cat"].items():
        job = (program, kind)
        rows.append((f"{program} <= {limit} x cat, idle", kind, f"{ratio(job):.2f} x",
                     verdict(ratio(job) <= limit)))
    for program, by_kind in targets["faster than"].items():
        for kind, peers in by_kind.items():
            for peer in peers:
                mine, theirs = wall[(program, kind)], wall[(peer, kind)]
                rows.append((f"{program} faster than {peer}", kind,
                             f"{mine:.3f} s vs {theirs:.3f} s", verdict(mine < theirs)))
    for decoder, encoder in DECODERS.items():
        for kind in DECODER_KINDS[decoder]:
            mine, theirs = wall[(decoder, kind)], wall[(encoder, kind)]
            rows.append((f"{decoder} <= {DECODE_LIMIT:g} x {encoder}", kind,
                         f"{mine:.3f} s vs {theirs:.3f} s: {mine / theirs:.2f} x",
                         verdict(mine <= DECODE_LIMIT * theirs)))
    for program in PROGRAMS + list(DECODERS):
        for kind in DECODER_KINDS.get(program, KINDS):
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
    for (program, kernel, kind), share in targets["x memcpy"].items():
        what = f"{program} {kernel or 'fastest kernel'} >= {share:g} x memcpy"
        rows.append((what, kind) + memcpy_verdict(coders, program, kernel, kind, share))
    for (program, kernel, kind), times in X_SCALAR.items():
        what = f"{program} {kernel} >= {times:g} x scalar"
        rows.append((what, kind) + scalar_verdict(coders, program, kernel, kind, times))
    for program in PROGRAMS:
        for kind in KINDS:
            small, mid, big = peak_of[(program, kind)]
            rows.append((f"{program} peak <= {PEAK_LIMIT_KIB / 1024:g} MiB", kind,
                         f"{small} / {mid} / {big} KiB",
                         verdict(max(small, mid, big) <= PEAK_LIMIT_KIB)))
    for decoder in DECODERS:
        for kind in DECODER_KINDS[decoder]:
            big = max(run["peak"] for run in idle[(decoder, kind)])
            rows.append((f"{decoder} peak <= {PEAK_LIMIT_KIB / 1024:g} MiB", kind, f"{big} KiB",
                         verdict(big <= PEAK_LIMIT_KIB)))

    print()
    print(f"Targets for a processor of this kind ({kind_of_cpu}), set on "
          f"{targets['measured on']}")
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


def coder_rate(coders, program, kernel, kind):
    """The median rate of one kernel (None: the fastest) on one input, and its name."""
    if kernel is None:
        names = [n for n in coders if n.startswith(f"{program}/") and f"/{kind}/" in n]
    else:
        names = [n for n in coders if n.startswith(f"{program}/{kernel}/{kind}/")]
    if not names:
        return None, None
    best = max(names, key=lambda n: coders[n][0])
    return coders[best][0], best.split("/")[1]


def memcpy_verdict(coders, program, kernel, kind, share):
    """(measured, verdict) of a coder's rate against memcpy's in the same run."""
    if coders is None:
        return ("coders not run", "NOT met")
    rate, name = coder_rate(coders, program, kernel, kind)
    floor, _ = coder_rate(coders, "copy", "memcpy", "random")
    if rate is None or floor is None:
        return (f"no {program}/{kernel} figure", "NOT met")
    return (f"{rate / floor:.3f} x ({name} {rate / 1e9:.2f} GB/s, memcpy {floor / 1e9:.2f})",
            verdict(rate >= share * floor))


def scalar_verdict(coders, program, kernel, kind, times):
    """(measured, verdict) of a kernel against its coder's scalar kernel."""
    if coders is None:
        return ("coders not run", "NOT met")
    rate, _ = coder_rate(coders, program, kernel, kind)
    scalar, _ = coder_rate(coders, program, "scalar", kind)
    if scalar is None:
        return (f"no {program}/scalar figure", "NOT met")
    if rate is None:
        return ("kernel does not run on this processor", "n/a")
    return (f"{rate / scalar:.2f} x ({rate / 1e9:.2f} vs {scalar / 1e9:.2f} GB/s)",
            verdict(rate >= times * scalar))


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
        make_encoded(args, data_dir, inputs)
        idle, loaded, peaks, replace = measure(args, data_dir, inputs, loops)
        coders = None
        if not args.no_coders:
            print("Coders alone (Google Benchmark)", flush=True)
            coders = run_coders(args)
    finally:
        loops.stop()
        if not args.keep_inputs:
            for name in inputs.values():
                plain = name[:-len(".quv")] if name.endswith(".quv") else name
                for path in (name, plain, name + ".quv", name + ".out"):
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
