#!/usr/bin/env python3
"""Runs every benchmark of a Release build and prints one table: figure, value, goal, met.

Usage: run_bench.py BUILD_DIR

Every timed figure is taken in rounds (at least five) and shown as the median with the minimum
and maximum of its rounds. The slow figures (the one-minute waits, the real runs and the idle
prompt) run side by side, each round in a process of its own, since they mostly sleep; the
quick whole-process ones run one after the other meanwhile, and the pass ratios, which keep a
CPU busy, run alone afterwards, the two sides of each ratio in turn within every round. Every
file the figures write goes to a fresh directory on /dev/shm, a tmpfs. A missed goal is
reported in the table and never fails the run; only a figure that could not be taken does.
The waits of the threshold search against the sweep come from their schedules, not from
waiting, and are the same in every run: they are taken once.

As root, each round of the trace's figures has a loop disk of its own (ext4 on a file in
/dev/shm) that nothing else uses: the traced wait runs on it quiet, and only once every wait is
over does the trace's own figure send its busy stretch of requests to the same disk. The real
programs' runs with the trace and without it (as another user) run there too.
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
ROUNDS = 5
PASS_ROUNDS = 15
STARTUP_LAUNCHES = 20
ECHO_KEYS = 200
IDLE_SECONDS = 10
OTHER_USER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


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

    def start(self, label, command):
        directory = tempfile.mkdtemp(prefix=label + ".", dir=self.root)
        process = subprocess.Popen(command, cwd=directory, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        entry = (label, process)
        self.running.append(entry)
        return entry

    @staticmethod
    def result(entry):
        label, process = entry
        out, err = process.communicate()
        if process.returncode != 0:
            sys.stderr.write(f"{label} failed ({process.returncode}):\n{err}{out}\n")
            return None
        return json.loads(out)

    def run(self, label, command):
        return self.result(self.start(label, command))

    def terminal(self, *arguments):
        return [os.path.join(self.bench, "terminal_figures")] + [str(a) for a in arguments]

    def clean(self):
        shutil.rmtree(self.root, ignore_errors=True)


class LoopDisks:
    """Loop disks of the bench's own while it runs, as root: ext4 on an image in the work root,
    mounted; none elsewhere. Each is (device, mount point)."""

    def __init__(self, root):
        self.root = root
        self.made = []

    def make(self, count):
        if os.geteuid() != 0 or not shutil.which("losetup") or not shutil.which("mkfs.ext4"):
            return []
        disks = []
        for n in range(count):
            image = os.path.join(self.root, f"disk{n}.img")
            with open(image, "wb") as file:
                file.truncate(64 << 20)
            made = subprocess.run(["losetup", "--find", "--show", image], capture_output=True,
                                  text=True)
            if made.returncode != 0:
                return []
            device = made.stdout.strip()
            point = os.path.join(self.root, f"disk{n}")
            os.mkdir(point)
            self.made.append((device, point, False))
            quiet = ["-E", "lazy_itable_init=0,lazy_journal_init=0"]
            if subprocess.run(["mkfs.ext4", "-q", "-F", *quiet, device]).returncode != 0 or \
               subprocess.run(["mount", "-o", "no_prefetch_block_bitmaps", device, point],
                              stderr=subprocess.DEVNULL).returncode != 0 and \
               subprocess.run(["mount", device, point]).returncode != 0:
                return []
            self.made[-1] = (device, point, True)
            disks.append((device, point))
        return disks

    def clean(self):
        for device, point, mounted in reversed(self.made):
            if mounted:
                subprocess.run(["umount", point])
            subprocess.run(["losetup", "--detach", device])


def usage_of_run(command, directory):
    """The CPU time (ms) of one whole run of a real program."""
    process = subprocess.Popen(command, cwd=directory, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = status
    return (usage.ru_utime + usage.ru_stime) * 1000 if status == 0 else None


def peak_of_run(figures, directory, prefix):
    """The peak resident memory (KiB) of one whole run of readdelay on a pseudo-terminal, taken
    at its exit (a child's maximum from wait4 would count the Python process it was forked
    from)."""
    command = prefix + figures.terminal("dialogue", figures.program("readdelay"), SCREEN_ROWS,
                                        5, 0)
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    record = json.loads(done.stdout) if done.returncode == 0 else None
    return record["peak_kib"] if record and record["status"] == 0 else None


def traced_runs(figures, point):
    """Whole runs of five records and no delay on the loop disk, in turn: as root, traced, and as
    another user, without the trace, each in a directory of its own."""
    places = {"traced": os.path.join(point, "root"), "untraced": os.path.join(point, "other")}
    for place in places.values():
        os.makedirs(place, exist_ok=True)
    os.chmod(places["untraced"], 0o777)
    runs = {"traced": [], "untraced": []}
    program = figures.program("readdelay")
    for _ in range(ROUNDS):
        for kind, prefix in (("traced", []), ("untraced", OTHER_USER)):
            cpu = usage_of_run(prefix + [program, "-n", "5", "-d", "0"], places[kind])
            peak = peak_of_run(figures, places[kind], prefix)
            runs[kind].append(None if cpu is None or peak is None else
                              {"cpu_ms": cpu, "peak_kib": peak})
    return runs


def spread(values, unit, digits):
    """The median of the rounds with their minimum and maximum."""
    shown = lambda v: f"{v:.{digits}f}" + (f" {unit}" if unit else "")
    return f"{shown(statistics.median(values))} (min {shown(min(values))}, max {shown(max(values))})"


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[round(fraction * (len(ordered) - 1))]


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


def trace_rows(table, traces):
    skipped = next((t["skipped"] for t in traces if t and "skipped" in t), None)
    figures = ("Trace start and removal, CPU outside the kernel (mean of 10 starts a round)",
               "Trace start and removal, CPU: the whole, the kernel's part included",
               "Trace start, time waited",
               "Trace of a busy stretch (one real dd, 6000 direct reads on one disk): requests kept",
               "Trace of a busy stretch: the reading's CPU per 1000 requests",
               "Trace of a busy stretch: the JSON delay object per 1000 requests",
               "Trace read at a wait's end, a quiet wait")
    if skipped or not traces:
        for figure in figures:
            table.rows.append((figure, "-", "", f"skipped: {skipped or 'not root'}"))
        return
    ok = checked(*traces)
    pick = lambda key: [t[key] for t in traces] if ok else []
    rounds = f"{len(traces)} rounds"
    if ok:
        whole = [t["start_cpu_ms"] + t["removal_cpu_ms"] for t in traces]
        own = pick("user_cpu_ms")
        per_thousand = lambda key: [1000 * t[key] / max(1, t["kept"]) for t in traces]
    table.add(f"{figures[0]}, {rounds}",
              spread(own, "ms", 3) if ok else "", "< 1 ms (median)",
              ok and statistics.median(own) < 1)
    table.add(f"{figures[1]}, {rounds}",
              f"{spread(whole, 'ms', 3)} (start {statistics.median(pick('start_cpu_ms')):.3f}, "
              f"removal {statistics.median(pick('removal_cpu_ms')):.3f})" if ok else "",
              "< 10 ms (median)", ok and statistics.median(whole) < 10)
    table.add(f"{figures[2]}, {rounds}",
              f"{spread(pick('start_ms'), 'ms', 3)}; removal "
              f"{spread(pick('removal_ms'), 'ms', 3)}" if ok else "", "", True if ok else None)
    table.add(f"{figures[3]}, {rounds}",
              f"{min(pick('kept'))} to {max(pick('kept'))} of {traces[0]['requests']} kept, "
              f"{max(pick('lost'))} events lost at most; buffers {traces[0]['buffer_kib']} KiB "
              f"a processor" if ok else "", "all kept, or the loss counted",
              ok and all(t["kept"] == t["requests"] or t["lost"] > 0 for t in traces))
    table.add(f"{figures[4]}, {rounds}",
              f"{spread(per_thousand('busy_read_cpu_ms'), 'ms', 3)}" if ok else "", "", 
              True if ok else None)
    table.add(f"{figures[5]}, {rounds}",
              f"{spread(per_thousand('json_cpu_ms'), 'ms', 3)}; "
              f"{max(pick('json_bytes'))} bytes for {max(pick('kept'))} requests" if ok else "",
              "", True if ok else None)
    table.add(f"{figures[6]}, {rounds}",
              f"{spread(pick('quiet_read_cpu_ms'), 'ms', 3)} CPU" if ok else "",
              "< 1 ms (median)", ok and statistics.median(pick("quiet_read_cpu_ms")) < 1)


def traced_run_rows(table, runs):
    figures = ("Peak resident memory, a whole run (-n 5 -d 0) on a loop disk: traced as root "
               "against untraced as another user",
               "CPU time, a whole run (-n 5 -d 0) on a loop disk: traced against untraced")
    if runs is None:
        for figure in figures:
            table.rows.append((figure, "-", "", "skipped: not root, or no loop disk"))
        return
    ok = checked(*runs["traced"], *runs["untraced"])
    pick = lambda kind, key: [r[key] for r in runs[kind]] if ok else []
    rounds = f"{ROUNDS} rounds"
    if ok:
        traced, untraced = pick("traced", "peak_kib"), pick("untraced", "peak_kib")
        added = statistics.median(traced) - statistics.median(untraced)
    table.add(f"{figures[0]}, {rounds}",
              f"{statistics.median(traced) / 1024:.2f} MiB against "
              f"{statistics.median(untraced) / 1024:.2f} MiB ({added:+.0f} KiB)" if ok else "",
              "within 1 MiB (median)", ok and added <= 1024)
    table.add(f"{figures[1]}, {rounds}",
              f"{spread(pick('traced', 'cpu_ms'), 'ms', 2)} against "
              f"{spread(pick('untraced', 'cpu_ms'), 'ms', 2)}" if ok else "", "",
              True if ok else None)


def checked(*values):
    """None when any value is missing, so that the row reads "not measured"."""
    return None if any(v is None for v in values) else True


def pass_rows(table, passes):
    for kind, goal in (("read", 1.05), ("write", 1.10)):
        rounds = passes[kind] if passes else None
        ok = checked(rounds)
        if ok:
            ratios = [r["system_ms"] / r["plain_ms"] for r in rounds]
            system = statistics.median(r["system_ms"] for r in rounds)
            plain = statistics.median(r["plain_ms"] for r in rounds)
        table.add(f"Timed {kind} pass, N = {RECORDS}, tmpfs: system / plain loop, "
                  f"{len(rounds) if ok else PASS_ROUNDS} rounds",
                  f"{spread(ratios, '', 3)}; {system:.2f} ms / {plain:.2f} ms" if ok else "",
                  f"<= {goal:.2f} (median)", ok and statistics.median(ratios) <= goal)


def wait_rows(table, waits, plains):
    ok = checked(*waits, *plains)
    pick = lambda runs, key: [r[key] for r in runs]
    if ok:
        cpu, floor_cpu = pick(waits, "cpu_ms"), pick(plains, "cpu_ms")
        wakes, floor_wakes = pick(waits, "wakes"), pick(plains, "wakes")
        late, floor_late = pick(waits, "end_after_boundary_ms"), pick(plains, "end_after_boundary_ms")
    rounds = f"{ROUNDS} rounds"
    table.add(f"60 s wait: CPU time, {rounds}",
              f"{spread(cpu, 'ms', 3)}; one plain sleep {statistics.median(floor_cpu):.3f} ms"
              if ok else "", "< 1 ms (median)", ok and statistics.median(cpu) < 1)
    table.add(f"60 s wait: wake-ups (context switches), {rounds}",
              f"{spread(wakes, '', 0)}; one plain sleep {statistics.median(floor_wakes):.0f}"
              if ok else "", "<= 5 (median)", ok and statistics.median(wakes) <= 5)
    table.add(f"60 s wait: end after its tick boundary, {rounds}",
              f"{spread(late, 'ms', 3)}; one plain sleep {statistics.median(floor_late):.3f} ms"
              if ok else "", "0 to 1 ms (median)",
              ok and 0 <= statistics.median(late) < 1 and min(late) >= 0)


def checked_wait_rows(table, waits, plains):
    ok = checked(*waits, *plains) and (all(w["readings"] for w in waits) or None)
    pick = lambda key: [w[key] for w in waits]
    rounds = f"{ROUNDS} rounds"
    table.add(f"60 s wait, idle check on (root disk read each second): CPU time, {rounds}",
              f"{spread(pick('cpu_ms'), 'ms', 3)}; a plain sleep a second "
              f"{statistics.median(p['cpu_ms'] for p in plains):.3f} ms" if ok else "",
              "< 1 ms (median)", ok and statistics.median(pick("cpu_ms")) < 1)
    table.add(f"60 s wait, idle check on: wake-ups (context switches), {rounds}",
              spread(pick("wakes"), "", 0) if ok else "", "<= 61 (median)",
              ok and statistics.median(pick("wakes")) <= 61)
    table.add(f"60 s wait, idle check on: end after its tick boundary, {rounds}",
              spread(pick("end_after_boundary_ms"), "ms", 3) if ok else "", "0 to 1 ms (median)",
              ok and 0 <= statistics.median(pick("end_after_boundary_ms")) < 1
              and min(pick("end_after_boundary_ms")) >= 0)


def traced_wait_rows(table, waits, plains):
    """A run as root: a quiet loop disk of its own watched through the trace, one sleep and one
    read."""
    figure = "60 s wait, traced (a quiet loop disk of its own, the trace read at its end)"
    if not waits or all(w and not w["traced"] for w in waits):
        table.rows.append((figure, "-", "", "skipped: no trace here (not root, or no tracefs)"))
        return
    ok = checked(*waits, *plains)
    pick = lambda key: [w[key] for w in waits]
    rounds = f"{len(waits)} rounds"
    if ok:
        plain_cpu = statistics.median(p["cpu_ms"] for p in plains)
        late = pick("end_after_boundary_ms")
    table.add(f"{figure}: CPU time, {rounds}",
              f"{spread(pick('cpu_ms'), 'ms', 3)}; one plain sleep {plain_cpu:.3f} ms; requests "
              f"of others seen {spread(pick('requests_seen'), '', 0)}" if ok else "",
              "< a plain sleep's + 0.1 ms (median)",
              ok and statistics.median(pick("cpu_ms")) < plain_cpu + 0.1)
    table.add(f"60 s wait, traced: wake-ups (context switches), {rounds}",
              f"{spread(pick('wakes'), '', 0)}; one plain sleep "
              f"{statistics.median(p['wakes'] for p in plains):.0f}" if ok else "",
              "1, as one plain sleep (median)", ok and statistics.median(pick("wakes")) <= 1)
    table.add(f"60 s wait, traced: end after its tick boundary, {rounds}",
              spread(late, "ms", 3) if ok else "", "0 to 1 ms (median)",
              ok and 0 <= statistics.median(late) < 1 and min(late) >= 0)


def prompt_rows(table, idles, echoes):
    ok = checked(*idles)
    table.add(f"Prompt idle for {IDLE_SECONDS} s: CPU time, {ROUNDS} rounds",
              f"{spread([i['idle_cpu_ms'] for i in idles], 'ms', 3)}; "
              f"{max(i['idle_bytes'] for i in idles)} bytes written at most" if ok else "",
              "< 5 ms (median)", ok and statistics.median(i["idle_cpu_ms"] for i in idles) < 5)
    ok = checked(*echoes)
    if ok:
        samples = [[us / 1000 for us in e["echo_us"]] for e in echoes]
        medians = [statistics.median(s) for s in samples]
        p99s = [percentile(s, 0.99) for s in samples]
        worst = max(max(s) for s in samples)
    keys = f"{ROUNDS} rounds of {ECHO_KEYS} keys"
    table.add(f"Key to its echo on the terminal, median, {keys}",
              spread(medians, "ms", 3) if ok else "", "< 1 ms (median)",
              ok and statistics.median(medians) < 1)
    table.add(f"Key to its echo on the terminal, 99th percentile, {keys}",
              f"{spread(p99s, 'ms', 3)}; slowest key {worst:.3f} ms" if ok else "",
              "< 1 ms (median)", ok and statistics.median(p99s) < 1)


def startup_rows(table, startup, dialogues):
    samples = startup["startup_ms"] if startup else None
    ok = checked(samples)
    table.add(f"Start to the banner written on a pty, {STARTUP_LAUNCHES} launches",
              spread(samples, "ms", 2) if ok else "", "< 10 ms (median)",
              ok and statistics.median(samples) < 10)
    peaks = [d["peak_kib"] for d in dialogues.values() if d and d["peak_kib"] > 0]
    ok = True if len(peaks) == len(dialogues) else None
    peak = max(peaks) if ok else None
    table.add("Peak resident memory, whole runs of both programs",
              f"{peak / 1024:.2f} MiB ({peak} KiB)" if ok else "", "< 4 MiB",
              ok and peak < 4 * 1024)


def minutes_text(seconds):
    return f"{seconds / 60:.0f} min" if seconds >= 3600 else f"{seconds / 60:.1f} min"


def find_rows(table, finds):
    for setting in finds["settings"] if finds else []:
        step, sweep = setting["step_seconds"], setting["sweep_seconds"]
        in_minutes = step % 60 == 0
        threshold = lambda s: "never" if s == 0 else (
            f"{s // 60} min" if in_minutes else f"{s} s")
        waits = ", ".join(f"{threshold(t['threshold_seconds'])}: "
                          f"{minutes_text(t['find_seconds'])} ({t['probes']} probes)"
                          for t in setting["thresholds"])
        mean = setting["mean_find_seconds"]
        table.add(f"--find against the sweep, total wait, D = {setting['max_delay_minutes']} "
                  f"min, step {step} s; by the threshold of the drive",
                  f"{waits}; mean {minutes_text(mean)} ({100 * mean / sweep:.0f} % of the "
                  f"sweep's {minutes_text(sweep)}), worst {minutes_text(setting['worst_find_seconds'])}",
                  "mean <= 1/3 of the sweep", mean <= sweep / 3)
    if not finds:
        table.add("--find against the sweep, total wait", "", "mean <= 1/3 of the sweep", None)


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
    loops = LoopDisks(figures.root)
    try:
        disks = loops.make(ROUNDS)
        wait_bench = os.path.join(figures.bench, "wait_bench")
        idle = figures.terminal("idle", figures.program("readdelay"), IDLE_SECONDS)
        slow = {}
        for n in range(ROUNDS):
            slow["wait", n] = figures.start("wait", [wait_bench, "wait"])
            slow["plain", n] = figures.start("plain", [wait_bench, "plain"])
            slow["checked", n] = figures.start("checked", [wait_bench, "checked"])
            if disks:
                slow["traced", n] = figures.start("traced", [wait_bench, "traced", disks[n][1]])
            slow["plain_seconds", n] = figures.start("plain_seconds",
                                                     [wait_bench, "plain_seconds"])
            slow["idle", n] = figures.start("idle", idle)
        delays = {}
        for program, rows in (("read", SCREEN_ROWS), ("write", SHORT_ROWS)):
            command = figures.terminal("dialogue", figures.program(program + "delay"), rows,
                                       RECORDS, 1)
            delays[program, rows, 1] = figures.start(f"{program}delay-{rows}", command)

        finds = figures.run("finds", [os.path.join(figures.bench, "find_bench")])
        startup = figures.run("startup", figures.terminal(
            "startup", figures.program("readdelay"), STARTUP_LAUNCHES))
        echoes = [figures.run("echo", figures.terminal("echo", figures.program("readdelay"),
                                                       ECHO_KEYS)) for _ in range(ROUNDS)]
        dialogues = {}
        for program, rows in (("read", SCREEN_ROWS), ("write", SHORT_ROWS)):
            dialogues[program, rows, 0] = figures.run(f"{program}delay-{rows}", figures.terminal(
                "dialogue", figures.program(program + "delay"), rows, RECORDS, 0))
        results = {key: figures.result(entry) for key, entry in slow.items()}
        for key, entry in delays.items():
            dialogues[key] = figures.result(entry)
        # Only now that every wait is over: the busy stretches go to the waits' own disks.
        traces = [figures.run("trace", [os.path.join(figures.bench, "trace_bench"), point,
                                        device]) for device, point in disks]
        runs = traced_runs(figures, disks[0][1]) if disks else None
        # Alone, so that the ratios see a quiet machine and the waits are not disturbed.
        passes = figures.run("passes", [os.path.join(figures.bench, "pass_bench"),
                                        str(PASS_ROUNDS)])
    finally:
        loops.clean()
        figures.clean()

    print(f"Machine: {os.cpu_count()} CPUs, {cpu_model()}, Linux {platform.release()}; "
          f"files on {file_system_type(WORK_ROOT)} ({WORK_ROOT})")
    table = Table()
    of_kind = lambda kind: [results[kind, n] for n in range(ROUNDS)]
    pass_rows(table, passes)
    wait_rows(table, of_kind("wait"), of_kind("plain"))
    checked_wait_rows(table, of_kind("checked"), of_kind("plain_seconds"))
    traced_wait_rows(table, [results["traced", n] for n in range(ROUNDS) if disks],
                     of_kind("plain"))
    prompt_rows(table, of_kind("idle"), echoes)
    startup_rows(table, startup, dialogues)
    traffic_rows(table, dialogues)
    find_rows(table, finds)
    trace_rows(table, traces)
    traced_run_rows(table, runs)
    table.print()
    failed = [row[0] for row in table.rows if row[3] == "not measured"]
    if failed:
        sys.exit("not measured: " + "; ".join(failed))


if __name__ == "__main__":
    main()
