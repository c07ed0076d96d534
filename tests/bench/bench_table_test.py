"""The benchmark table (bench/bench_table.py) driven against stand-in benchmark programs that
answer like Google Benchmark: --benchmark_list_tests, and one case written as JSON to
--benchmark_out. Checks ratios and verdicts, the exit status on crashes and failures, per-case
peak memory, the filter, the scale series, the whole-process table (with stand-in commands under
the real hyperfine) and the shipped targets file."""

import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import tomllib
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "bench", "bench_table.py")

sys.path.insert(0, os.path.join(ROOT, "bench"))
import bench_table  # noqa: E402

# The whole-process table's case names (the commands are only built when a case runs).
PROCESS_NAMES = [name for name, _ in bench_table.process_cases("faultweave", None, "/nonexistent")]

# A stand-in benchmark program: CASES maps a benchmark name to what its run gives.
PROGRAM = textwrap.dedent("""\
    import json, os, re, sys
    CASES = json.loads({cases!r})
    args = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
    if args.get("--benchmark_list_tests") == "true":
        print("\\n".join(CASES))
        sys.exit(0)
    pattern = re.compile(args["--benchmark_filter"])
    ran = [n for n in CASES if pattern.search(n)]
    assert len(ran) == 1, ran
    name = ran[0]
    case = CASES[name]
    if case.get("crash"):
        sys.stderr.write("boom\\n")
        sys.stderr.flush()
        os.abort()
    hold = bytearray(case.get("alloc_mb", 0) << 20)
    for i in range(0, len(hold), 4096):
        hold[i] = 1
    reps = int(args["--benchmark_repetitions"])
    runs = []
    for i in range(reps):
        real = case.get("real_ms_reps", [case.get("real_ms", 1.0)] * reps)[i]
        run = {{"name": name, "run_name": name, "run_type": "iteration", "repetitions": reps, "repetition_index": i,
               "threads": 1, "iterations": 3, "real_time": real, "cpu_time": case.get("cpu_ms", real),
               "time_unit": "ms"}}
        run.update(case.get("fields", {{}}))
        runs.append(run)
    # Aggregates as Google Benchmark appends them; the table takes its own medians of the runs.
    runs.append(dict(runs[0], name=name + "_mean", run_type="aggregate", aggregate_name="mean", real_time=1e9))
    if "error" in case:
        runs = [{{"name": name, "run_name": name, "run_type": "iteration", "error_occurred": True,
                 "error_message": case["error"]}}]
    with open(args["--benchmark_out"], "w") as f:
        json.dump({{"context": {{}}, "benchmarks": runs}}, f)
    """)


class BenchTable(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.build = self.tmp.name
        os.makedirs(os.path.join(self.build, "bench"))
        self.targets = os.path.join(self.build, "targets.toml")

    def tearDown(self):
        self.tmp.cleanup()

    def program(self, name, cases):
        path = os.path.join(self.build, "bench", name)
        with open(path, "w") as f:
            f.write(f"#!{sys.executable}\n" + PROGRAM.format(cases=json.dumps(cases)))
        os.chmod(path, 0o755)

    def run_table(self, targets, *extra, process=False):
        with open(self.targets, "w") as f:
            f.write(targets)
        out = subprocess.run([sys.executable, SCRIPT, "--build-dir", self.build, "--targets", self.targets,
                              "--repetitions", "3", *extra, *([] if process else ["--no-process"])],
                             capture_output=True, text=True)
        return out.returncode, out.stdout, out.stderr

    @staticmethod
    def row(stdout, label):
        """The cells of the table row that starts with `label`."""
        for line in stdout.splitlines():
            if line.startswith(label + " ") or line == label:
                return re.split(r"\s{2,}", line.strip())
        raise AssertionError(f"no row {label!r} in:\n{stdout}")

    def test_ratios_and_verdicts_in_both_directions(self):
        self.program("bench_x", {
            "BM_Fast": {"real_ms_reps": [9, 50, 10]},  # median 10: one slow repetition does not count
            "BM_Slow/real_time": {"real_ms": 30},
            # 1 MB per iteration, rate stated over 10 ms of CPU but 20 ms of wall time: 50 MB/s.
            "BM_Read": {"real_ms": 20, "cpu_ms": 10, "fields": {"bytes_per_second": 1e8}},
            "BM_Heap": {"real_ms": 1, "fields": {"peak_mem_x_file": 12.5}},
            "BM_Free": {"real_ms": 5},
            "BM_Edge": {"real_ms": 20.05},  # just over: the ratio must not round to a met-looking 1.00
            "BM_Manual/manual_time": {"real_ms": 5, "cpu_ms": 0.01},
        })
        targets = textwrap.dedent("""\
            [[target]]
            program = "bench_x"
            benchmark = "^BM_Fast$"
            metric = "time_ms"
            max = 20
            [[target]]
            program = "bench_x"
            benchmark = "^BM_Slow"
            metric = "time_ms"
            max = 20
            [[target]]
            program = "bench_x"
            benchmark = "^BM_Read$"
            metric = "throughput_MBps"
            min = 40
            [[target]]
            program = "bench_x"
            benchmark = "^BM_Read$"
            metric = "throughput_MBps"
            min = 100
            [[target]]
            program = "bench_x"
            benchmark = "^BM_Edge$"
            metric = "time_ms"
            max = 20
            [[target]]
            program = "bench_x"
            benchmark = "^BM_Heap$"
            metric = "counter:peak_mem_x_file"
            max = 10
            """)
        rc, out, err = self.run_table(targets)
        self.assertEqual(rc, 0, err)  # missed targets are shown, not an error
        self.assertEqual(self.row(out, "x: BM_Fast")[-3:], ["<= 20 ms", "0.50", "met"])
        slow = self.row(out, "x: BM_Slow")  # the option suffix is not shown
        self.assertEqual(slow[-3:], ["<= 20 ms", "1.50", "MISSED"])
        read = self.row(out, "x: BM_Read")
        self.assertIn("1.0 MB", read)
        self.assertIn("50.0 MB/s", read)
        self.assertEqual(read[2:4], ["20.0 ms", "10.0 ms"])  # wall, then CPU
        self.assertEqual(self.row(out, "x: BM_Manual")[2:4], ["5.0 ms", "-"])  # no CPU time of its own
        self.assertEqual(read[-3:], [">= 40 MB/s", "0.80", "met"])
        # The second target of the same case follows on a row of its own.
        lines = out.splitlines()
        at = next(i for i, l in enumerate(lines) if l.startswith("x: BM_Read"))
        self.assertEqual(re.split(r"\s{2,}", lines[at + 1].strip()), [">= 100 MB/s", "2.00", "MISSED"])
        self.assertEqual(self.row(out, "x: BM_Heap")[-3:], ["peak_mem_x_file <= 10 (is 12.5)", "1.25", "MISSED"])
        self.assertEqual(self.row(out, "x: BM_Free")[-3:], ["-", "-", "-"])
        self.assertEqual(self.row(out, "x: BM_Edge")[-3:], ["<= 20 ms", "1.002", "MISSED"])
        self.assertIn("targets: 2 met, 4 MISSED", out)

    def test_crash_and_error_give_failure_status_and_the_rest_still_runs(self):
        self.program("bench_a", {"BM_Crash": {"crash": True}, "BM_Error": {"error": "pipeline failed"}})
        self.program("bench_b", {"BM_Ok": {"real_ms": 2}})
        rc, out, err = self.run_table("")
        self.assertEqual(rc, 1)
        self.assertEqual(self.row(out, "a: BM_Crash")[-1], "ERROR")
        self.assertEqual(self.row(out, "a: BM_Error")[-1], "ERROR")
        self.assertEqual(self.row(out, "b: BM_Ok")[2], "2.0 ms")
        with open(os.path.join(self.build, "bench-table.log")) as f:
            self.assertIn("boom", f.read())

    def test_peak_memory_is_measured_per_case(self):
        self.program("bench_m", {"BM_Big": {"alloc_mb": 120}, "BM_Small": {}})
        rc, out, err = self.run_table("")
        self.assertEqual(rc, 0, err)
        big = float(self.row(out, "m: BM_Big")[5].removesuffix(" MB"))
        small = float(self.row(out, "m: BM_Small")[5].removesuffix(" MB"))
        self.assertGreater(big, 120 * 1.048)  # 120 MiB in MB
        self.assertLess(small, 60)

    def test_peak_memory_does_not_include_the_runner(self):
        # A program far smaller than any Python interpreter: its peak must not be the runner's.
        path = os.path.join(self.build, "bench", "bench_tiny")
        with open(path, "w") as f:
            f.write(textwrap.dedent("""\
                #!/bin/sh
                for a in "$@"; do
                  case "$a" in
                    --benchmark_list_tests=true) echo BM_Tiny; exit 0 ;;
                    --benchmark_out=*) out="${a#--benchmark_out=}" ;;
                  esac
                done
                printf '{"benchmarks":[{"name":"BM_Tiny","run_type":"iteration","iterations":1,"real_time":1,"cpu_time":1,"time_unit":"ms"}]}' >"$out"
                """))
        os.chmod(path, 0o755)
        rc, out, err = self.run_table("")
        self.assertEqual(rc, 0, err)
        self.assertLess(float(self.row(out, "tiny: BM_Tiny")[5].removesuffix(" MB")), 8)

    def test_filter_selects_program_or_case(self):
        self.program("bench_p", {"BM_One": {}, "BM_Two": {}})
        self.program("bench_q", {"BM_One": {}})
        for pattern, expected in (("bench_q", {"q: BM_One"}), ("Two", {"p: BM_Two"}),
                                  ("One", {"p: BM_One", "q: BM_One"})):
            with self.subTest(pattern=pattern):
                rc, out, _ = self.run_table("", pattern)
                self.assertEqual(rc, 0)
                shown = {l.split("  ")[0] for l in out.splitlines() if re.match(r"^[pq]: ", l)}
                self.assertEqual(shown, expected)
        rc, _, err = self.run_table("", "nothing-matches")
        self.assertEqual(rc, 2)
        self.assertIn("no benchmark matches", err)

    def test_unmatched_target_is_reported(self):
        self.program("bench_r", {"BM_Here": {}})
        rc, out, _ = self.run_table('[[target]]\nprogram = "bench_r"\nbenchmark = "^BM_Gone"\nmetric = "time_ms"\nmax = 1\n')
        self.assertEqual(rc, 0)
        self.assertIn("no benchmark ran under that name", out)
        self.assertIn("0 met, 1 MISSED", out)

    def test_scale_series_slope_and_verdict(self):
        targets = textwrap.dedent("""\
            [scale]
            program = "bench_pipeline"
            benchmark = "^BM_Run/"
            size_counter = "components"
            base = 1000
            max_per_component_growth = 1.25
            """)
        for power, slope, verdict in ((1.0, "1.00", "met"), (2.0, "2.00", "MISSED")):
            with self.subTest(power=power):
                self.program("bench_pipeline", {
                    f"BM_Run/{n}/real_time": {"real_ms": n ** power / 100, "fields": {"components": n}}
                    for n in (100, 1000, 5000, 20000)})
                rc, out, err = self.run_table(targets)
                self.assertEqual(rc, 0, err)
                self.assertIn(f"log-log slope of time on components: {slope} over the whole series", out)
                last = next(l for l in out.splitlines() if l.startswith("t(20,000)/t(1,000)"))
                self.assertTrue(last.endswith(verdict), last)
                self.assertIn(f"targets: {1 if verdict == 'met' else 0} met", out)

    def test_http_rows_from_bench_http_json(self):
        self.program("bench_s", {"BM_Ping": {}})
        figures = {"connections": 32, "engine_peak_rss_MB": 21.0,
                   "generate": {"ok": 8, "total": 8, "wall_s": 1.5},
                   "ping": {"requests": 40000, "duration_us": 10_000_000, "latency_p50_us": 1500,
                            "latency_p99_us": 7000, "latency_mean_us": 2000.0,
                            "errors": {"connect": 0, "read": 0, "write": 0, "status": 0, "timeout": 0}}}
        path = os.path.join(self.build, "http.json")
        with open(path, "w") as f:
            json.dump(figures, f)
        rc, out, err = self.run_table('[[target]]\nprogram = "http"\nbenchmark = "^POST /rpc ping"\n'
                                      'metric = "http_rps"\nmin = 5000\n', "--http-json", path)
        self.assertEqual(rc, 0, err)
        ping = self.row(out, "http: POST /rpc ping")
        self.assertEqual(ping[1:6], ["32 connections", "1.5 ms", "-", "4000 req/s", "21.0 MB"])
        self.assertEqual(ping[-3:], [">= 5,000 req/s", "1.25", "MISSED"])
        self.assertIn("p99 latency: POST /rpc ping 7.0 ms", out)
        self.assertIn("8 of 8 concurrent generate requests succeeded", out)


@unittest.skipUnless(os.access("/usr/bin/hyperfine", os.X_OK), "needs Debian's hyperfine")
class ProcessTable(BenchTable):
    """The whole-process table, with stand-ins for the faultweave command and the schematic writer."""

    def command(self, rel, script):
        path = os.path.join(self.build, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)

    TARGETS = textwrap.dedent("""\
        [[target]]
        program = "process"
        benchmark = "^faultweave --version$"
        metric = "time_ms"
        max = {max}
        """)

    def test_a_command_is_timed_from_outside_and_judged(self):
        self.program("bench_x", {"BM_A": {"real_ms": 1.0}})
        self.command("bench-tools/write_bench_schematic", "exit 1\n")
        # 30 ms of sleep: far over a 5 ms target, far under a 5 s one.
        self.command("bin/faultweave", "sleep 0.03\n")
        for limit, verdict in ((5, "MISSED"), (5000, "met")):
            with self.subTest(limit=limit):
                code, out, err = self.run_table(self.TARGETS.format(max=limit), "process/faultweave --version",
                                                process=True)
                self.assertEqual(code, 0, err)
                row = self.row(out, "process: faultweave --version")
                self.assertEqual(row[-1], verdict, out)
                ms = float(row[2].removesuffix(" ms"))
                self.assertGreaterEqual(ms, 30)
                self.assertLess(ms, 1000)
                self.assertNotIn("bench_x", out)

    def test_a_failing_command_is_an_error(self):
        self.program("bench_x", {"BM_A": {"real_ms": 1.0}})
        self.command("bench-tools/write_bench_schematic", "exit 1\n")
        self.command("bin/faultweave", "exit 3\n")
        code, out, _ = self.run_table(self.TARGETS.format(max=5), "process/(faultweave --version|analyze.*2 MB)",
                                      process=True)
        self.assertEqual(code, 1)
        self.assertEqual(self.row(out, "process: faultweave --version")[-1], "ERROR")
        # The schematic writer fails too: that case is an error of its own.
        self.assertEqual(self.row(out, "process: analyze --format json, 2 MB schematic")[-1], "ERROR")

    def test_missing_hyperfine_or_command_is_a_usage_error(self):
        self.program("bench_x", {"BM_A": {"real_ms": 1.0}})
        code, _, err = self.run_table("", process=True)
        self.assertEqual(code, 2)
        self.assertIn("faultweave is missing", err)


class ShippedTargets(unittest.TestCase):
    """bench/targets.toml names programs that exist and metrics the table knows."""

    def test_every_target_is_well_formed(self):
        with open(os.path.join(ROOT, "bench", "targets.toml"), "rb") as f:
            targets = tomllib.load(f)
        stems = {f.removesuffix("_bench.cpp") for _, _, files in os.walk(os.path.join(ROOT, "bench"))
                 for f in files if f.endswith("_bench.cpp")}
        self.assertTrue(targets["target"])
        for t in targets["target"]:
            with self.subTest(target=t):
                self.assertTrue(t["program"] in ("http", "process") or t["program"].removeprefix("bench_") in stems)
                re.compile(t["benchmark"])
                metric = t["metric"]
                self.assertTrue(metric in ("time_ms", "throughput_MBps", "peak_rss_MB", "speedup_over", "http_rps",
                                           "time_over")
                                or metric.startswith("counter:"))
                self.assertEqual(("max" in t) + ("min" in t), 1)
                lower_is_better = metric in ("time_ms", "peak_rss_MB", "time_over") or metric.startswith("counter:")
                self.assertIn("max" if lower_is_better else "min", t)
                if metric in ("speedup_over", "time_over"):
                    re.compile(t["other"])
                if t["program"] == "process":
                    # Names the table's commands: exactly one for the target, one for its peer.
                    for pattern in (t["benchmark"], t.get("other")):
                        if pattern:
                            self.assertEqual(len([n for n in PROCESS_NAMES if re.search(pattern, n)]), 1, pattern)
        scale = targets["scale"]
        self.assertIn(scale["program"].removeprefix("bench_"), stems)
        self.assertGreater(scale["max_per_component_growth"], 1.0)


if __name__ == "__main__":
    unittest.main()
