#!/usr/bin/env python3
"""Times the three programs and their decoders, for the default build and the
avx2-capped one, against their floors and their peers, idle and under load;
checks their CPU time and memory, runs the coders alone, and judges each
target.

Every run goes through quv_drive, which forks, answers the program's dialog
and reports the wall time, the CPU time and the peak resident set of that one
process, so programs, floors and peers are measured alike. Rounds rotate over
all commands, both builds and every input kind, so that a slow spell of the
machine falls on all of them; each round has an idle pass and a loaded pass,
so that both conditions see the same hours of a shared machine.

A program's floor is quv_floor: the programs' own dialog and processing loop
with a copy in place of the coder, writing as many bytes as the program wrote
on the same input.
"""

import argparse
import datetime
import json
import os
import re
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
FULL_ROUNDS = 7

BUILDS = ["default", "avx2"]
BUILD_TITLES = {"default": "default build (every kernel)",
                "avx2": "avx2-capped build (QUV_MAX_ISA=avx2)"}
PROGRAMS = ["digitweave", "phicode", "homosub"]
# Each decoder runs on its encoder's output of the same input.
DECODERS = {"undigitweave": "digitweave", "unphicode": "phicode", "unhomosub": "homosub"}
SHORT = {"digitweave": "dw", "phicode": "ph", "homosub": "hs"}
KINDS = {"random": "rnd", "text": "txt"}
# Text with a run of bytes homosub drops after every so many bytes it keeps:
# one drop place every 50 or 1,000 codes for unhomosub to find again.
DROP_KINDS = {"drops/50": 50, "drops/1000": 1000}
DROP_STEMS = {"drops/50": "d50", "drops/1000": "d1k"}
# The drop inputs are small: unhomosub's speed there is the question, and a
# slow decoder must not hold the run for long.
DROP_MIB = 8
DROP_TIMEOUT = 60
# The larger drop input is timed only where the 1 MiB one says it takes less
# than this; a drop input's rounds end once its runs have taken DROP_BUDGET_S.
DROP_BIG_LIMIT_S = 10
DROP_BUDGET_S = 12
# homosub drops 54 % of random bytes, a drop place every two codes or so: its
# output of them under a key is not what unhomosub is built to follow.
DECODER_KINDS = {"undigitweave": ["random", "text"], "unphicode": ["random", "text"],
                 "unhomosub": ["text"]}
PEERS = ["cat", "tr a-z A-Z", "openssl enc", "base64"]
# Every program is to be faster than these.
SLOWER_PEERS = ["tr a-z A-Z", "openssl enc", "base64"]

# The ratio to its floor each program is held to, by the kernels it runs.
FLOOR_LIMITS = {
    "avx512": {"digitweave": 1.15, "phicode": 1.5, "homosub": 1.25},
    "avx2": {"digitweave": 1.3, "phicode": 1.5, "homosub": 1.6},
}
ROW_TITLES = {"avx512": "default build on AVX-512 VBMI2", "avx2": "avx2 cap, AVX2"}
# (program, kernel, input) -> at least this many times the program's scalar
# kernel in the same run, wherever the processor runs both.
X_SCALAR = {("digitweave", "avx2", "random"): 3.5, ("digitweave", "avx2", "text"): 3.5,
            ("homosub", "avx2", "random"): 3.0, ("homosub", "avx2", "text"): 2.0}
# phicode's walk before it was split into parts, in bytes per second over
# the coder bench's inputs (fastest kernel, median of 5), on the processors
# it was measured on: (vendor, family, model) -> {input: rate}. The new walk
# is to be at least PHICODE_WALK_GAIN times as fast.
PHICODE_BEFORE = {("AuthenticAMD", 25, 1): {"random": 1.134e9, "text": 1.049e9}}
PHICODE_WALK_GAIN = 1.8
# unhomosub on text with drops: at least this many 10^6 bytes of its input a second.
DROP_RATES = {"drops/50": 10e6, "drops/1000": 100e6}
LINEAR_LIMIT = 1.25  # time per byte on the larger drop input over that on 1 MiB
DECODE_LIMIT = 2.0  # a decoder's wall time over its encoder's on the same input
CPU_LIMIT = 1.1  # user + system over wall
LOAD_LIMIT = 1.25  # loaded ratio to cat over idle ratio to cat
PEAK_CAT_LIMIT = 1.15  # peak resident set over cat's in the same run
PEAK_GROWTH_KIB = 64  # 256 MiB against 1 MiB


class Failure(Exception):
    pass


class Stopped(Exception):
    """The benchmark was sent a signal; it cleans up and ends."""


def peer_args(command, inp, out):
    """quv_drive command arguments of one peer, writing beside its input."""
    return {
        "cat": ["--stdout", out, "--", "cat", inp],
        "tr a-z A-Z": ["--stdin", inp, "--stdout", out, "--", "tr", "a-z", "A-Z"],
        "openssl enc": ["--", "openssl", "enc", "-aes-128-ctr", "-K", AES_KEY, "-iv", AES_IV,
                        "-nosalt", "-in", inp, "-out", out],
        "base64": ["--stdout", out, "--", "base64", inp],
    }[command]


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def run_driver(argv, what):
    """Runs quv_drive; a signal to the benchmark stops the run it drives."""
    driver = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              errors="replace")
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


def why_it_failed(failure):
    """A refusal or a crash as one line: the driver's verdict and the program's reason."""
    text = str(failure)
    verdict = next((line for line in text.splitlines() if line.startswith("quv_drive:")),
                   "quv_drive: failed")
    verdict = verdict.replace("quv_drive: ", "")
    program = os.path.basename(verdict.split()[0]) if verdict.split() else ""
    verdict = verdict.replace(verdict.split()[0], program, 1) if program else verdict
    console = text.split("--- console ---", 1)[1] if "--- console ---" in text else ""
    said = [line.strip() for line in console.splitlines() if line.strip() not in ("", "---")]
    # The program's own reason, on standard error, starts with its name.
    reasons = [line for line in said if program and line.startswith(program + ":")]
    last = reasons[-1] if reasons else said[-1] if said else ""
    return verdict + (f": \"{last[:120]}\"" if last else "")


class Bench:
    def __init__(self, args, data_dir):
        self.args = args
        self.data_dir = data_dir
        self.builds = {"default": args.build, "avx2": args.build_avx2}

    def drive(self, build, command, kind, name, replacing=False, timeout=None, floor_bytes=None,
              random_layout=False):
        """Runs one command once on one input; returns its measures.

        The output is unlinked before the run (unless the run is to replace it)
        and after it (unless `replacing` is "keep").
        """
        tools = os.path.join(self.builds["default"], "bench")
        drive_bin = os.path.join(tools, "quv_drive")
        inp = os.path.join(self.data_dir, name)
        argv = [drive_bin, "--timeout", str(timeout or self.args.timeout)]
        if random_layout:
            argv.append("--random-layout")
        if command in PROGRAMS or command in DECODERS:
            encoder = DECODERS.get(command, command)
            out = inp[:-len(".quv")] if command in DECODERS else inp + ".quv"
            argv += ["program", os.path.join(self.builds[build], encoder, command),
                     self.data_dir, name]
            if encoder != "digitweave":
                argv.append(KEY)
        elif command.startswith("floor "):
            out = inp + ".quv"
            argv += ["program", "--arg", str(floor_bytes), os.path.join(tools, "quv_floor"),
                     self.data_dir, name]
        else:
            out = inp + ".out"
            argv += ["command"] + peer_args(command, inp, out)
        if replacing is not True:
            remove(out)
        try:
            fields = run_driver(argv, f"{command} on {kind} ({name})")
            if floor_bytes is not None and os.path.getsize(out) != floor_bytes:
                raise Failure(f"{command} wrote {os.path.getsize(out)} bytes of {name}, "
                              f"not the {floor_bytes} it was asked for")
            return {"wall": float(fields["wall_s"]),
                    "cpu": float(fields["user_s"]) + float(fields["system_s"]),
                    "peak": int(fields["maxrss_kib"]),
                    "in_size": os.path.getsize(inp),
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


def make_inputs(bench, size, drop_size):
    maker = os.path.join(bench.builds["default"], "bench", "quv_make_input")
    wanted = {}
    for kind, stem in KINDS.items():
        # Short names: the programs' name field holds 12 characters.
        wanted[(kind, "big")] = (stem + "big", [kind, str(size)])
        wanted[(kind, "small")] = (stem + "1m", [kind, str(MIB)])
    for kind, every in DROP_KINDS.items():
        stem = DROP_STEMS[kind]
        wanted[(kind, "big")] = (stem + "big", ["text", str(drop_size)], str(every))
        wanted[(kind, "small")] = (stem + "1m", ["text", str(MIB)], str(every))
    made = {}
    for key, (name, kind_size, *every) in wanted.items():
        path = os.path.join(bench.data_dir, name)
        if not os.path.exists(path) or os.path.getsize(path) != int(kind_size[1]):
            subprocess.run([maker] + kind_size + [path] + every, check=True)
        made[key] = name
    return made


# The bytes the drop inputs' runs are made of: outside homosub's text
# classes, and the only such bytes in them.
DROPPED_RUN = re.compile(rb"[\x80-\xff\[\\{]+")


def drop_places(path):
    with open(path, "rb") as data:
        return DROPPED_RUN.findall(data.read())


def make_encoded(bench, inputs):
    """Each encoder's output of each input its decoder reads, under a name of
    its own, and each program's output size on each big input, for its floor.
    The builds' encoders write the same bytes; the default build's are used."""
    out_sizes = {}
    for program in PROGRAMS:
        kinds = list(KINDS) + (list(DROP_KINDS) if program == "homosub" else [])
        for kind in kinds:
            for label in ("big", "small") if kind in DROP_KINDS else ("big",):
                name = inputs[(kind, label)]
                keep = kind in DROP_KINDS or kind in DECODER_KINDS["un" + program]
                run = bench.drive("default", program, kind, name,
                                  replacing="keep" if keep else False)
                if label == "big":
                    out_sizes[(program, kind)] = run["out_size"]
                if keep:
                    encoded = f"{SHORT[program]}{name}.quv"
                    os.replace(os.path.join(bench.data_dir, name + ".quv"),
                               os.path.join(bench.data_dir, encoded))
                    inputs[(kind, label, program)] = encoded
                if kind in DROP_KINDS:
                    runs = drop_places(os.path.join(bench.data_dir, name))
                    kept = run["in_size"] - sum(len(r) for r in runs)
                    if kept != run["out_size"]:
                        raise Failure(f"homosub kept {run['out_size']} bytes of {name}, "
                                      f"the input was made to keep {kept}")
                    inputs[(kind, label, "places")] = len(runs)
    return out_sizes


def check_space(data_dir, size):
    # The inputs stay, and so do the encoders' outputs for the decoders
    # (1.48 + 1.5 + 1 times each text input, 1.48 + 1.5 times the random
    # one); the largest output at a time is base64's (1.35 times its input).
    need = 2 * size + 4 * MIB + 2 * DROP_MIB * MIB + 7 * size + 2 * size
    free = shutil.disk_usage(data_dir).free
    if free < need:
        raise Failure(f"{data_dir} has {free // MIB} MiB free, the benchmark needs {need // MIB} MiB")


def rotated(jobs, r):
    shift = (r * 5) % len(jobs)
    order = jobs[shift:] + jobs[:shift]
    return order[::-1] if r % 2 == 1 else order


def cpu_info():
    """The first processor's fields of /proc/cpuinfo."""
    info = {}
    with open("/proc/cpuinfo", encoding="ascii", errors="replace") as lines:
        for line in lines:
            if not line.strip():
                break
            name, _, value = line.partition(":")
            info[name.strip()] = value.strip()
    return info


def processor_line(info, flags, cores, load):
    extensions = ", ".join(
        f"{name} {'yes' if flag in flags else 'no'}"
        for name, flag in (("BMI2", "bmi2"), ("AVX2", "avx2"), ("AVX-512 F", "avx512f"),
                           ("BW", "avx512bw"), ("VBMI", "avx512vbmi"),
                           ("VBMI2", "avx512_vbmi2"), ("CD", "avx512cd")))
    return (f"Processor: {info.get('model name', 'unknown')} ({info.get('vendor_id', '?')}, "
            f"family {info.get('cpu family', '?')}, model {info.get('model', '?')}), "
            f"{cores} cores ({load} to run on)\nVector extensions: {extensions}")


def run_coders(build_dir):
    """Google Benchmark medians: name -> (bytes per second, output per input)."""
    argv = [os.path.join(build_dir, "bench", "quv_coder_bench"), "--benchmark_repetitions=3",
            "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2",
            "--benchmark_format=json"]
    done = subprocess.run(argv, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise Failure(f"quv_coder_bench failed:\n{done.stderr.strip()}")
    figures = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            figures[entry["run_name"].split("/span:")[0]] = (entry["bytes_per_second"],
                                                           entry.get("out/in"))
    return figures


def kernels_of(build_dir):
    """coder -> (kernels the build holds as [(name, needs)], the kernel it runs here)."""
    done = subprocess.run([os.path.join(build_dir, "bench", "quv_coder_bench"), "--kernels"],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise Failure(f"quv_coder_bench --kernels failed:\n{done.stderr.strip()}")
    table = {}
    for line in done.stdout.splitlines():
        coder, _, rest = line.partition(": ")
        listed, _, runs = rest.rpartition(" runs ")
        held = [(m.group(1), m.group(2).split(",") if m.group(2) else [])
                for m in re.finditer(r"(\S+)\[([^\]]*)\]", listed)]
        table[coder] = (held, runs)
    return table


def above_avx2(kernels):
    """The kernels a build holds that need more than AVX2 and BMI2."""
    return [f"{coder} {name}" for coder, (held, _) in kernels.items()
            for name, needs in held if any(n not in ("AVX2", "BMI2") for n in needs)]


def job_input(inputs, command, kind, label="big"):
    if command in DECODERS:
        return inputs[(kind, label, DECODERS[command])]
    return inputs[(kind, label)]


def measure(bench, inputs, out_sizes, loops):
    args = bench.args
    idle_jobs = ([(b, c, k) for b in BUILDS for c in PROGRAMS for k in KINDS] +
                 [(b, d, k) for b in BUILDS for d in DECODERS for k in DECODER_KINDS[d]] +
                 [(None, "floor " + p, k) for p in PROGRAMS for k in KINDS] +
                 [(None, c, k) for c in PEERS for k in KINDS])
    loaded_jobs = ([(b, c, k) for b in BUILDS for c in PROGRAMS for k in KINDS] +
                   [(None, "cat", k) for k in KINDS])
    # 1 MiB first: its time says whether the larger input is worth timing.
    drop_jobs = [(b, "unhomosub", k, label) for b in BUILDS for k in DROP_KINDS
                 for label in ("small", "big")]
    idle = {job: [] for job in idle_jobs}
    loaded = {job: [] for job in loaded_jobs}
    drops = {job: [] for job in drop_jobs}
    refused = {}
    spent = {job: 0.0 for job in drop_jobs}
    warm = {}

    def run(build, command, kind, label="big"):
        floor_bytes = None
        if command.startswith("floor "):
            floor_bytes = out_sizes[(command.split()[1], kind)]
        try:
            return bench.drive(build, command, kind, job_input(inputs, command, kind, label),
                               floor_bytes=floor_bytes)
        except Failure as failure:
            if command not in DECODERS:
                raise
            # A decoder that refuses its input, or fails, is reported, not fatal.
            refused[(build, command, kind)] = why_it_failed(failure)
            return None

    def run_drop(job, counted=True):
        """A decoder that refuses its input, or fails, is reported, not fatal."""
        build, command, kind, label = job
        if job in refused or spent[job] >= DROP_BUDGET_S:
            return
        small = (build, command, kind, "small")
        if label == "big" and small in refused:
            refused[job] = "not run: " + refused[small]
            return
        if label == "big" and small in warm:
            scale = os.path.getsize(os.path.join(bench.data_dir, job_input(
                inputs, command, kind, "big"))) / warm[small]["in_size"]
            if warm[small]["wall"] * scale > DROP_BIG_LIMIT_S:
                refused[job] = (f"not timed: about {warm[small]['wall'] * scale:.0f} s "
                                f"at its rate on 1 MiB")
                return
        try:
            got = bench.drive(build, command, kind, job_input(inputs, command, kind, label),
                              timeout=DROP_TIMEOUT)
        except Failure as failure:
            refused[job] = why_it_failed(failure)
            return
        spent[job] += got["wall"]
        if counted:
            drops[job].append(got)
        else:
            warm[job] = got

    print("Warming the page cache and the programs' pages (not counted)", flush=True)
    for build, command, kind in idle_jobs:
        run(build, command, kind)
    idle_jobs = [job for job in idle_jobs if job not in refused]
    for job in drop_jobs:
        run_drop(job, counted=False)
    for r in range(args.runs):
        print(f"Round {r + 1}/{args.runs}: idle", end="", flush=True)
        for build, command, kind in rotated(idle_jobs, r):
            if (build, command, kind) not in refused:
                got = run(build, command, kind)
                if got is not None:
                    idle[(build, command, kind)].append(got)
        for job in rotated(drop_jobs, r):
            if job not in refused:
                run_drop(job)
        print(f", loaded ({loops.count} busy loops)", flush=True)
        loops.start()
        try:
            for build, command, kind in rotated(loaded_jobs, r):
                loaded[(build, command, kind)].append(run(build, command, kind))
        finally:
            loops.stop()

    print("Peak memory on the 1 MiB inputs", flush=True)
    peaks = {}
    for _ in range(args.runs):
        for build in BUILDS:
            for command in PROGRAMS:
                for kind in KINDS:
                    got = bench.drive(build, command, kind, inputs[(kind, "small")])
                    peaks.setdefault((build, command, kind), []).append(got["peak"])
        for kind in KINDS:
            got = bench.drive(None, "cat", kind, inputs[(kind, "small")])
            peaks.setdefault((None, "cat", kind), []).append(got["peak"])
    # The same with the layout randomised, as a user's runs are, for the report.
    for _ in range(2 * args.runs):
        for build, command in [(b, c) for b in BUILDS for c in PROGRAMS] + [(None, "cat")]:
            for kind in KINDS:
                got = bench.drive(build, command, kind, inputs[(kind, "small")],
                                  random_layout=True)
                peaks.setdefault(("random layout", build, command, kind), []).append(got["peak"])

    print("Replacing a large output against creating one", flush=True)
    name = inputs[("random", "big")]
    created, replaced = [], []
    for _ in range(args.runs):
        created.append(bench.drive("default", "digitweave", "random", name, replacing="keep"))
        replaced.append(bench.drive("default", "digitweave", "random", name, replacing=True))
    for job in refused:
        idle.pop(job, None)  # a decoder that failed once is reported as failing
    for job, runs in drops.items():
        if not runs and job in warm:
            runs.append(warm[job])  # too slow to run again: its one run is all there is
    return idle, loaded, drops, refused, peaks, (created, replaced)


def median_of(runs, what):
    return statistics.median(run[what] for run in runs)


def verdict(ok):
    return "met" if ok else "NOT met"


def coder_rate(coders, program, kernel, kind):
    """The median rate of one kernel (None: the fastest) on one input, and its name."""
    prefix = f"{program}/"
    names = [n for n in coders if n.startswith(prefix) and n.endswith(f"/{kind}")
             and (kernel is None or n == f"{program}/{kernel}/{kind}")]
    if not names:
        return None, None
    best = max(names, key=lambda n: coders[n][0])
    return coders[best][0], best.split("/")[1]


class Report:
    def __init__(self, bench, results, coders, kernels, info, flags):
        self.args = bench.args
        (self.idle, self.loaded, self.drops, self.refused, self.peaks,
         self.replace) = results
        self.coders = coders
        self.kernels = kernels
        self.info = info
        self.flags = flags
        self.wall = {job: median_of(runs, "wall") for job, runs in self.idle.items()}
        self.loaded_wall = {job: median_of(runs, "wall") for job, runs in self.loaded.items()}
        self.rows = {build: [] for build in BUILDS}

    def x(self, job, other):
        return self.wall[job] / self.wall[other]

    def loaded_x_cat(self, job):
        return self.loaded_wall[job] / self.loaded_wall[(None, "cat", job[2])]

    # Peaks are medians: the same run's resident set varies by 100 KiB or so.
    def big_peak(self, job):
        return median_of(self.idle[job], "peak")

    def small_peak(self, job):
        return statistics.median(self.peaks[job])

    def cat_peak(self):
        return max(self.big_peak((None, "cat", kind)) for kind in KINDS)

    def target_row(self, build):
        """Which targets row judges a build here, and why; None where neither applies."""
        if "avx2" not in self.flags:
            return None, "this processor has no AVX2"
        if build == "default" and {"avx512bw", "avx512vbmi", "avx512_vbmi2"} <= self.flags:
            return "avx512", "this processor runs AVX-512 VBMI2"
        if build == "default":
            return "avx2", ("this processor has no AVX-512 VBMI2: the default build runs the "
                            "kernels of the avx2 cap here, and is judged by its row")
        return "avx2", "the avx2 cap"

    def processor_name(self):
        return (f"{self.info.get('model name', 'unknown')} family {self.info.get('cpu family', '?')}"
                f" model {self.info.get('model', '?')}")

    def print_header(self):
        args = self.args
        print()
        print(f"Whole process, {args.size_mib} MiB inputs in the page cache, medians of "
              f"{args.runs} interleaved rounds; loaded: {args.load} busy loops, one per core; "
              f"load average now {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        print(processor_line(self.info, self.flags, os.cpu_count(), args.load))
        for build in BUILDS:
            runs = ", ".join(f"{coder} {chosen}" for coder, (_, chosen) in self.kernels[build].items())
            print(f"Kernels the {build} build runs here: {runs}")
        default_runs = {c: k for c, (_, k) in self.kernels["default"].items()}
        capped_runs = {c: k for c, (_, k) in self.kernels["avx2"].items()}
        if default_runs == capped_runs:
            print("The two builds run the same kernels on this processor: the tables measure "
                  "the same code twice.")
        extra = above_avx2(self.kernels["avx2"])
        if extra:
            print("The avx2 cap was NOT honoured: the capped build holds " + ", ".join(extra) +
                  " (QUV_MAX_ISA is not known to this build system yet?)")

    def print_build_table(self, build):
        print()
        print(f"{BUILD_TITLES[build]} on {self.processor_name()}, {self.args.size_mib} MiB: "
              f"times the floor, cat and each peer (below 1: faster); CPU over wall; loaded over "
              f"idle (each against cat)")
        header = (f"{'command':<13} {'input':<7} {'wall s':>7} {'cpu s':>7} {'x floor':>8} "
                  f"{'x cat':>6} {'x tr':>6} {'x ossl':>7} {'x b64':>6} {'cpu/wall':>9} {'ld/idle':>8} "
                  f"{'out/in':>7} {'peak KiB 1M/big':>16}")
        print(header)
        print("-" * len(header))
        for command in PROGRAMS + list(DECODERS):
            for kind in DECODER_KINDS.get(command, KINDS):
                job = (build, command, kind)
                if job not in self.wall:
                    print(f"{command:<13} {kind:<7} {self.refused[job]}")
                    continue
                w = self.wall[job]
                floor = (f"{self.x(job, (None, 'floor ' + command, kind)):>8.2f}"
                         if command in PROGRAMS else f"{'-':>8}")
                peers = " ".join(f"{self.x(job, (None, p, kind)):>{width}.2f}"
                                 for p, width in (("cat", 6), ("tr a-z A-Z", 6),
                                                  ("openssl enc", 7), ("base64", 6)))
                cpu_s = median_of(self.idle[job], "cpu")
                cpu = cpu_s / w
                if job in self.loaded:
                    growth = self.loaded_x_cat(job) / self.x(job, (None, "cat", kind))
                    under_load = f"{growth:>8.2f}"
                else:
                    under_load = f"{'-':>8}"
                last = self.idle[job][-1]
                small = f"{self.small_peak(job):.0f}" if job in self.peaks else "-"
                peak = f"{small}/{self.big_peak(job):.0f}"
                print(f"{command:<13} {kind:<7} {w:>7.3f} {cpu_s:>7.3f} {floor} {peers} {cpu:>9.2f} "
                      f"{under_load} {last['out_size'] / last['in_size']:>7.3f} {peak:>16}")

    def print_peers(self):
        print()
        print("Floors and peers (the same for both builds)")
        header = (f"{'command':<18} {'input':<7} {'wall s':>7} {'x cat':>6} {'cpu/wall':>9} "
                  f"{'out/in':>7} {'peak KiB':>9}")
        print(header)
        print("-" * len(header))
        for command in ["floor " + p for p in PROGRAMS] + PEERS:
            for kind in KINDS:
                job = (None, command, kind)
                last = self.idle[job][-1]
                print(f"{command:<18} {kind:<7} {self.wall[job]:>7.3f} "
                      f"{self.x(job, (None, 'cat', kind)):>6.2f} "
                      f"{median_of(self.idle[job], 'cpu') / self.wall[job]:>9.2f} "
                      f"{last['out_size'] / last['in_size']:>7.3f} {self.big_peak(job):>9.0f}")
        cat_small = max(self.small_peak((None, "cat", kind)) for kind in KINDS)
        print(f"cat's peak on 1 MiB: {cat_small:.0f} KiB. Peaks are medians over the rounds, "
              f"with the address-space layout fixed (randomised, a program's peak varies by "
              f"some 180 KiB from run to run)")

    def print_random_layout_peaks(self):
        cat = statistics.median(p for kind in KINDS
                                for p in self.peaks[("random layout", None, "cat", kind)])
        print()
        print(f"Peak KiB on 1 MiB with the address-space layout randomised (no target), median "
              f"and range of {2 * self.args.runs} runs: cat {cat:.0f}")
        for build in BUILDS:
            cells = []
            for command in PROGRAMS:
                for kind in KINDS:
                    got = self.peaks[("random layout", build, command, kind)]
                    cells.append(f"{command} {KINDS[kind]} {statistics.median(got):.0f} "
                                 f"({min(got)}-{max(got)}, {statistics.median(got) / cat:.2f} x cat)")
            print(f"  {build}: " + "; ".join(cells))

    def drop_rate(self, job):
        runs = self.drops[job]
        if not runs:
            return None
        return runs[0]["in_size"] / median_of(runs, "wall")

    def print_drops(self, inputs):
        print()
        print(f"unhomosub on text with dropped runs, under a key ({self.args.drop_mib} MiB and "
              f"1 MiB; a slow decoder is timed fewer times, and on {self.args.drop_mib} MiB only where its rate on "
              f"1 MiB says under {DROP_BIG_LIMIT_S} s; MB/s = 10^6 bytes of its input a second)")
        header = f"{'build':<8} {'input':<11} {'size':<5} {'drop places':>11} {'result':<50}"
        print(header)
        print("-" * len(header))
        for job in self.drops:
            build, _, kind, label = job
            size = f"{self.args.drop_mib}M" if label == "big" else "1M"
            places = inputs[(kind, label, "places")]
            if not self.measured(job):
                result = self.refused.get(job, "not measured")
            else:
                runs = self.drops[job]
                result = (f"{self.drop_rate(job) / 1e6:8.1f} MB/s, {median_of(runs, 'wall'):.3f} s "
                          f"(median of {len(runs)}), "
                          f"cpu/wall {median_of(runs, 'cpu') / median_of(runs, 'wall'):.2f}, "
                          f"peak {median_of(runs, 'peak'):.0f} KiB")
            print(f"{build:<8} {kind:<11} {size:<5} {places:>11} {result}")

    def print_coders(self):
        print()
        if self.coders is None:
            print("Coders alone: not run (--no-coders)")
            return
        print("Coders alone over 16 MiB in memory, 128 KiB spans, median of 3 repetitions, "
              "GB/s (10^9 bytes a second)")
        names = list(dict.fromkeys(n for build in BUILDS for n in self.coders[build]))
        print(f"{'benchmark':<32} " + " ".join(f"{b:>8}" for b in BUILDS) + f" {'out/in':>7}")
        for name in names:
            cells = []
            out_in = None
            for build in BUILDS:
                figure = self.coders[build].get(name)
                cells.append(f"{figure[0] / 1e9:>8.2f}" if figure else f"{'-':>8}")
                out_in = out_in or (figure[1] if figure else None)
            shown = f"{out_in:.3f}" if out_in is not None else "-"
            print(f"{name:<32} " + " ".join(cells) + f" {shown:>7}")

    def print_replace(self):
        created, replaced = self.replace
        create_s, replace_s = median_of(created, "wall"), median_of(replaced, "wall")
        existing_mib = replaced[-1]["out_size"] / MIB
        # No target: a rename onto an existing file costs what the file
        # system makes it cost (ext4 writes the new file out first), and that
        # write-out is what keeps one output or the other through a power loss.
        print()
        print(f"Replacing an output (no target: it costs what the file system's rename costs): "
              f"digitweave on {self.args.size_mib} MiB of random bytes: no output yet "
              f"{create_s:.3f} s, over an existing {existing_mib:.0f} MiB output "
              f"{replace_s:.3f} s ({replace_s - create_s:+.3f} s)")

    def judge(self, build):
        rows = self.rows[build]
        row, why = self.target_row(build)
        for program in PROGRAMS:
            for kind in KINDS:
                job = (build, program, kind)
                floor = (None, "floor " + program, kind)
                if row is None:
                    rows.append((f"{program} x its floor", kind, why, "n/a"))
                else:
                    limit = FLOOR_LIMITS[row][program]
                    rows.append((f"{program} <= {limit:g} x its floor", kind,
                                 f"{self.x(job, floor):.2f} x", verdict(self.x(job, floor) <= limit)))
                for peer in SLOWER_PEERS:
                    mine, theirs = self.wall[job], self.wall[(None, peer, kind)]
                    rows.append((f"{program} faster than {peer}", kind,
                                 f"{mine:.3f} s vs {theirs:.3f} s", verdict(mine < theirs)))
        for decoder, encoder in DECODERS.items():
            for kind in DECODER_KINDS[decoder]:
                if (build, decoder, kind) in self.refused:
                    rows.append((f"{decoder} <= {DECODE_LIMIT:g} x {encoder}", kind,
                                 self.refused[(build, decoder, kind)][:46], "NOT met"))
                    continue
                mine, theirs = self.wall[(build, decoder, kind)], self.wall[(build, encoder, kind)]
                rows.append((f"{decoder} <= {DECODE_LIMIT:g} x {encoder}", kind,
                             f"{mine:.3f} s vs {theirs:.3f} s: {mine / theirs:.2f} x",
                             verdict(mine <= DECODE_LIMIT * theirs)))
        for program in PROGRAMS + list(DECODERS):
            for kind in DECODER_KINDS.get(program, KINDS):
                job = (build, program, kind)
                if job not in self.wall:
                    continue  # its failure is judged above
                share = median_of(self.idle[job], "cpu") / self.wall[job]
                rows.append((f"{program} cpu <= {CPU_LIMIT} x wall", kind, f"{share:.2f} x",
                             verdict(share <= CPU_LIMIT)))
        for program in PROGRAMS:
            for kind in KINDS:
                job = (build, program, kind)
                idle_x = self.x(job, (None, "cat", kind))
                growth = self.loaded_x_cat(job) / idle_x
                rows.append((f"{program} loaded x cat <= {LOAD_LIMIT} x idle", kind,
                             f"{self.loaded_x_cat(job):.2f} vs {idle_x:.2f}: {growth:.2f} x",
                             verdict(growth <= LOAD_LIMIT)))
        self.judge_drops(build, rows)
        self.judge_peaks(build, rows)
        self.judge_kernels(build, rows)

    def measured(self, job):
        return job not in self.refused and bool(self.drops[job])

    def judge_drops(self, build, rows):
        cat = self.cat_peak()
        for kind, least in DROP_RATES.items():
            big, small = ((build, "unhomosub", kind, label) for label in ("big", "small"))
            what = f"unhomosub >= {least / 1e6:g} MB/s"
            timed = big if self.measured(big) else small if self.measured(small) else None
            if timed is None:
                rows.append((what, kind, self.refused.get(small, "not measured")[:60], "NOT met"))
                continue
            rate = self.drop_rate(timed)
            where = f" on {self.args.drop_mib} MiB" if timed == big else " on 1 MiB"
            rows.append((what, kind, f"{rate / 1e6:.1f} MB/s{where}", verdict(rate >= least)))
            if timed == big and self.measured(small):
                growth = self.drop_rate(small) / rate
                rows.append((f"unhomosub s/byte on {self.args.drop_mib} MiB <= {LINEAR_LIMIT} x "
                             f"on 1 MiB",
                             kind, f"{growth:.2f} x", verdict(growth <= LINEAR_LIMIT)))
            peak = median_of(self.drops[timed], "peak")
            rows.append((f"unhomosub peak <= {PEAK_CAT_LIMIT} x cat's", kind,
                         f"{peak:.0f} vs {cat:.0f} KiB{where}",
                         verdict(peak <= PEAK_CAT_LIMIT * cat)))

    def judge_peaks(self, build, rows):
        cat = self.cat_peak()
        for program in PROGRAMS:
            for kind in KINDS:
                job = (build, program, kind)
                small, big = self.small_peak(job), self.big_peak(job)
                rows.append((f"{program} peak {self.args.size_mib} MiB - 1 MiB <= "
                             f"{PEAK_GROWTH_KIB} KiB either way", kind, f"{big:.0f} - {small:.0f} KiB",
                             verdict(abs(big - small) <= PEAK_GROWTH_KIB)))
        for program in PROGRAMS + list(DECODERS):
            for kind in DECODER_KINDS.get(program, KINDS):
                if (build, program, kind) not in self.wall:
                    continue  # its failure is judged above
                peak = self.big_peak((build, program, kind))
                if program in PROGRAMS:
                    peak = max(peak, self.small_peak((build, program, kind)))
                rows.append((f"{program} peak <= {PEAK_CAT_LIMIT} x cat's", kind,
                             f"{peak:.0f} vs {cat:.0f} KiB", verdict(peak <= PEAK_CAT_LIMIT * cat)))

    def judge_kernels(self, build, rows):
        coders = self.coders[build] if self.coders else None
        for (program, kernel, kind), times in X_SCALAR.items():
            what = f"{program} {kernel} kernel >= {times:g} x scalar"
            if coders is None:
                rows.append((what, kind, "coders not run", "n/a"))
                continue
            rate, _ = coder_rate(coders, program, kernel, kind)
            scalar, _ = coder_rate(coders, program, "scalar", kind)
            if rate is None or scalar is None:
                rows.append((what, kind, "kernel not held or not run here", "n/a"))
                continue
            rows.append((what, kind, f"{rate / scalar:.2f} x ({rate / 1e9:.2f} vs "
                         f"{scalar / 1e9:.2f} GB/s)", verdict(rate >= times * scalar)))
        here = (self.info.get("vendor_id"), int(self.info.get("cpu family", 0)),
                int(self.info.get("model", 0)))
        for kind in KINDS:
            what = f"phicode walk >= {PHICODE_WALK_GAIN:g} x before"
            before = PHICODE_BEFORE.get(here, {}).get(kind)
            if coders is None or before is None:
                rows.append((what, kind, "coders not run" if coders is None else
                             "no figure of the old walk on this processor", "n/a"))
                continue
            rate, name = coder_rate(coders, "phicode", None, kind)
            rows.append((what, kind, f"{rate / before:.2f} x ({name} {rate / 1e9:.2f} vs "
                         f"{before / 1e9:.2f} GB/s)", verdict(rate >= PHICODE_WALK_GAIN * before)))

    def print_targets(self, build):
        rows = self.rows[build]
        row, why = self.target_row(build)
        print()
        print(f"Targets, {BUILD_TITLES[build]}: "
              + (f"row \"{ROW_TITLES[row]}\" ({why})" if row else why))
        width = max(len(r[0]) for r in rows)
        for what, kind, measured, judged in rows:
            print(f"  {what:<{width}}  {kind:<10} {measured:<46} {judged}")
        met = sum(1 for r in rows if r[3] == "met")
        unmet = sum(1 for r in rows if r[3] == "NOT met")
        print(f"  {met} of {met + unmet} targets met" +
              (f", {len(rows) - met - unmet} not applicable here" if met + unmet < len(rows) else ""))

    def print_all(self, inputs):
        for build in BUILDS:
            self.judge(build)
        self.print_header()
        for build in BUILDS:
            self.print_build_table(build)
        self.print_peers()
        self.print_random_layout_peaks()
        self.print_drops(inputs)
        self.print_coders()
        self.print_replace()
        for build in BUILDS:
            self.print_targets(build)
        if self.args.runs < FULL_ROUNDS or self.args.size_mib != 256:
            print(f"\n(a trial: {self.args.runs} rounds on {self.args.size_mib} MiB; the targets "
                  f"ask for medians of {FULL_ROUNDS} on 256 MiB)")


def on_signal(signal_number, _frame):
    raise Stopped(signal_number)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the default build's folder")
    parser.add_argument("--build-avx2", required=True, help="the avx2-capped build's folder")
    parser.add_argument("--runs", type=int, default=FULL_ROUNDS)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--timeout", type=int, default=600)
    parser.add_argument("--keep-inputs", action="store_true")
    parser.add_argument("--no-coders", action="store_true")
    args = parser.parse_args()
    if args.runs < 3:
        parser.error("medians need at least 3 rounds (the targets ask for 7)")
    if args.size_mib < 1:
        parser.error("--size-mib is at least 1")
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, on_signal)
    if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
        signal.signal(signal.SIGINT, on_signal)

    args.build = os.path.abspath(args.build)
    args.build_avx2 = os.path.abspath(args.build_avx2)
    args.load = len(os.sched_getaffinity(0))
    info = cpu_info()
    flags = set(info.get("flags", "").split())
    now = datetime.datetime.now(datetime.timezone.utc)
    print(f"{now:%Y-%m-%d %H:%M} UTC, load average "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(processor_line(info, flags, os.cpu_count(), args.load))

    data_dir = os.path.join(args.build, "bench-data")
    os.makedirs(data_dir, exist_ok=True)
    size = args.size_mib * MIB
    args.drop_mib = min(DROP_MIB, args.size_mib)
    drop_size = args.drop_mib * MIB
    check_space(data_dir, size)
    bench = Bench(args, data_dir)
    kernels = {build: kernels_of(bench.builds[build]) for build in BUILDS}
    print(f"Making inputs in {data_dir} ({args.size_mib} MiB and 1 MiB of random bytes and "
          f"of text; {drop_size // MIB} MiB and 1 MiB of text with dropped runs)", flush=True)
    loops = BusyLoops(args.load)
    inputs = {}
    try:
        inputs = make_inputs(bench, size, drop_size)
        out_sizes = make_encoded(bench, inputs)
        results = measure(bench, inputs, out_sizes, loops)
        coders = None
        if not args.no_coders:
            print("Coders alone (Google Benchmark), both builds", flush=True)
            coders = {build: run_coders(bench.builds[build]) for build in BUILDS}
    finally:
        loops.stop()
        if not args.keep_inputs:
            for name in inputs.values():
                if not isinstance(name, str):
                    continue
                plain = name[:-len(".quv")] if name.endswith(".quv") else name
                for path in (name, plain, name + ".quv", name + ".out"):
                    remove(os.path.join(data_dir, path))
    Report(bench, results, coders, kernels, info, flags).print_all(inputs)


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
