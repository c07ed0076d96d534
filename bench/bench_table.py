#!/usr/bin/env python3
"""Runs the benchmark programs and prints one table of their figures against the targets.

Every benchmark case runs in a process of its own (--benchmark_filter on its exact name), so the
peak memory shown is that process's peak resident set (ru_maxrss, read by GNU time): input
generation and fixtures included, nothing left over from other cases. Time is the median of the repetitions'
wall times, beside the median CPU time; throughput is over the same wall time. Targets come from
bench/targets.toml.

Exit status: 0 when every case ran (missed targets included), 1 when a benchmark program crashed,
exited non-zero or reported an error, 2 on bad usage.
"""

import argparse
import json
import math
import os
import re
import shlex
import subprocess
import sys
import tempfile
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Name parts Google Benchmark appends for options set in code; they say nothing about the input.
_OPTION_PARTS = re.compile(r"/(min_time:[0-9.]+s?|real_time|manual_time|iterations:\d+|repeats:\d+|threads:\d+)")


def display_name(name):
    return _OPTION_PARTS.sub("", name)


def group(n):
    """Integer with thousands separators."""
    return f"{int(round(n)):,}"


def counted(n, noun):
    """'1 component', '5,000 components'."""
    return f"{group(n)} {noun.removesuffix('s') if int(round(n)) == 1 else noun}"


def fmt_time_ms(ms):
    if ms is None:
        return "-"
    if ms >= 1000:
        return f"{ms / 1000:.2f} s"
    if ms >= 100:
        return f"{ms:.0f} ms"
    if ms >= 1:
        return f"{ms:.1f} ms"
    if ms >= 0.001:
        return f"{ms * 1000:.1f} us"
    return f"{ms * 1e6:.0f} ns"


def fmt_num(v):
    if v >= 1e6:
        return f"{v / 1e6:.2f} M"
    if v >= 1e4:
        return f"{v / 1e3:.1f} k"
    if v >= 100:
        return f"{v:.0f} "
    return f"{v:.3g} "


def fmt_mb(mb):
    return "-" if mb is None else (f"{mb:.0f} MB" if mb >= 100 else f"{mb:.1f} MB")


def fmt_bytes(b):
    if b >= 1e6:
        return f"{b / 1e6:.1f} MB"
    if b >= 1e3:
        return f"{b / 1e3:.1f} kB"
    return f"{b:.0f} B"


# --- running -----------------------------------------------------------------------------------


class Case:
    """One benchmark case as run: its median figures, its process's peak memory, its failure."""

    def __init__(self, program, name):
        self.program = program
        self.name = name
        self.time_ms = None
        self.cpu_ms = None  # CPU time of the benchmark's thread; None where time is measured by hand
        self.bytes_per_second = None  # over wall time, like time_ms
        self.items_per_second = None
        self.counters = {}
        self.peak_rss_mb = None
        self.error = None
        self.repetitions = 0
        self.extra_rows = []  # notes shown under the table

    @property
    def label(self):
        return f"{self.program.removeprefix('bench_')}: {display_name(self.name)}"


_STANDARD_KEYS = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
    "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
    "aggregate_name", "aggregate_unit", "bytes_per_second", "items_per_second", "label",
    "error_occurred", "error_message",
}
_TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def filter_escape(name):
    """The name as a regular expression matching itself, escaping only what both Python's and
    Google Benchmark's (std::regex or POSIX) engines treat as special."""
    return re.sub(r"([.^$|()\[\]{}*+?\\])", r"\\\1", name)


def list_cases(program_path):
    out = subprocess.run([program_path, "--benchmark_list_tests=true"], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{os.path.basename(program_path)} --benchmark_list_tests failed: {out.stderr.strip()}")
    return [line.strip() for line in out.stdout.splitlines() if line.strip()]


# GNU time forks the benchmark from its own small process: a child started straight from this
# script would inherit this interpreter's peak RSS (Linux keeps the high-water mark across exec).
GNU_TIME = "/usr/bin/time"


def run_case(program_path, name, repetitions, log):
    """Runs one case alone; returns a Case with its median figures and the process's peak RSS."""
    case = Case(os.path.basename(program_path), name)
    with tempfile.TemporaryDirectory(prefix="fw_bench_") as tmp:
        json_path = os.path.join(tmp, "out.json")
        rss_path = os.path.join(tmp, "rss.txt")
        cmd = [
            GNU_TIME, "-f", "%M", "-o", rss_path,
            program_path,
            f"--benchmark_filter=^{filter_escape(name)}$",
            f"--benchmark_repetitions={repetitions}",
            f"--benchmark_out={json_path}",
            "--benchmark_out_format=json",
        ]
        proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=ROOT)
        err = proc.stderr.decode("utf-8", "replace")
        rss = open(rss_path, encoding="utf-8").read() if os.path.exists(rss_path) else ""
        lines = rss.strip().splitlines()
        if lines and lines[-1].strip().isdigit():
            case.peak_rss_mb = int(lines[-1]) * 1024 / 1e6
        if err.strip():
            log.write(f"--- {case.label}: standard error\n{err}")
        signal = re.search(r"terminated by signal (\d+)", rss)
        if signal or proc.returncode != 0:
            how = f"signal {signal.group(1)}" if signal else f"exit status {proc.returncode}"
            case.error = f"crashed ({how}): {err.strip().splitlines()[-1] if err.strip() else 'no message'}"
            return case
        with open(json_path, encoding="utf-8") as f:
            report = json.load(f)
        fill_from_report(case, report)
        return case


def median(values):
    v = sorted(values)
    mid = len(v) // 2
    return v[mid] if len(v) % 2 else (v[mid - 1] + v[mid]) / 2


def fill_from_report(case, report):
    """Medians over the repetitions. Bytes and items per iteration are exact per repetition (the
    rate times the time it was taken over), so the throughput is that amount over the median time."""
    runs = report.get("benchmarks", [])
    errors = [r.get("error_message", "error") for r in runs if r.get("error_occurred")]
    if errors:
        case.error = f"error: {errors[0]}"
        return
    reps = [r for r in runs if r.get("run_type") == "iteration"]
    if not reps:
        case.error = "error: no result in the benchmark's output"
        return
    case.repetitions = len(reps)
    # Google Benchmark divides by CPU time unless the case measures real or manual time.
    rate_on_real = re.search(r"/(real|manual)_time\b", case.name) is not None
    real, cpu, amounts, counters = [], [], {}, {}
    for r in reps:
        unit = _TO_MS[r.get("time_unit", "ns")]
        real.append(r["real_time"] * unit)
        cpu.append(r["cpu_time"] * unit)
        rate_s = (real[-1] if rate_on_real else cpu[-1]) / 1e3
        for key in ("bytes_per_second", "items_per_second"):
            if r.get(key):
                amounts.setdefault(key, []).append(r[key] * rate_s)
        for k, v in r.items():
            if k not in _STANDARD_KEYS and isinstance(v, (int, float)) and not isinstance(v, bool):
                # A rate counter is per second of the same time base; restate it per wall second.
                counters.setdefault(k, []).append(v * rate_s / (real[-1] / 1e3) if k.endswith("_per_s") else v)
    case.time_ms = median(real)
    if not re.search(r"/manual_time\b", case.name):
        case.cpu_ms = median(cpu)
    wall_s = case.time_ms / 1e3
    if "bytes_per_second" in amounts and wall_s:
        case.bytes_per_second = median(amounts["bytes_per_second"]) / wall_s
    if "items_per_second" in amounts and wall_s:
        case.items_per_second = median(amounts["items_per_second"]) / wall_s
    case.counters = {k: median(v) for k, v in counters.items()}


# --- HTTP figures from scripts/bench-http --json ---------------------------------------------


def http_cases(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    cases = []
    for key, title in (("health", "GET /health"), ("ping", "POST /rpc ping")):
        run = data.get(key)
        if not run:
            continue
        c = Case("http", title)
        c.time_ms = run["latency_p50_us"] / 1000
        c.counters = {
            "requests_per_s": run["requests"] / (run["duration_us"] / 1e6),
            "connections": data.get("connections", 0),
            "p99_ms": run["latency_p99_us"] / 1000,
        }
        c.peak_rss_mb = data.get("engine_peak_rss_MB")
        failed = sum(run.get("errors", {}).values())
        if failed:
            c.extra_rows.append(f"{title}: {failed} of {run['requests']} requests failed {run['errors']}")
        cases.append(c)
    gen = data.get("generate")
    if gen:
        note = f"{gen['ok']} of {gen['total']} concurrent generate requests succeeded in {gen['wall_s']:.2f} s"
        if cases:
            cases[-1].extra_rows.append(note)
        if gen["ok"] != gen["total"]:
            c = Case("http", "concurrent generate")
            c.error = f"error: {note}"
            cases.append(c)
    return cases


# --- whole-process cases: the commands as a user runs them (hyperfine) ---------------------------

HYPERFINE = "/usr/bin/hyperfine"
# Debian's interpreter, where python3-sexpdata and python3-openpyxl are installed.
SYSTEM_PYTHON = "/usr/bin/python3"
PROCESS = "process"

_SEXPDATA_READ = "import sys, sexpdata; sexpdata.loads(open(sys.argv[1]).read())"
_OPENPYXL_READ = ("import sys; from openpyxl import load_workbook; wb = load_workbook(sys.argv[1], read_only=True); "
                  "n = sum(1 for _ in wb.active.iter_rows(values_only=True)); wb.close()")


class Inputs:
    """The whole-process cases' input files, written on first use into BUILD_DIR/bench-inputs and
    kept there for later runs; one is written again when its generator is newer than it."""

    def __init__(self, build_dir, log):
        self.dir = os.path.join(build_dir, "bench-inputs")
        self.tool = os.path.join(build_dir, "bench-tools", "write_bench_schematic")
        self.log = log
        self.sizes = {}  # path -> (bytes, components)
        os.makedirs(self.dir, exist_ok=True)

    def _fresh(self, path, generator):
        return os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(generator)

    def schematic(self, mode, n):
        path = os.path.join(self.dir, f"synthetic_{mode}_{n}.kicad_sch")
        sizes_path = path + ".size"
        if not (self._fresh(path, self.tool) and os.path.exists(sizes_path)):
            out = subprocess.run([self.tool, path, f"--{mode}", str(n)], capture_output=True, text=True)
            if out.returncode != 0:
                raise RuntimeError(f"write_bench_schematic failed: {out.stderr.strip()}")
            with open(sizes_path, "w", encoding="utf-8") as f:
                f.write(out.stdout)
        with open(sizes_path, encoding="utf-8") as f:
            size, components = (int(v) for v in f.read().split())
        return path, size, components

    def fmea_sheet(self, rows):
        script = os.path.join(HERE, "lint", "make_large_fmea.py")
        path = os.path.join(self.dir, f"fmea_{rows}_rows.xlsx")
        if not self._fresh(path, script):
            out = subprocess.run([SYSTEM_PYTHON, script, path + ".tmp", str(rows)], capture_output=True, text=True)
            if out.returncode != 0:
                raise RuntimeError(f"make_large_fmea.py failed: {out.stderr.strip()}")
            os.replace(path + ".tmp", path)
        return path


def process_cases(faultweave, inputs, out_dir):
    """(name, setup) of each whole-process case; setup() writes the inputs and returns
    (command, prepare or None, allowed exit codes, counters). Timed in this order."""
    q = shlex.quote
    fw = q(faultweave)

    def schematic(mode, n, peer):
        def setup():
            path, size, components = inputs.schematic(mode, n)
            command = (f"{q(SYSTEM_PYTHON)} -c {q(_SEXPDATA_READ)} {q(path)}" if peer
                       else f"{fw} analyze {q(path)} --format json")
            return command, None, {0}, {"components": components, "file_MB": size / 1e6, "bytes": size}
        return setup

    def lint(rows, peer):
        def setup():
            path = inputs.fmea_sheet(rows)
            command = f"{q(SYSTEM_PYTHON)} -c {q(_OPENPYXL_READ)} {q(path)}" if peer else f"{fw} lint {q(path)}"
            # lint exits 1 when it finds critical issues, as it does on this sheet.
            return command, None, {0} if peer else {0, 1}, {"rows": rows}
        return setup

    def generate(into_existing):
        def setup():
            path, size, components = inputs.schematic("components", 1000)
            workbook = os.path.join(out_dir, "regenerated.xlsx" if into_existing else "generated.xlsx")
            report = os.path.splitext(workbook)[0] + ".md"
            command = f"{fw} generate {q(path)} -o {q(workbook)} --report {q(report)}"
            if into_existing:
                # Every run merges into the same workbook: the one a first generate wrote.
                first = os.path.join(out_dir, "first.xlsx")
                done = subprocess.run([faultweave, "generate", path, "-o", first], capture_output=True, text=True)
                if done.returncode != 0:
                    raise RuntimeError(f"faultweave generate failed: {done.stderr.strip()}")
                prepare = f"cp {q(first)} {q(workbook)}"
            else:
                prepare = f"rm -f {q(workbook)} {q(report)}"
            return command, prepare, {0}, {"components": components, "file_MB": size / 1e6}
        return setup

    return [
        ("faultweave --version", lambda: (f"{fw} --version", None, {0}, {})),
        ("analyze --format json, 2 MB schematic", schematic("bytes", 2_000_000, False)),
        ("sexpdata.loads, 2 MB schematic", schematic("bytes", 2_000_000, True)),
        # The in-process schematic benchmarks' file (10 MiB).
        ("analyze --format json, 10 MB schematic", schematic("bytes", 10 << 20, False)),
        ("lint, 10,000 rows", lint(10_000, False)),
        ("openpyxl read-only load, 10,000 rows", lint(10_000, True)),
        ("lint, 100,000 rows", lint(100_000, False)),
        ("generate --report, new workbook", generate(False)),
        ("generate --report, into its workbook", generate(True)),
    ]


def run_process_case(name, setup, repetitions, log):
    """Times one command with hyperfine (median wall time of its runs, CPU time as user plus
    system), then runs it once more under GNU time for its peak RSS."""
    case = Case(PROCESS, name)
    try:
        command, prepare, exit_codes, counters = setup()
    except RuntimeError as e:
        case.error = f"error: {e}"
        return case
    case.counters = {k: v for k, v in counters.items() if k != "bytes"}
    with tempfile.TemporaryDirectory(prefix="fw_bench_") as tmp:
        json_path = os.path.join(tmp, "out.json")
        cmd = [HYPERFINE, "--shell=none", "--warmup", "1", "--min-runs", str(max(repetitions, 3)),
               "--style", "none", "--export-json", json_path]
        if exit_codes != {0}:
            cmd.append("--ignore-failure")
        if prepare:
            cmd += ["--prepare", prepare]
        cmd.append(command)
        proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=ROOT)
        err = proc.stderr.decode("utf-8", "replace")
        if err.strip():
            log.write(f"--- {case.label}: hyperfine's standard error\n{err}")
        if proc.returncode != 0 or not os.path.exists(json_path):
            case.error = f"hyperfine failed: {err.strip().splitlines()[-1] if err.strip() else 'no message'}"
            return case
        with open(json_path, encoding="utf-8") as f:
            result = json.load(f)["results"][0]
        bad = sorted(set(result.get("exit_codes", [])) - exit_codes)
        if bad:
            case.error = f"error: exit status {bad[0]} from {command}"
            return case
        case.repetitions = len(result["times"])
        case.time_ms = result["median"] * 1e3
        case.cpu_ms = (result["user"] + result["system"]) * 1e3
        if "bytes" in counters:
            case.bytes_per_second = counters["bytes"] / result["median"]
        if "rows" in counters:
            case.counters["rows_per_s"] = counters["rows"] / result["median"]
        if prepare:
            subprocess.run(shlex.split(prepare), check=False)
        rss_path = os.path.join(tmp, "rss.txt")
        subprocess.run([GNU_TIME, "-f", "%M", "-o", rss_path] + shlex.split(command),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=ROOT)
        lines = open(rss_path, encoding="utf-8").read().strip().splitlines() if os.path.exists(rss_path) else []
        if lines and lines[-1].strip().isdigit():
            case.peak_rss_mb = int(lines[-1]) * 1024 / 1e6
    return case


# --- targets and columns -----------------------------------------------------------------------


def load_targets(path):
    with open(path, "rb") as f:
        return tomllib.load(f)


def matches(entry, case):
    return entry.get("program") == case.program and re.search(entry["benchmark"], case.name)


def item_noun(items, case):
    for pattern, noun in items.items():
        if re.search(pattern, case.name):
            return noun
    return "items"


def input_size(case, items):
    """What one iteration works on, from the benchmark's own counters and throughput."""
    c = case.counters
    parts = []
    if case.program == "http":
        return f"{group(c['connections'])} connections"
    for key in ("components", "rows", "nodes", "failure_modes"):
        if key in c:
            parts.append(counted(c[key], key.replace("_", " ")))
            break
    if "file_MB" in c or "files_MB" in c:
        parts.append(f"{c.get('file_MB', c.get('files_MB')):.1f} MB")
    elif case.bytes_per_second and case.time_ms:
        parts.append(fmt_bytes(case.bytes_per_second * case.time_ms / 1e3))
    if not parts and case.items_per_second and case.time_ms:
        parts.append(counted(case.items_per_second * case.time_ms / 1e3, item_noun(items, case)))
    return ", ".join(parts) if parts else "-"


def throughput(case, items):
    c = case.counters
    if case.program == "http":
        return f"{fmt_num(c['requests_per_s'])}req/s"
    if case.bytes_per_second:
        return f"{case.bytes_per_second / 1e6:.1f} MB/s"
    if case.items_per_second:
        return f"{fmt_num(case.items_per_second)}{item_noun(items, case)}/s"
    for key, value in c.items():
        if key.endswith("_per_s"):
            return f"{fmt_num(value)}{key.removesuffix('_per_s')}/s"
    if "components" in c and case.time_ms:
        return f"{fmt_num(c['components'] / (case.time_ms / 1e3))}components/s"
    return "-"


def evaluate(entry, case, by_name):
    """(value text, target text, ratio) of one target on one case; ratio < 1 is met."""
    metric = entry["metric"]
    limit_max, limit_min = entry.get("max"), entry.get("min")
    if metric == "time_ms":
        value, shown = case.time_ms, fmt_time_ms(case.time_ms)
        target = f"<= {limit_max:g} ms"
    elif metric == "throughput_MBps":
        value = case.bytes_per_second / 1e6 if case.bytes_per_second else None
        shown, target = (f"{value:.1f} MB/s" if value else "-"), f">= {limit_min:g} MB/s"
    elif metric == "peak_rss_MB":
        value, shown, target = case.peak_rss_mb, fmt_mb(case.peak_rss_mb), f"<= {limit_max:g} MB peak"
    elif metric.startswith("counter:"):
        key = metric.removeprefix("counter:")
        value = case.counters.get(key)
        shown = "-" if value is None else f"{value:.3g}"
        target = f"{key} <= {limit_max:g}" if limit_max is not None else f"{key} >= {limit_min:g}"
    elif metric == "speedup_over":
        other = next((o for n, o in by_name.items() if n[0] == case.program and re.search(entry["other"], n[1])), None)
        value = other.time_ms / case.time_ms if other and other.time_ms and case.time_ms else None
        shown = "-" if value is None else f"{value:.1f}x"
        short = display_name(other.name).removeprefix("BM_").split("/")[0] if other else entry["other"]
        target = f">= {limit_min:g}x {short}"
    elif metric == "time_over":
        other = next((o for n, o in by_name.items() if n[0] == case.program and re.search(entry["other"], n[1])), None)
        value = case.time_ms / other.time_ms if other and other.time_ms and case.time_ms else None
        shown = "-" if value is None else f"{value:.2f}x"
        target = f"<= {limit_max:g}x {display_name(other.name) if other else entry['other']}"
    elif metric == "http_rps":
        value = case.counters.get("requests_per_s")
        shown, target = f"{fmt_num(value)}req/s", f">= {group(limit_min)} req/s"
    else:
        raise ValueError(f"unknown metric {metric!r} in targets")
    if value is None:
        return shown, target, None
    ratio = value / limit_max if limit_max is not None else (limit_min / value if value else math.inf)
    return shown, target, ratio


def fmt_ratio(ratio):
    if ratio is None:
        return "-"
    text = f"{ratio:.2f}"
    # "1.00" would read the same for a met and a missed target.
    return f"{ratio:.3f}" if text == "1.00" else text


def build_rows(cases, targets):
    items = targets.get("items", {})
    by_name = {(c.program, c.name): c for c in cases}
    rows, summary = [], {"met": 0, "missed": 0, "errors": 0}
    for case in cases:
        head = [case.label]
        if case.error:
            rows.append(head + ["-", "-", "-", "-", fmt_mb(case.peak_rss_mb), "-", "-", "ERROR"])
            summary["errors"] += 1
            continue
        head += [input_size(case, items), fmt_time_ms(case.time_ms), fmt_time_ms(case.cpu_ms), throughput(case, items),
                 fmt_mb(case.peak_rss_mb)]
        entries = [t for t in targets.get("target", []) if matches(t, case)]
        if not entries:
            rows.append(head + ["-", "-", "-"])
            continue
        for i, entry in enumerate(entries):
            shown, target, ratio = evaluate(entry, case, by_name)
            met = ratio is not None and ratio <= 1.0
            summary["met" if met else "missed"] += 1
            if entry["metric"] not in ("time_ms", "throughput_MBps", "peak_rss_MB", "http_rps"):
                target = f"{target} (is {shown})"
            lead = head if i == 0 else [""] * len(head)
            rows.append(lead + [target, fmt_ratio(ratio), "met" if met else "MISSED"])
    return rows, summary


HEADER = ["benchmark", "input", "time (median)", "cpu", "throughput", "peak RSS", "target", "ratio", "verdict"]


RIGHT_ALIGNED = {"time (median)", "cpu", "throughput", "peak RSS", "ratio", "time per component"}


def render(rows, header, markdown):
    if markdown:
        lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        lines += ["| " + " | ".join(r) + " |" for r in rows]
        return "\n".join(lines)
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
    right = {i for i, h in enumerate(header) if h in RIGHT_ALIGNED}

    def line(r):
        return "  ".join(c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip()

    return "\n".join([line(header), "  ".join("-" * w for w in widths)] + [line(r) for r in rows])


# --- the scale series --------------------------------------------------------------------------


def slope(points):
    """Least-squares slope of log(time) on log(size): 1 is linear growth, 2 quadratic."""
    xs = [math.log(n) for n, _ in points]
    ys = [math.log(t) for _, t in points]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else float("nan")


def scale_table(cases, series_rule, markdown):
    """Rows of the scale series and its linearity verdict (None when fewer than two steps ran)."""
    key = series_rule["size_counter"]
    series = sorted(
        ((c.counters[key], c.time_ms, c)
         for c in cases
         if c.program == series_rule["program"] and re.search(series_rule["benchmark"], c.name) and not c.error and key in c.counters),
        key=lambda s: s[:2])
    if len(series) < 2:
        return None, None
    rows, prev = [], None
    for n, t, c in series:
        step = "-" if prev is None else f"{t / prev[1]:.2f}x time for {n / prev[0]:.2f}x {key}"
        rows.append([group(n), fmt_time_ms(t), fmt_time_ms(t / n), fmt_time_ms(c.cpu_ms / n if c.cpu_ms else None),
                     fmt_mb(c.peak_rss_mb), step])
        prev = (n, t)
    one = key[:-1] if key.endswith("s") else key
    text = render(rows, [key, "time (median)", f"time per {one}", "cpu", "peak RSS", "against the step before"], markdown)
    base = min(series, key=lambda s: abs(math.log(s[0] / series_rule["base"])))
    top = series[-1]
    growth = (top[1] / top[0]) / (base[1] / base[0])
    points_from_base = [(n, t) for n, t, _ in series if n >= base[0]]
    lines = [text, ""]
    lines.append(f"log-log slope of time on {key}: {slope([(n, t) for n, t, _ in series]):.2f} over the whole series"
                 + (f", {slope(points_from_base):.2f} from {group(base[0])} up" if len(points_from_base) >= 2 else "")
                 + " (1.00 is linear)")
    if all(c.cpu_ms for _, _, c in series):
        lines.append(f"the same on CPU time: {slope([(n, c.cpu_ms) for n, _, c in series]):.2f} over the whole series")
    if top is base:
        return "\n".join(lines), None
    met = growth <= series_rule["max_per_component_growth"]
    lines.append(f"t({group(top[0])})/t({group(base[0])}) = {top[1] / base[1]:.1f} for {top[0] / base[0]:.1f}x the {key}; "
                 f"time per {key[:-1]} grows {growth:.2f}x (target <= {series_rule['max_per_component_growth']:g}x): "
                 + ("met" if met else "MISSED"))
    return "\n".join(lines), met


# --- main --------------------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("filter", nargs="?", default="", help="regular expression searched in 'program/benchmark' names")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    ap.add_argument("--targets", default=os.path.join(HERE, "targets.toml"))
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--http-json", help="figures written by scripts/bench-http --json")
    ap.add_argument("--no-process", action="store_true", help="leave out the whole-process table")
    ap.add_argument("--markdown", action="store_true", help="print the tables as Markdown")
    ap.add_argument("--log", help="where the benchmarks' standard error goes (default: BUILD_DIR/bench-table.log)")
    args = ap.parse_args()
    try:
        name_filter = re.compile(args.filter)
    except re.error as e:
        print(f"bench: bad filter {args.filter!r}: {e}", file=sys.stderr)
        return 2
    targets = load_targets(args.targets)

    bench_dir = os.path.join(args.build_dir, "bench")
    programs = sorted(
        os.path.join(bench_dir, p)
        for p in os.listdir(bench_dir) if os.path.isfile(os.path.join(bench_dir, p)) and os.access(os.path.join(bench_dir, p), os.X_OK)
    ) if os.path.isdir(bench_dir) else []
    if not os.access(GNU_TIME, os.X_OK):
        print(f"bench: {GNU_TIME} is missing (Debian package time; scripts/install-deps installs it)", file=sys.stderr)
        return 2
    faultweave = os.path.join(args.build_dir, "bin", "faultweave")
    if not args.no_process:
        for path, what in ((HYPERFINE, "Debian package hyperfine"), (faultweave, "build the release preset first"),
                           (os.path.join(args.build_dir, "bench-tools", "write_bench_schematic"), "build the release preset first")):
            if not os.access(path, os.X_OK):
                print(f"bench: {path} is missing ({what}; or --no-process)", file=sys.stderr)
                return 2
    if not programs:
        print(f"bench: no benchmark programs in {bench_dir} (build the release preset first)", file=sys.stderr)
        return 2

    cases, crashed = [], False
    load_start = os.getloadavg()
    log_path = args.log or os.path.join(args.build_dir, "bench-table.log")
    with open(log_path, "w", encoding="utf-8") as log:
        for program in programs:
            prog = os.path.basename(program)
            try:
                names = list_cases(program)
            except RuntimeError as e:
                print(f"bench: {e}", file=sys.stderr)
                crashed = True
                continue
            for name in names:
                if not name_filter.search(f"{prog}/{name}"):
                    continue
                print(f"bench: running {prog} {name}", file=sys.stderr, flush=True)
                case = run_case(program, name, args.repetitions, log)
                crashed |= case.error is not None
                cases.append(case)
        if args.http_json:
            for case in http_cases(args.http_json):
                crashed |= case.error is not None
                cases.append(case)
        load_end = os.getloadavg()
        processes = []
        if not args.no_process:
            with tempfile.TemporaryDirectory(prefix="fw_bench_process_") as out_dir:
                inputs = Inputs(args.build_dir, log)
                for name, setup in process_cases(faultweave, inputs, out_dir):
                    if not name_filter.search(f"{PROCESS}/{name}"):
                        continue
                    print(f"bench: timing the whole process: {name}", file=sys.stderr, flush=True)
                    case = run_process_case(name, setup, args.repetitions, log)
                    crashed |= case.error is not None
                    processes.append(case)
        process_load_end = os.getloadavg()
    if not cases and not processes:
        print(f"bench: no benchmark matches {args.filter!r}", file=sys.stderr)
        return 2

    rows, summary = build_rows(cases, targets)
    # A benchmark may fix its own repetition count (->Repetitions(n)); those are named.
    own = [f"{display_name(c.name)}: {c.repetitions}" for c in cases
           if c.program != "http" and not c.error and c.repetitions != args.repetitions]
    reps = f"{args.repetitions} repetition{'s' if args.repetitions != 1 else ''}" + (f" ({', '.join(own)})" if own else "")
    if cases:
        print(f"Benchmarks: median of {reps}.\n"
              "time: wall time of one iteration (cpu: its CPU time); throughput over the same wall time;"
              " peak RSS: peak resident memory of the process that ran the case alone (ru_maxrss, GNU time).\n"
              "ratio: time/target, memory/target or target/throughput; below 1 is met. MB = 10^6 bytes.")
        print(f"Machine: {os.cpu_count()} cores, load average (1 min) {load_start[0]:.1f} at the start,"
              f" {load_end[0]:.1f} at the end.\n")
        print(render(rows, HEADER, args.markdown))
        notes = [(c.label, n) for c in cases for n in c.extra_rows]
        http = [c for c in cases if c.program == "http" and not c.error]
        if http:
            notes.insert(0, ("http", "p99 latency: " + ", ".join(f"{c.name} {fmt_time_ms(c.counters['p99_ms'])}" for c in http)
                             + "; time (median) is the median request latency, peak RSS the service's (VmHWM)"))
        if not args.filter:
            # A target nothing matched is a renamed benchmark or a typo in the targets file.
            for t in targets.get("target", []):
                if t["program"] not in ("http", PROCESS) and not any(matches(t, c) for c in cases):
                    notes.append(("", f"target {t['program']} {t['benchmark']} {t['metric']}: no benchmark ran under that name"))
                    summary["missed"] += 1
        for _, note in notes:
            print(f"  {note}")

    series_rule = targets.get("scale")
    if series_rule:
        text, met = scale_table(cases, series_rule, args.markdown)
        if text:
            print(f"\nScale series of the whole run ({series_rule['program']}, time per component):\n")
            print(text)
            if met is not None:
                summary["met" if met else "missed"] += 1

    if processes:
        process_rows, process_summary = build_rows(processes, targets)
        for k, v in process_summary.items():
            summary[k] += v
        print("\nWhole process: each command as a user runs it (start-up, reading the input and writing"
              " the output included), timed by hyperfine after one warm-up run; peers are timed in the same run.\n"
              "time: median wall time of the runs (cpu: mean user plus system time); peak RSS: one more run"
              " under GNU time.")
        print(f"Machine: {os.cpu_count()} cores, load average (1 min) {load_end[0]:.1f} at the start,"
              f" {process_load_end[0]:.1f} at the end.\n")
        print(render(process_rows, HEADER, args.markdown))
        if not args.filter:
            for t in targets.get("target", []):
                if t["program"] == PROCESS and not any(matches(t, c) for c in processes):
                    print(f"  target {t['program']} {t['benchmark']} {t['metric']}: no command ran under that name")
                    summary["missed"] += 1

    print(f"\ntargets: {summary['met']} met, {summary['missed']} MISSED"
          + (f"; {summary['errors']} benchmark(s) failed, see {log_path}" if summary["errors"] else ""))
    return 1 if crashed else 0


if __name__ == "__main__":
    sys.exit(main())
