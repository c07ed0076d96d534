#!/usr/bin/env python3
"""Soak test of the faultweave-engine HTTP service.

Starts the real service on a free loopback port with a private HOME and temporary directory, drives
it from many concurrent connections (half reuse one client connection, half open a fresh one per
request) with a mix of generate, analyze, parse, lint, config, ping, status, progress, upload and
deliberately bad requests, and checks that:

- every request sent is answered, without connection errors and without a 5xx status (the service
  documents no overload answer: past its connection limit it stops accepting and lets the listen
  queue hold the rest, so a 5xx is always a fault);
- every answer is right: generate writes a workbook that opens (a zip with the seven sheets and
  well-formed XML), lint returns a score in 0-100 that is the same for the same workbook, config
  reads back what this client last set (each client owns its keys, so a lost read-modify-write
  shows up as a stale read), bad requests get their documented error;
- resident memory stays flat: the median of the last third of the samples after warm-up may exceed
  the median of the first third by at most the larger of --rss-growth-pct and --rss-growth-mb;
- threads and open descriptors return to their idle level once the load stops;
- config.json is valid JSON at the end, holds every value last set and no stray temporary files are
  left beside it;
- the service still answers ping and /health at the end, and stops on SIGTERM.

Standard library only. Traffic goes to 127.0.0.1 only; every loop is bounded in time and count.
Exit code 0 on PASS, 1 on FAIL, 2 when the service could not be started.
"""

from __future__ import annotations

import argparse
import collections
import concurrent.futures
import http.client
import json
import math
import mmap
import multiprocessing
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import zipfile
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE_SCH = ROOT / "examples/body_controller/body_controller.kicad_sch"
EXAMPLE_BOM = ROOT / "examples/body_controller/body_controller_bom.csv"
EXAMPLE_B_BOM = ROOT / "examples/body_controller/typeb_bom.csv"
EXAMPLE_B_NET = ROOT / "examples/body_controller/typeb_netlist.csv"
SMALL_SCH = ROOT / "tests/fixtures/graph/type_a_board.kicad_sch"
SMALL_BOM = ROOT / "tests/fixtures/graph/type_a_bom.csv"
SMALL_B_BOM = ROOT / "tests/fixtures/graph/type_b_bom.csv"
SMALL_B_NET = ROOT / "tests/fixtures/graph/type_b_netlist.csv"

DEFAULT_KEYS = [
    "organization_name",
    "author_name",
    "default_env_profile",
    "max_failure_modes",
    "disclaimer_accepted",
    "disclaimer_accepted_at",
    "disclaimer_accepted_version",
]
WORKBOOK_SHEETS = 7
REQUEST_TIMEOUT = 180.0  # one generate of the example board on a loaded machine stays far below

# The clients connect from a second loopback address. Thousands of connections a minute otherwise
# keep ports of 127.0.0.1 busy (open, or in TIME_WAIT when the client closes first), and a test
# running beside this one that binds a port it believed free would find it taken.
CLIENT_SOURCE: tuple[str, int] | None = None


def pick_client_source() -> tuple[str, int] | None:
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.2", 0))
        return ("127.0.0.2", 0)
    except OSError:
        return None

# Operation mix: name -> weight. Cheap requests dominate, as they do from the page; generation is
# frequent enough that several runs are always in flight.
MIX = {
    "ping": 16,
    "status": 3,
    "health": 3,
    "config_get": 10,
    "config_get_all": 4,
    "config_set": 10,
    "config_set_many": 5,
    "config_disclaimer": 1,  # only client 0 changes the consent; the others set their own key
    "parse": 3,
    "analyze_a": 4,
    "analyze_b": 3,
    "lint_shared": 5,
    "lint_own": 4,
    "generate_small_a": 5,
    "generate_small_b": 3,
    "generate_example": 3,
    "generate_default": 3,
    "progress": 2,
    "upload": 2,
    "upload_shared": 1,
    "bad_method": 1,
    "bad_path": 1,
    "bad_json": 1,
}


class CheckFailed(Exception):
    """An answer came back but was wrong."""


# ---------------------------------------------------------------------------------------------
# Bookkeeping


@dataclass
class MethodStats:
    sent: int = 0
    answered: int = 0
    ok: int = 0
    conn_errors: int = 0
    http_5xx: int = 0
    wrong: int = 0
    latencies: list = field(default_factory=list)


class Stats:
    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.by_op: dict[str, MethodStats] = collections.defaultdict(MethodStats)
        self.failures: collections.Counter = collections.Counter()
        self.examples: dict[str, str] = {}
        self.keep_alive_asked = 0
        self.keep_alive_closed = 0

    def keep_alive(self, closed: bool) -> None:
        with self.lock:
            self.keep_alive_asked += 1
            self.keep_alive_closed += closed

    def sent(self, op: str) -> None:
        with self.lock:
            self.by_op[op].sent += 1

    def answered(self, op: str, seconds: float) -> None:
        with self.lock:
            s = self.by_op[op]
            s.answered += 1
            s.latencies.append(seconds)

    def ok(self, op: str) -> None:
        with self.lock:
            self.by_op[op].ok += 1

    def fail(self, op: str, kind: str, text: str) -> None:
        with self.lock:
            s = self.by_op[op]
            if kind == "connection":
                s.conn_errors += 1
            elif kind == "5xx":
                s.http_5xx += 1
            else:
                s.wrong += 1
            key = f"{op}: {kind}"
            self.failures[key] += 1
            self.examples.setdefault(key, text[:400])


def percentile(values: list, q: float) -> float:
    """Nearest-rank percentile."""
    if not values:
        return float("nan")
    ordered = sorted(values)
    rank = max(1, math.ceil(q / 100.0 * len(ordered)))
    return ordered[rank - 1]


# ---------------------------------------------------------------------------------------------
# The service process and its resource samples


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_status(pid: int) -> dict:
    """VmRSS, VmHWM (bytes), Threads and open descriptors of a live process, or {}."""
    out = {}
    try:
        with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in ("VmRSS", "VmHWM"):
                    out[name] = int(rest.split()[0]) * 1024
                elif name == "Threads":
                    out[name] = int(rest.split()[0])
        out["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    except (OSError, ValueError, IndexError):
        return {}
    return out


def _die_with_parent() -> None:
    # The service must not outlive a soak run that was killed (a test time-out, say).
    try:
        import ctypes

        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def _stop_on_signal(signum, frame) -> None:
    raise KeyboardInterrupt(f"signal {signum}")


def asan_built(binary: Path) -> bool:
    """Whether the binary carries AddressSanitizer's run time (a sanitizer build)."""
    try:
        with open(binary, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
            return m.find(b"__asan_init") >= 0
    except (OSError, ValueError):
        return False


# AddressSanitizer keeps freed memory from reuse in a quarantine (256 MB by default) to catch use
# after free. Under steady churn it fills over the first minutes and reads as growth; a small one
# keeps the flat-memory check meaningful in a sanitizer run. (Leaks are LeakSanitizer's, at exit.)
# A quarantine size already set in ASAN_OPTIONS comes later and wins.
ASAN_QUARANTINE_MB = 16


class Engine:
    def __init__(self, binary: Path, work: Path, log_level: str) -> None:
        self.binary = binary
        self.work = work
        self.home = work / "home"
        self.tmp = work / "tmp"
        self.cwd = work / "cwd"
        for d in (self.home, self.tmp, self.cwd):
            d.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.stderr_path = work / "engine.stderr"
        env = dict(os.environ)
        env["HOME"] = str(self.home)
        env["TMPDIR"] = str(self.tmp)
        self.sanitized = asan_built(binary)
        if self.sanitized:
            given = env.get("ASAN_OPTIONS", "")
            env["ASAN_OPTIONS"] = f"quarantine_size_mb={ASAN_QUARANTINE_MB}" + (f":{given}" if given else "")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(
            [str(binary), "--http", "--host", "127.0.0.1", "--port", str(self.port), "--log-level", log_level],
            cwd=self.cwd,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=self.stderr,
            preexec_fn=_die_with_parent,
        )

    @property
    def pid(self) -> int:
        return self.proc.pid

    def alive(self) -> bool:
        return self.proc.poll() is None

    def wait_ready(self, seconds: float = 20.0) -> bool:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self.alive():
                return False
            try:
                c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
                c.request("GET", "/health")
                r = c.getresponse()
                r.read()
                c.close()
                if r.status == 200:
                    return True
            except OSError:
                pass
            time.sleep(0.1)
        return False

    def token(self) -> str:
        """The access token the service keeps for its user, which every request must carry."""
        return (self.home / ".faultweave" / f"http-{self.port}.token").read_text().strip()

    def stop(self, seconds: float = 10.0):
        """SIGTERM, then the exit code, or None when it had to be killed."""
        if not self.alive():
            return self.proc.returncode
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
            return None
        finally:
            self.stderr.close()


class Sampler(threading.Thread):
    def __init__(self, pid: int, interval: float) -> None:
        super().__init__(daemon=True)
        self.pid = pid
        self.interval = interval
        self.samples: list[tuple[float, dict]] = []
        self.stopped = threading.Event()
        self.t0 = time.monotonic()

    def run(self) -> None:
        while not self.stopped.is_set():
            s = proc_status(self.pid)
            if s:
                self.samples.append((time.monotonic() - self.t0, s))
            self.stopped.wait(self.interval)


# ---------------------------------------------------------------------------------------------
# Checks on answers


def check_workbook(path: Path) -> None:
    """The file is an XLSX package with the seven sheets, and its XML parts are well formed."""
    if not path.is_file() or path.stat().st_size == 0:
        raise CheckFailed(f"workbook {path} missing or empty")
    try:
        with zipfile.ZipFile(path) as z:
            bad = z.testzip()
            if bad is not None:
                raise CheckFailed(f"workbook {path}: bad CRC in {bad}")
            names = set(z.namelist())
            for part in ("[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"):
                if part not in names:
                    raise CheckFailed(f"workbook {path}: no {part}")
            ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
            sheets = ET.fromstring(z.read("xl/workbook.xml")).findall("m:sheets/m:sheet", ns)
            if len(sheets) != WORKBOOK_SHEETS:
                raise CheckFailed(f"workbook {path}: {len(sheets)} sheets, expected {WORKBOOK_SHEETS}")
            worksheets = sorted(n for n in names if n.startswith("xl/worksheets/") and n.endswith(".xml"))
            if len(worksheets) != WORKBOOK_SHEETS:
                raise CheckFailed(f"workbook {path}: {len(worksheets)} worksheet parts")
            for name in worksheets:
                ET.fromstring(z.read(name))
            if "xl/sharedStrings.xml" in names:
                ET.fromstring(z.read("xl/sharedStrings.xml"))
    except (zipfile.BadZipFile, ET.ParseError, OSError, EOFError) as e:
        raise CheckFailed(f"workbook {path} does not open: {e}") from None


# Reading a workbook back costs far more interpreter time than the request it checks; done in the
# client threads it would hold the interpreter lock and inflate every latency measured, so it runs
# in a few helper processes.
CHECK_POOL: concurrent.futures.Executor | None = None


def check_workbook_off_thread(path: Path) -> None:
    if CHECK_POOL is None:
        check_workbook(path)
    else:
        CHECK_POOL.submit(check_workbook, path).result()


def expect(cond: bool, text: str) -> None:
    if not cond:
        raise CheckFailed(text)


def result_of(answer: dict, request_id) -> dict:
    expect(isinstance(answer, dict), f"answer is not an object: {str(answer)[:200]}")
    expect(answer.get("id") == request_id, f"id {answer.get('id')!r} does not echo {request_id!r}")
    if "error" in answer:
        raise CheckFailed(f"error answer: {json.dumps(answer['error'], ensure_ascii=False)[:300]}")
    expect(set(answer) == {"id", "result"}, f"answer members {sorted(answer)}")
    return answer["result"]


def error_of(answer: dict, request_id) -> dict:
    expect(isinstance(answer, dict) and "error" in answer, f"expected an error answer, got {str(answer)[:200]}")
    expect(answer.get("id") == request_id, f"id {answer.get('id')!r} does not echo {request_id!r}")
    return answer["error"]


def check_generate(res: dict, out: Path) -> int:
    expect(res.get("success") is True, "success is not true")
    expect(res.get("excel_path") == str(out), f"excel_path {res.get('excel_path')!r}, expected {str(out)!r}")
    rows = res.get("total_rows")
    expect(isinstance(rows, int) and rows > 0, f"total_rows {rows!r}")
    expect(res["ap_high"] + res["ap_medium"] + res["ap_low"] == rows, "AP counts do not add up to total_rows")
    d, r = res.get("dfmea_rows", []), res.get("risk_rows", [])
    expect(len(d) == rows and len(r) == rows, f"{len(d)} dfmea_rows and {len(r)} risk_rows for {rows} rows")
    expect(d[0]["id"] == "d1" and d[-1]["id"] == f"d{rows}", "dfmea_rows ids are not d1..dN")
    expect(r[0]["id"] == "r1" and r[-1]["id"] == f"r{rows}", "risk_rows ids are not r1..rN")
    for row in r:
        for k in ("severity", "occurrence", "detection"):
            expect(isinstance(row[k], int) and 1 <= row[k] <= 10, f"{k} {row[k]!r} out of 1-10")
        expect(row["ap"] in ("H", "M", "L"), f"ap {row['ap']!r}")
    check_workbook_off_thread(out)
    return rows


def check_lint(res: dict) -> float:
    score = res.get("quality_score")
    expect(isinstance(score, (int, float)) and 0 <= score <= 100, f"quality_score {score!r}")
    expect(isinstance(res.get("total_rows"), int) and res["total_rows"] > 0, f"lint total_rows {res.get('total_rows')!r}")
    expect(isinstance(res.get("issues"), list), "issues is not a list")
    return float(score)


# ---------------------------------------------------------------------------------------------
# Clients


class Shared:
    """What the clients share: the target, the tallies, the reference answers."""

    def __init__(self, port: int, work: Path, deadline: float, max_requests: int) -> None:
        self.port = port
        self.work = work
        self.deadline = deadline
        self.stats = Stats()
        self.budget = max_requests
        self.budget_lock = threading.Lock()
        self.token = ""
        self.shared_workbook: Path | None = None
        self.shared_score: float | None = None
        self.shared_rows: int | None = None
        self.analyze_counts: dict[str, int] = {}
        # Without output_path the workbook goes beside the schematic, named after it: a copy in
        # the work folder, so the source tree stays clean.
        self.default_input: Path = work / "default-board" / SMALL_SCH.name
        self.default_input.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(SMALL_SCH, self.default_input)
        self.default_output: Path = self.default_input.parent / (SMALL_SCH.stem + "-dfmea.xlsx")

    def take_budget(self) -> bool:
        with self.budget_lock:
            if self.budget <= 0:
                return False
            self.budget -= 1
            return True


class Client(threading.Thread):
    def __init__(self, index: int, shared: Shared, keep_alive: bool, seed: int) -> None:
        super().__init__(name=f"client-{index}", daemon=True)
        self.index = index
        self.s = shared
        self.keep_alive = keep_alive
        self.rng = random.Random(seed * 1000 + index)
        self.conn: http.client.HTTPConnection | None = None
        self.dir = shared.work / f"client{index}"
        self.dir.mkdir(parents=True, exist_ok=True)
        self.seq = 0
        # Keys only this client writes, with the value it last saw acknowledged.
        self.key = f"soak_client_{index}"
        self.many_keys = (f"soak_client_{index}_a", f"soak_client_{index}_b")
        self.acked: dict[str, object] = {}
        self.last_workbook: Path | None = None
        self.last_job: str | None = None
        self.owns_disclaimer = index == 0
        self.ops = [k for k in MIX if MIX[k] > 0]
        self.weights = [MIX[k] for k in self.ops]

    # -- transport ------------------------------------------------------------------------------

    def _connection(self) -> http.client.HTTPConnection:
        if self.keep_alive:
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.s.port, timeout=REQUEST_TIMEOUT,
                                                       source_address=CLIENT_SOURCE)
            return self.conn
        return http.client.HTTPConnection("127.0.0.1", self.s.port, timeout=REQUEST_TIMEOUT,
                                          source_address=CLIENT_SOURCE)

    def http(self, op: str, method: str, path: str, body: bytes | None = None, headers: dict | None = None):
        """(status, body bytes) or None after a connection error (already counted)."""
        hdrs = {"Connection": "keep-alive" if self.keep_alive else "close", "X-Faultweave-Token": self.s.token}
        hdrs.update(headers or {})
        self.s.stats.sent(op)
        conn = self._connection()
        t0 = time.monotonic()
        try:
            conn.request(method, path, body=body, headers=hdrs)
            resp = conn.getresponse()
            data = resp.read()
            status = resp.status
            if self.keep_alive:
                self.s.stats.keep_alive(resp.getheader("Connection", "").lower() == "close")
        except (OSError, http.client.HTTPException) as e:
            self.s.stats.fail(op, "connection", f"{type(e).__name__}: {e}")
            conn.close()
            self.conn = None
            return None
        finally:
            if not self.keep_alive:
                conn.close()
        self.s.stats.answered(op, time.monotonic() - t0)
        if status >= 500:
            self.s.stats.fail(op, "5xx", f"HTTP {status}: {data[:300]!r}")
            return None
        return status, data

    def rpc(self, op: str, method: str, params: dict | None = None, raw: bytes | None = None, status_expected=200):
        """(request id, answer object) or None when the failure is already counted."""
        self.seq += 1
        rid = f"c{self.index}-{self.seq}" if self.seq % 3 else self.index * 1_000_000 + self.seq
        if raw is None:
            req = {"id": rid, "method": method}
            if params is not None:
                req["params"] = params
            raw = json.dumps(req, ensure_ascii=False).encode("utf-8")
        got = self.http(op, "POST", "/rpc", raw, {"Content-Type": "application/json"})
        if got is None:
            return None
        status, data = got
        if status != status_expected:
            raise CheckFailed(f"HTTP {status} (expected {status_expected}): {data[:300]!r}")
        try:
            return rid, json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise CheckFailed(f"answer is not JSON: {e}: {data[:200]!r}") from None

    # -- operations ------------------------------------------------------------------------------

    def op_ping(self, op):
        got = self.rpc(op, "ping")
        if got:
            expect(result_of(got[1], got[0]) == {"status": "ok", "version": "0.1.0"}, f"ping answered {got[1]}")
        return got

    def op_status(self, op):
        got = self.rpc(op, "status")
        if got:
            res = result_of(got[1], got[0])
            expect(res.get("status") == "ok" and res.get("memory_mb", 0) > 0, f"status answered {res}")
        return got

    def op_health(self, op):
        got = self.http(op, "GET", "/health?soak=1")
        if got:
            expect(got[0] == 200 and json.loads(got[1]) == {"status": "ok", "version": "0.1.0"}, f"health {got}")
        return got

    def op_config_get(self, op):
        got = self.rpc(op, "config", {"action": "get", "key": self.key})
        if got:
            res = result_of(got[1], got[0])
            expect(res.get("key") == self.key, f"config get answered key {res.get('key')!r}")
            want = self.acked.get(self.key)
            expect(res.get("value") == want, f"config get {self.key}: {res.get('value')!r}, last set {want!r}")
        return got

    def op_config_get_all(self, op):
        got = self.rpc(op, "config", {"action": "get"})
        if got:
            res = result_of(got[1], got[0])
            missing = [k for k in DEFAULT_KEYS if k not in res]
            expect(not missing, f"settings map lacks {missing}")
            for k, v in self.acked.items():
                expect(res.get(k) == v, f"settings map {k}: {res.get(k)!r}, last set {v!r}")
        return got

    def _value(self):
        n = self.seq
        kind = n % 4
        if kind == 0:
            return n
        if kind == 1:
            return f"値 {self.index}/{n} — Ünïcode"
        if kind == 2:
            return [n, {"nested": f"v{n}"}, None, True]
        return {"count": n, "label": f"client {self.index}"}

    def op_config_disclaimer(self, op):
        accept = self.rng.random() < 0.7
        got = self.rpc(op, "config", {"action": "set", "key": "disclaimer_accepted", "value": accept})
        if got:
            res = result_of(got[1], got[0])
            expect(res == {"key": "disclaimer_accepted", "value": accept}, f"disclaimer set answered {res}")
            self.acked["disclaimer_accepted"] = accept
            if accept:
                self.acked["disclaimer_accepted_version"] = "0.3.0"
            back = self.rpc(op, "config", {"action": "get", "key": "disclaimer_accepted"})
            if back:
                res = result_of(back[1], back[0])
                expect(res.get("value") is accept, f"disclaimer read back {res.get('value')!r}, set {accept}")
                self.s.stats.ok(op)  # the read-back is a request of its own
        return got

    def op_config_set(self, op):
        value = self._value()
        got = self.rpc(op, "config", {"action": "set", "key": f"  {self.key} ", "value": value})
        if got:
            res = result_of(got[1], got[0])
            expect(res == {"key": self.key, "value": value}, f"config set answered {res}")
            self.acked[self.key] = value
        return got

    def op_config_set_many(self, op):
        values = {self.many_keys[0]: self.seq, self.many_keys[1]: f"多 {self.index}-{self.seq}"}
        got = self.rpc(op, "config", {"action": "set_many", "values": values})
        if got:
            res = result_of(got[1], got[0])
            expect(res == {"updated_keys": list(values), "count": 2}, f"set_many answered {res}")
            self.acked.update(values)
        return got

    def op_parse(self, op):
        got = self.rpc(op, "parse", {"schematic_path": str(SMALL_SCH)})
        if got:
            res = result_of(got[1], got[0])
            expect(res.get("components", 0) > 0 and len(res.get("component_list", [])) == res["components"],
                   f"parse answered {str(res)[:200]}")
        return got

    def _analyze(self, op, params, tag):
        got = self.rpc(op, "analyze", params)
        if got:
            res = result_of(got[1], got[0])
            comps = res.get("components")
            expect(isinstance(comps, list) and comps, "analyze found no components")
            ps = res.get("path_summary", {})
            expect(all(isinstance(ps.get(k), int) for k in ("power_paths", "signal_paths", "protection_gaps")),
                   f"path_summary {ps}")
            ref = self.s.analyze_counts.setdefault(tag, len(comps))
            expect(len(comps) == ref, f"analyze {tag}: {len(comps)} components, earlier {ref}")
        return got

    def op_analyze_a(self, op):
        return self._analyze(op, {"schematic_path": str(SMALL_SCH), "bom_path": str(SMALL_BOM)}, "a")

    def op_analyze_b(self, op):
        return self._analyze(op, {"bom_csv_path": str(EXAMPLE_B_BOM), "netlist_path": str(EXAMPLE_B_NET)}, "b")

    def op_lint_shared(self, op):
        got = self.rpc(op, "lint", {"file_path": str(self.s.shared_workbook)})
        if got:
            score = check_lint(result_of(got[1], got[0]))
            expect(score == self.s.shared_score, f"lint score {score} of the shared workbook, first run {self.s.shared_score}")
        return got

    def op_lint_own(self, op):
        got = self.rpc(op, "lint", {"file_path": str(self.last_workbook)})
        if got:
            check_lint(result_of(got[1], got[0]))
        return got

    def _generate(self, op, params, out: Path):
        self.last_job = f"soak-{self.index}-{self.seq}-{uuid.uuid4().hex[:8]}"
        params = dict(params, output_path=str(out), job_id=self.last_job)
        got = self.rpc(op, "generate", params)
        if got:
            check_generate(result_of(got[1], got[0]), out)
            self.last_workbook = out
        return got

    def op_generate_small_a(self, op):
        return self._generate(op, {"schematic_path": str(SMALL_SCH), "bom_path": str(SMALL_BOM)},
                              self.dir / "small_a.xlsx")

    def op_generate_small_b(self, op):
        lang = "ja" if self.seq % 2 else "en"
        return self._generate(op, {"bom_csv_path": str(SMALL_B_BOM), "netlist_path": str(SMALL_B_NET),
                                   "output_language": lang}, self.dir / "small_b.xlsx")

    def op_generate_example(self, op):
        report = self.dir / "example.md"
        got = self._generate(op, {"schematic_path": str(EXAMPLE_SCH), "bom_path": str(EXAMPLE_BOM),
                                  "report_path": str(report), "product_name": "Body controller"},
                             self.dir / "example.xlsx")
        if got:
            expect(report.is_file() and report.read_text(encoding="utf-8").startswith("#"), "report missing or not Markdown")
        return got

    def op_generate_default(self, op):
        # Without output_path every run writes the same workbook beside the schematic, so
        # concurrent runs replace one another's: whichever lands, it must be whole.
        got = self.rpc(op, "generate", {"schematic_path": str(self.s.default_input), "bom_path": str(SMALL_BOM)})
        if got:
            check_generate(result_of(got[1], got[0]), self.s.default_output)
        return got

    def op_progress(self, op):
        job = self.last_job or "soak-never-started"
        got = self.rpc(op, "progress", {"job_id": job})
        if got:
            res = result_of(got[1], got[0])
            expect(res.get("job_id") == job and isinstance(res.get("found"), bool), f"progress answered {res}")
            if res["found"] and self.last_job:
                expect(res.get("done") is True and res.get("percent") == 100, f"finished job reads {res}")
        return got

    def _upload_body(self, name: str, content: bytes):
        boundary = f"soak{uuid.uuid4().hex}"
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\boards\\{name}\"\r\n"
                f"Content-Type: application/octet-stream\r\n\r\n").encode() + content + f"\r\n--{boundary}--\r\n".encode()
        return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}

    def op_upload_shared(self, op):
        # Every client uploads under one name: the stored file is always one client's upload, whole.
        base = SMALL_SCH.read_bytes()
        content = f"; uploaded by soak client {self.index:05d}\n".encode() + base
        got = self.http(op, "POST", "/upload", *self._upload_body("soak_shared.kicad_sch", content))
        if got:
            status, data = got
            expect(status == 200, f"upload HTTP {status}: {data[:200]!r}")
            stored = Path(json.loads(data)["path"]).read_bytes()
            head, _, rest = stored.partition(b"\n")
            expect(rest == base and head.startswith(b"; uploaded by soak client ") and len(head) == 31,
                   f"shared upload holds {len(stored)} bytes that are no client's whole upload")
        return got

    def op_upload(self, op):
        content = SMALL_SCH.read_bytes()
        name = f"soak_{self.index}.kicad_sch"
        got = self.http(op, "POST", "/upload", *self._upload_body(name, content))
        if got:
            status, data = got
            expect(status == 200, f"upload HTTP {status}: {data[:200]!r}")
            res = json.loads(data)
            expect(res.get("filename") == name, f"upload kept {res.get('filename')!r}")
            expect(Path(res["path"]).read_bytes() == content, "uploaded file differs from what was sent")
        return got

    def op_bad_method(self, op):
        got = self.rpc(op, "Ping")
        if got:
            err = error_of(got[1], got[0])
            expect(err == {"code": -32601, "message": "Unknown method: Ping"}, f"unknown method answered {err}")
        return got

    def op_bad_path(self, op):
        missing = str(self.dir / "no_such_board.kicad_sch")
        got = self.rpc(op, "generate", {"schematic_path": missing})
        if got:
            err = error_of(got[1], got[0])
            expect(err.get("code") == -32001 and err.get("message") == "Schematic file not found: " + missing,
                   f"missing schematic answered {err}")
        return got

    def op_bad_json(self, op):
        got = self.rpc(op, "", raw=b'{"id": 1, "method": "ping"', status_expected=400)
        if got:
            err = error_of(got[1], None)
            expect(err.get("code") == -32000 and err.get("message", "").startswith("Invalid JSON: "), f"bad JSON answered {err}")
        return got

    # -- loop ------------------------------------------------------------------------------------

    def run(self) -> None:
        while time.monotonic() < self.s.deadline and self.s.take_budget():
            op = self.rng.choices(self.ops, self.weights)[0]
            if op == "lint_own" and self.last_workbook is None:
                op = "generate_small_a"
            if op == "config_disclaimer" and not self.owns_disclaimer:
                op = "config_set"
            try:
                got = getattr(self, "op_" + op)(op)
                if got is not None:
                    self.s.stats.ok(op)
            except CheckFailed as e:
                self.s.stats.fail(op, "wrong answer", str(e))
            except Exception as e:  # a fault of this script must not look like a pass
                self.s.stats.fail(op, "client exception", f"{type(e).__name__}: {e}")
        if self.conn is not None:
            self.conn.close()


# ---------------------------------------------------------------------------------------------
# The run


def mb(n: float) -> str:
    return f"{n / 1048576:.1f} MB"


def third_medians(values: list):
    k = len(values) // 3
    if k < 2:
        return None
    return statistics.median(values[:k]), statistics.median(values[-k:])


def settle(pid: int, base: dict, seconds: float) -> dict:
    """Waits for threads and descriptors to come back near their idle level; the last sample."""
    deadline = time.monotonic() + seconds
    last = proc_status(pid)
    while time.monotonic() < deadline:
        last = proc_status(pid)
        if last and last["Threads"] <= base["Threads"] + 1 and last["fds"] <= base["fds"] + 1:
            break
        time.sleep(0.25)
    return last


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description="Soak test of the faultweave-engine HTTP service.")
    ap.add_argument("--engine", type=Path, default=ROOT / "build/bin/faultweave-engine", help="service binary")
    ap.add_argument("--minutes", type=float, default=5.0, help="length of the load (default 5)")
    ap.add_argument("--quick", action="store_true", help="about 30 seconds of load, for a quick check")
    ap.add_argument("--connections", type=int, default=24, help="concurrent clients (default 24)")
    ap.add_argument("--max-requests", type=int, default=2_000_000, help="stop after this many requests")
    ap.add_argument("--rss-growth-pct", type=float, default=20.0, help="allowed RSS growth, percent (default 20)")
    ap.add_argument("--rss-growth-mb", type=float, default=50.0, help="allowed RSS growth, MB (default 50)")
    ap.add_argument("--warmup", type=float, default=None, help="seconds left out of the RSS comparison")
    ap.add_argument("--sample-seconds", type=float, default=None, help="RSS sampling interval")
    ap.add_argument("--seed", type=int, default=None, help="random seed of the request mix")
    ap.add_argument("--skip", default="", help="comma-separated request kinds to leave out of the mix")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("--log-level", default="WARNING", choices=["DEBUG", "INFO", "WARNING", "ERROR"])
    ap.add_argument("--json", type=Path, default=None, help="also write the figures as JSON here")
    args = ap.parse_args(argv)

    duration = 30.0 if args.quick else args.minutes * 60.0
    warmup = args.warmup if args.warmup is not None else min(30.0, duration * 0.15)
    interval = args.sample_seconds if args.sample_seconds is not None else (1.0 if duration <= 60 else 2.0)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    if args.connections < 1:
        ap.error("--connections must be at least 1")
    for name in filter(None, (n.strip() for n in args.skip.split(","))):
        if name not in MIX:
            ap.error(f"--skip: no request kind {name!r} (kinds: {', '.join(MIX)})")
        MIX[name] = 0
    if not args.engine.is_file() or not os.access(args.engine, os.X_OK):
        print(f"soak: no service binary at {args.engine} (scripts/build release)", file=sys.stderr)
        return 2
    for f in (EXAMPLE_SCH, EXAMPLE_BOM, EXAMPLE_B_BOM, EXAMPLE_B_NET, SMALL_SCH, SMALL_BOM, SMALL_B_BOM, SMALL_B_NET):
        if not f.is_file():
            print(f"soak: input {f} is missing", file=sys.stderr)
            return 2

    global CHECK_POOL, CLIENT_SOURCE
    # A terminate signal ends the run like an interrupt: the service is stopped, the work removed.
    signal.signal(signal.SIGTERM, _stop_on_signal)
    CLIENT_SOURCE = pick_client_source()
    CHECK_POOL = concurrent.futures.ProcessPoolExecutor(
        max_workers=max(1, min(4, (os.cpu_count() or 2) // 2)), mp_context=multiprocessing.get_context("forkserver"))
    work = Path(tempfile.mkdtemp(prefix="faultweave-soak-"))
    try:
        engine = Engine(args.engine.resolve(), work, args.log_level)
    except OSError as e:
        print(f"soak: cannot start {args.engine}: {e}", file=sys.stderr)
        CHECK_POOL.shutdown()
        shutil.rmtree(work, ignore_errors=True)
        return 2
    failures: list[str] = []
    try:
        if not engine.wait_ready():
            print(f"soak: the service did not answer /health on port {engine.port}", file=sys.stderr)
            print(engine.stderr_path.read_text(errors="replace")[-2000:], file=sys.stderr)
            return 2
        print(f"soak: service pid {engine.pid} on 127.0.0.1:{engine.port}; {args.connections} connections "
              f"for {duration:.0f} s; seed {seed}; work {work}", flush=True)
        if engine.sanitized:
            print(f"soak: AddressSanitizer build: quarantine_size_mb={ASAN_QUARANTINE_MB} unless ASAN_OPTIONS sets it", flush=True)

        idle = proc_status(engine.pid)
        shared = Shared(engine.port, work, 0.0, args.max_requests)
        shared.token = engine.token()
        # Without the token nothing is served: not the page, not a request.
        for method, target, body in (("GET", "/", None), ("POST", "/rpc", b'{"id":1,"method":"ping"}')):
            c = http.client.HTTPConnection("127.0.0.1", engine.port, timeout=10)
            c.request(method, target, body=body, headers={"Content-Type": "application/json"})
            r = c.getresponse()
            r.read()
            c.close()
            if r.status != 403:
                failures.append(f"{method} {target} without the access token answered {r.status}, not 403")

        # Reference answers, taken before the load: the shared workbook and its lint score.
        ref = Client(10_000, shared, keep_alive=False, seed=seed)
        shared.shared_workbook = work / "shared_example.xlsx"
        got = ref._generate("setup", {"schematic_path": str(EXAMPLE_SCH), "bom_path": str(EXAMPLE_BOM)},
                            shared.shared_workbook)
        lint = ref.rpc("setup", "lint", {"file_path": str(shared.shared_workbook)}) if got else None
        if not got or not lint:
            print("soak: setup requests failed", dict(shared.stats.examples), file=sys.stderr)
            return 2
        shared.stats.ok("setup")
        shared.stats.ok("setup")
        shared.shared_rows = result_of(got[1], got[0])["total_rows"]
        shared.shared_score = check_lint(result_of(lint[1], lint[0]))
        idle = proc_status(engine.pid) or idle

        sampler = Sampler(engine.pid, interval)
        sampler.start()
        t_start = time.monotonic()
        shared.deadline = t_start + duration
        clients = [Client(i, shared, keep_alive=(i % 2 == 0), seed=seed) for i in range(args.connections)]
        for c in clients:
            c.start()
        next_note = t_start + 30
        while any(c.is_alive() for c in clients):
            time.sleep(0.5)
            if not engine.alive():
                failures.append(f"the service exited during the load (code {engine.proc.returncode})")
                break
            if time.monotonic() >= next_note:
                next_note += 30
                done = sum(s.answered for s in shared.stats.by_op.values())
                last = sampler.samples[-1][1] if sampler.samples else {}
                print(f"  {time.monotonic() - t_start:5.0f} s: {done} answered, RSS {mb(last.get('VmRSS', 0))}, "
                      f"threads {last.get('Threads', '?')}", flush=True)
            if time.monotonic() > shared.deadline + REQUEST_TIMEOUT + 30:
                failures.append("clients still waiting long after the end of the load")
                break
        load_seconds = time.monotonic() - t_start
        sampler.stopped.set()
        sampler.join()

        # After the load: the idle level again, the service up, the settings intact.
        # Connection threads linger 10 s for the next connection before they end: wait past that.
        after = settle(engine.pid, idle, 15.0) if engine.alive() else {}
        final_checks(engine, shared, clients, failures)
    except KeyboardInterrupt:
        engine.stop()
        CHECK_POOL.shutdown(cancel_futures=True)
        shutil.rmtree(work, ignore_errors=True)
        print("soak: interrupted; the service was stopped", file=sys.stderr)
        return 130
    finally:
        code = engine.stop()
        CHECK_POOL.shutdown(cancel_futures=True)

    scan_service_log(engine, failures)
    stats = shared.stats
    report = build_report(args, stats, sampler.samples, idle, after, warmup, load_seconds, failures, code)
    print(report["text"])
    if args.json:
        args.json.write_text(json.dumps(report["figures"], indent=2, ensure_ascii=False), encoding="utf-8")
    ok = report["pass"]
    if args.keep or not ok:
        print(f"soak: work directory kept at {work} (engine log: {engine.stderr_path})")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


def final_checks(engine: Engine, shared: Shared, clients: list, failures: list) -> None:
    if not engine.alive():
        failures.append("the service is not running at the end")
        return
    probe = Client(10_001, shared, keep_alive=False, seed=0)
    try:
        got = probe.op_ping("final ping")
        health = probe.op_health("final health")
        if not got or not health:
            failures.append("the service did not answer ping and /health at the end")
        else:
            shared.stats.ok("final ping")
            shared.stats.ok("final health")
    except CheckFailed as e:
        failures.append(f"final ping: {e}")

    cfg_dir = engine.home / ".faultweave"
    cfg = cfg_dir / "config.json"
    try:
        stored = json.loads(cfg.read_text(encoding="utf-8"))
    except (OSError, ValueError) as e:
        failures.append(f"config.json unreadable at the end: {e}")
        return
    if not isinstance(stored, dict):
        failures.append("config.json does not hold an object")
        return
    missing = [k for k in DEFAULT_KEYS if k not in stored]
    if missing:
        failures.append(f"config.json lacks default keys {missing}")
    lost = []
    for c in clients:
        for k, v in c.acked.items():
            if stored.get(k) != v:
                lost.append(f"{k}: file {stored.get(k)!r}, last set {v!r}")
    if lost:
        failures.append(f"config.json lost {len(lost)} settings, e.g. {lost[:3]}")
    own = ("config.json", "config.json.lock", "logs", "uploads", f"http-{engine.port}.token")
    stray = sorted(p.name for p in cfg_dir.iterdir() if p.name not in own)
    if stray:
        failures.append(f"stray files beside config.json: {stray[:5]}")
    # Temporary files of workbook writing and uploads must not pile up either.
    left = sorted(p.name for p in engine.tmp.iterdir())
    if left:
        failures.append(f"{len(left)} stray entries in the service's temporary directory: {left[:5]}")
    uploads = cfg_dir / "uploads"
    left = sorted(p.name for p in uploads.iterdir() if not p.name.startswith("soak_")) if uploads.is_dir() else []
    if left:
        failures.append(f"{len(left)} stray entries in the upload directory: {left[:5]}")
    left = sorted(p.name for p in engine.cwd.iterdir() if p.name != "dfmea_output.xlsx")
    if left:
        failures.append(f"{len(left)} stray entries in the service's working directory: {left[:5]}")
    # Regenerating a workbook keeps one back-up of the one before.
    expected = {"small_a.xlsx", "small_b.xlsx", "example.xlsx", "example.md",
                "small_a.bak.xlsx", "small_b.bak.xlsx", "example.bak.xlsx"}
    for c in clients:
        extra = sorted(p.name for p in c.dir.iterdir() if p.name not in expected)
        if extra:
            failures.append(f"stray files beside the workbooks of client {c.index}: {extra[:5]}")
            break


def scan_service_log(engine: Engine, failures: list) -> None:
    """Read after the service has stopped: leak reports come at exit."""
    text = engine.stderr_path.read_text(encoding="utf-8", errors="replace")
    for marker in ("Unhandled failure", "Failed to save config", "Failed to load config", "AddressSanitizer", "LeakSanitizer",
                   "runtime error:", "terminate called"):
        n = text.count(marker)
        if n:
            failures.append(f"service log has {n} line(s) with {marker!r}")


def build_report(args, stats: Stats, samples, idle, after, warmup, load_seconds, failures, exit_code) -> dict:
    lines = []
    total = collections.Counter()
    lines.append("")
    lines.append(f"{'request':<18}{'sent':>8}{'answered':>10}{'ok':>8}{'errors':>8}{'median ms':>11}{'p99 ms':>9}")
    figures = {"methods": {}}
    for op in sorted(stats.by_op, key=lambda k: (-stats.by_op[k].sent, k)):
        s = stats.by_op[op]
        errs = s.conn_errors + s.http_5xx + s.wrong
        med = statistics.median(s.latencies) * 1000 if s.latencies else float("nan")
        p99 = percentile(s.latencies, 99) * 1000
        lines.append(f"{op:<18}{s.sent:>8}{s.answered:>10}{s.ok:>8}{errs:>8}{med:>11.1f}{p99:>9.1f}")
        for k in ("sent", "answered", "ok", "conn_errors", "http_5xx", "wrong"):
            total[k] += getattr(s, k)
        figures["methods"][op] = {"sent": s.sent, "answered": s.answered, "ok": s.ok, "errors": errs,
                                  "median_ms": round(med, 2), "p99_ms": round(p99, 2)}
    lines.append(f"{'total':<18}{total['sent']:>8}{total['answered']:>10}{total['ok']:>8}"
                 f"{total['conn_errors'] + total['http_5xx'] + total['wrong']:>8}")
    lines.append(f"load {load_seconds:.0f} s, {total['answered'] / max(load_seconds, 1e-9):.1f} requests/s; "
                 f"connection errors {total['conn_errors']}, 5xx {total['http_5xx']}, wrong answers {total['wrong']}")

    if total["sent"] != total["answered"]:
        failures.append(f"{total['sent'] - total['answered']} of {total['sent']} requests got no answer")
    if total["conn_errors"] or total["http_5xx"] or total["wrong"]:
        failures.append(f"{total['conn_errors']} connection errors, {total['http_5xx']} 5xx answers, "
                        f"{total['wrong']} wrong answers")
    lines.append(f"keep-alive requests {stats.keep_alive_asked}, of which the service closed "
                 f"{stats.keep_alive_closed} after the answer (one request per connection)")
    for key, n in stats.failures.most_common(8):
        lines.append(f"  {n} x {key}: {stats.examples[key]}")
    if total["answered"] == 0:
        failures.append("no request was answered")

    rss = [s["VmRSS"] for t, s in samples if t >= warmup]
    if samples:
        all_rss = [s["VmRSS"] for _, s in samples]
        lines.append(f"RSS: idle {mb(idle.get('VmRSS', 0))}, start {mb(all_rss[0])}, peak {mb(max(all_rss))}, "
                     f"end {mb(all_rss[-1])}, after load {mb(after.get('VmRSS', 0))}; {len(samples)} samples")
        figures["rss"] = {"idle": idle.get("VmRSS"), "start": all_rss[0], "peak": max(all_rss), "end": all_rss[-1],
                          "after": after.get("VmRSS")}
    thirds = third_medians(rss)
    if thirds is None:
        failures.append(f"too few RSS samples after the {warmup:.0f} s warm-up to judge memory")
    else:
        first, last = thirds
        growth = last - first
        bound = max(first * args.rss_growth_pct / 100.0, args.rss_growth_mb * 1048576)
        verdict = "flat" if growth <= bound else "GROWING"
        lines.append(f"RSS after {warmup:.0f} s warm-up: first third median {mb(first)}, last third median {mb(last)}, "
                     f"growth {growth / 1048576:+.1f} MB ({100.0 * growth / first:+.1f} %), bound "
                     f"{bound / 1048576:.1f} MB: {verdict}")
        figures["rss"].update({"first_third_median": first, "last_third_median": last, "bound": bound})
        if growth > bound:
            failures.append(f"RSS grew by {mb(growth)} under steady load (bound {mb(bound)})")
    if idle and after:
        lines.append(f"threads idle {idle['Threads']} -> after load {after['Threads']}; "
                     f"descriptors idle {idle['fds']} -> after load {after['fds']}")
        figures["threads"] = [idle["Threads"], after["Threads"]]
        figures["fds"] = [idle["fds"], after["fds"]]
        if after["Threads"] > idle["Threads"] + 1:
            failures.append(f"threads did not return to idle: {idle['Threads']} -> {after['Threads']}")
        if after["fds"] > idle["fds"] + 1:
            failures.append(f"descriptors did not return to idle: {idle['fds']} -> {after['fds']}")
    if exit_code not in (0, -signal.SIGTERM, 128 + signal.SIGTERM):
        failures.append(f"the service did not stop cleanly on SIGTERM (exit {exit_code})")
    lines.append(f"service exit on SIGTERM: {exit_code}")

    ok = not failures
    for f in failures:
        lines.append("FAIL: " + f)
    lines.append("PASS" if ok else "FAIL")
    figures.update({"pass": ok, "failures": failures, "load_seconds": load_seconds, "totals": dict(total)})
    return {"text": "\n".join(lines), "figures": figures, "pass": ok}


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
