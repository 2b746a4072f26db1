#!/usr/bin/env python3
"""Runs every benchmark of a Release build and prints one table: figure, value, goal, met.

Usage: run_bench.py BUILD_DIR

The slow figures (the one-minute waits, the real runs and the idle prompt) run side by side,
since they mostly sleep; the quick whole-process ones run one after the other meanwhile, and
the pass ratios, which keep a CPU busy, run alone afterwards. Every file the
figures write goes to a fresh directory on /dev/shm, a tmpfs. A missed goal is reported in the
table and never fails the run; only a figure that could not be taken does.
"""
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile

WORK_ROOT = "/dev/shm"
RECORDS = "32767"
SCREEN_ROWS = 25
SHORT_ROWS = 6  # the result line's line end scrolls the screen here
STARTUP_LAUNCHES = 20
ECHO_KEYS = 200
IDLE_SECONDS = 10


def file_system_type(path):
    return subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True,
                          text=True, check=True).stdout.strip()


def cpu_model():
    with open("/proc/cpuinfo", encoding="utf-8") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


class Figures:
    """Starts the figure programs, each in a directory of its own, and collects their JSON."""

    def __init__(self, build):
        self.bench = os.path.join(build, "bench")
        self.programs = os.path.join(build, "programs")
        self.root = tempfile.mkdtemp(prefix="idlewake-bench.", dir=WORK_ROOT)
        self.running = []

    def program(self, name):
        return os.path.join(self.programs, name)

    def start(self, label, command, json_file=None):
        directory = tempfile.mkdtemp(prefix=label + ".", dir=self.root)
        if json_file:
            command = command + ["--benchmark_out=" + os.path.join(directory, "out.json"),
                                 "--benchmark_out_format=json"]
        process = subprocess.Popen(command, cwd=directory, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        entry = (label, process, directory, json_file)
        self.running.append(entry)
        return entry

    @staticmethod
    def result(entry):
        label, process, directory, json_file = entry
        out, err = process.communicate()
        if process.returncode != 0:
            sys.stderr.write(f"{label} failed ({process.returncode}):\n{err}{out}\n")
            return None
        if json_file:
            with open(os.path.join(directory, "out.json"), encoding="utf-8") as f:
                return json.load(f)
        return json.loads(out)

    def run(self, label, command, json_file=False):
        return self.result(self.start(label, command, json_file))

    def terminal(self, *arguments):
        return [os.path.join(self.bench, "terminal_figures")] + [str(a) for a in arguments]

    def clean(self):
        shutil.rmtree(self.root, ignore_errors=True)


def benchmark_runs(report, name):
    """The iterations (one per repetition) of one Google Benchmark figure."""
    if report is None:
        return []
    return [b for b in report["benchmarks"]
            if b.get("run_type") == "iteration" and b["name"].split("/")[0] == name]


def median_ms(report, name):
    runs = benchmark_runs(report, name)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    return statistics.median(b["real_time"] * scale[b["time_unit"]] for b in runs) if runs else None


def counter(report, name, key):
    runs = benchmark_runs(report, name)
    return runs[0][key] if runs else None


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, value, goal, met):
        verdict = "not measured" if met is None else ("met" if met else "MISSED")
        self.rows.append((figure, value if met is not None else "-", goal, verdict))

    def print(self):
        header = ("figure", "measured", "goal", "result")
        widths = [max(len(r[i]) for r in self.rows + [header]) for i in range(4)]
        line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
        print(line(header))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for row in self.rows:
            print(line(row))


def checked(*values):
    """None when any value is missing, so that the row reads "not measured"."""
    return None if any(v is None for v in values) else True


def pass_rows(table, passes):
    for kind in ("read", "write"):
        system = median_ms(passes, f"{kind}_pass_system")
        plain = median_ms(passes, f"{kind}_pass_plain")
        ok = checked(system, plain)
        ratio = system / plain if ok else None
        table.add(f"Timed {kind} pass, N = {RECORDS}, tmpfs: system / plain loop",
                  f"{ratio:.3f} ({system:.2f} ms / {plain:.2f} ms)" if ok else "",
                  "<= 1.10", ok and ratio <= 1.10)


def wait_rows(table, system, plain):
    name, floor = "wait_of_one_minute", "plain_sleeps_of_one_minute"
    cpu, wakes = counter(system, name, "cpu_ms"), counter(system, name, "wakes")
    floor_cpu = counter(plain, floor, "cpu_ms")
    ok = checked(cpu, wakes, floor_cpu)
    table.add("60 s wait: CPU time",
              f"{cpu:.1f} ms ({wakes:.0f} wake-ups; plain sleep loop {floor_cpu:.1f} ms)"
              if ok else "", "< 10 ms", ok and cpu < 10)
    skipped = counter(system, name, "skipped_ticks")
    for key, label, goal_us in (("late_median_us", "median", 1000), ("late_worst_us", "worst", 5000)):
        late, floor_late = counter(system, name, key), counter(plain, floor, key)
        ok = checked(late, floor_late, skipped)
        table.add(f"Wake-up after the tick boundary, {label}",
                  f"{late / 1000:.3f} ms (plain loop {floor_late / 1000:.3f} ms; "
                  f"{skipped:.0f} ticks skipped)" if ok else "",
                  f"< {goal_us // 1000} ms", ok and late < goal_us and skipped == 0)


def prompt_rows(table, idle, echo):
    ok = checked(idle)
    table.add(f"Prompt idle for {IDLE_SECONDS} s: CPU time",
              f"{idle['idle_cpu_ms']:.3f} ms ({idle['idle_bytes']} bytes written)" if ok else "",
              "< 5 ms", ok and idle["idle_cpu_ms"] < 5)
    samples = echo["echo_us"] if echo else None
    for label, pick in (("median", statistics.median), ("worst", max)):
        value = pick(samples) / 1000 if samples else None
        table.add(f"Key to its echo on the terminal, {label} of {ECHO_KEYS}",
                  f"{value:.3f} ms" if samples else "", "< 1 ms", checked(value) and value < 1)


def startup_rows(table, startup, dialogues):
    samples = startup["startup_ms"] if startup else None
    for label, pick in (("median", statistics.median), ("worst", max)):
        value = pick(samples) if samples else None
        table.add(f"Start to the banner written on a pty, {label} of {STARTUP_LAUNCHES}",
                  f"{value:.2f} ms" if samples else "", "< 10 ms", checked(value) and value < 10)
    peaks = [d["peak_kib"] for d in dialogues.values() if d and d["peak_kib"] > 0]
    ok = True if len(peaks) == len(dialogues) else None
    peak = max(peaks) if ok else None
    table.add("Peak resident memory, whole runs of both programs",
              f"{peak / 1024:.2f} MiB ({peak} KiB)" if ok else "", "< 4 MiB",
              ok and peak < 4 * 1024)


def finished(run, delay):
    return run is not None and run["status"] == 0 and run["result_lines"] == delay


def traffic_rows(table, dialogues):
    cells = 80 * SCREEN_ROWS
    short = dialogues["read", SCREEN_ROWS, 0]
    ok = checked(short) and finished(short, 0)
    table.add(f"Terminal bytes, whole dialogue, maximum delay 0 ({SCREEN_ROWS} rows)",
              f"{short['bytes']} B (first frame {short['first_frame_bytes']} B, "
              f"largest later frame {short['largest_later_burst']} B)" if ok else "",
              f"no full repaint (a later frame < {cells} B)",
              ok and short["largest_later_burst"] < cells)
    for program, rows in (("read", SCREEN_ROWS), ("write", SHORT_ROWS)):
        zero, one = dialogues[program, rows, 0], dialogues[program, rows, 1]
        ok = checked(zero, one) and finished(zero, 0) and finished(one, 1)
        added = one["bytes"] - zero["bytes"] if ok else None
        feeds = one["line_feeds"] - zero["line_feeds"] if ok else None
        scrolls = one["scrolled_rows"] - zero["scrolled_rows"] if ok else None
        table.add(f"Terminal bytes per result line, real run ({program}delay, {rows} rows)",
                  f"{added} B ({scrolls} scroll, {feeds} line feed)" if ok else "",
                  f"no full repaint (< {80 * rows} B); 1 line feed per scroll",
                  ok and added < 80 * rows and feeds == scrolls)
    runs = [d for d in dialogues.values() if d]
    ok = checked(*dialogues.values()) and all(d["scrolled_rows"] > 0 for d in runs)
    feeds = sum(d["line_feeds"] for d in runs)
    scrolls = sum(d["scrolled_rows"] for d in runs)
    table.add("Line feeds per scrolled row, all runs",
              f"{feeds / scrolls:.2f} ({feeds} line feeds, {scrolls} rows scrolled)" if ok else "",
              "1 line feed per scroll", ok and feeds == scrolls)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    if file_system_type(WORK_ROOT) != "tmpfs":
        sys.exit(f"{WORK_ROOT} is not a tmpfs; the pass figures need one")
    figures = Figures(build)
    try:
        wait_bench = [os.path.join(figures.bench, "wait_bench")]
        slow = {
            "wait": figures.start("wait", wait_bench + ["--benchmark_filter=^wait_of"], True),
            "floor": figures.start("floor", wait_bench + ["--benchmark_filter=^plain_sleeps"],
                                   True),
            "idle": figures.start("idle", figures.terminal("idle", figures.program("readdelay"),
                                                           IDLE_SECONDS)),
        }
        delays = {}
        for program, rows in (("read", SCREEN_ROWS), ("write", SHORT_ROWS)):
            command = figures.terminal("dialogue", figures.program(program + "delay"), rows,
                                       RECORDS, 1)
            delays[program, rows, 1] = figures.start(f"{program}delay-{rows}", command)

        startup = figures.run("startup", figures.terminal(
            "startup", figures.program("readdelay"), STARTUP_LAUNCHES))
        echo = figures.run("echo", figures.terminal("echo", figures.program("readdelay"),
                                                    ECHO_KEYS))
        dialogues = {}
        for program, rows in (("read", SCREEN_ROWS), ("write", SHORT_ROWS)):
            dialogues[program, rows, 0] = figures.run(f"{program}delay-{rows}", figures.terminal(
                "dialogue", figures.program(program + "delay"), rows, RECORDS, 0))
        results = {name: figures.result(entry) for name, entry in slow.items()}
        for key, entry in delays.items():
            dialogues[key] = figures.result(entry)
        # Alone, so that the ratios see a quiet machine and the waits are not disturbed.
        passes = figures.run("passes", [os.path.join(figures.bench, "pass_bench"),
                                        "--benchmark_enable_random_interleaving=true"], True)
    finally:
        figures.clean()

    print(f"Machine: {os.cpu_count()} CPUs, {cpu_model()}, Linux {platform.release()}; "
          f"files on {file_system_type(WORK_ROOT)} ({WORK_ROOT})")
    table = Table()
    pass_rows(table, passes)
    wait_rows(table, results["wait"], results["floor"])
    prompt_rows(table, results["idle"], echo)
    startup_rows(table, startup, dialogues)
    traffic_rows(table, dialogues)
    table.print()
    failed = [row[0] for row in table.rows if row[3] == "not measured"]
    if failed:
        sys.exit("not measured: " + "; ".join(failed))


if __name__ == "__main__":
    main()
