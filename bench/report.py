#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The table of the benchmark suite, and the page of every figure.

  bench/report.py RESULTS.json [--record [FILE]]
  bench/report.py --readme [--check]

Reads Google Benchmark's JSON output of one run of osmil1_bench (with
repetitions, reported by their medians) and prints, for each comparison, our
time, the peer's or the floor's, their ratio, the target and whether the ratio
meets it. Times are the median over the repetitions, per item: per pixel, per
point, per call or per scan line, as the row says. With --record the table
is also recorded as the suite's figures (bench/results/suite.md by default).

--readme writes bench/README.md: bench/README.head.md, then every figure
file of bench/results/ (bench/figures.py describes them) in order, each
under its title with the script, command, date, machine and yardstick that
produced it. --check writes nothing and fails when bench/README.md is not
what --readme would write.
"""

import io
import json
import os
import sys
from contextlib import redirect_stdout
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import figures  # noqa: E402

# A ratio within this much of its target counts as noise, not as a miss: the
# machine is shared and figures of one run move by a few per cent.
NOISE = 0.05


def load(path):
    with open(path) as f:
        data = json.load(f)
    per_item = {}  # benchmark name -> ns per item (median)
    rate = {}      # benchmark name -> items per second (median)
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        ips = b.get("items_per_second")
        if ips:
            rate[name] = ips
            per_item[name] = 1e9 / ips
    return data.get("context", {}), per_item, rate


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


def fmt_ns(ns):
    if ns is None:
        return "-"
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e4:
        return "%.1f us" % (ns / 1e3)
    if ns >= 100:
        return "%.0f ns" % ns
    if ns >= 1:
        return "%.2f ns" % ns
    return "%.3f ns" % ns


class Table:
    def __init__(self):
        self.rows = []
        self.ratios = {}  # "section: row" -> ratio, the figures a record keeps
        self.title = ""

    def section(self, title):
        self.title = title.split(" (")[0]
        self.rows.append(("section", title))

    def row(self, what, ours, ref_name, ref, target=None, at_least=False, note="",
            ratio=None):
        """A row comparing ours with ref; target bounds ratio, by default ours/ref."""
        if ratio is None and ours is not None and ref:
            ratio = ours / ref
        if ratio is None or target is None:
            verdict = "" if ratio is not None else "missing"
        elif at_least:
            verdict = "yes" if ratio >= target else (
                "noise" if ratio >= target * (1 - NOISE) else "NO")
        else:
            verdict = "yes" if ratio <= target else (
                "noise" if ratio <= target * (1 + NOISE) else "NO")
        bound = "" if target is None else ("%s %.2f" % (">=" if at_least else "<=", target))
        if ratio is not None:
            self.ratios["%s: %s against %s" % (self.title, what.strip(), ref_name)] = round(ratio, 4)
        self.rows.append(("row", what, fmt_ns(ours), ref_name, fmt_ns(ref),
                          "-" if ratio is None else "%.3f" % ratio, bound, verdict + note))

    def print(self):
        head = ("", "ours", "against", "", "ratio", "target", "met")
        widths = [len(h) for h in head]
        for r in self.rows:
            if r[0] == "row":
                for i, cell in enumerate(r[1:]):
                    widths[i] = max(widths[i], len(cell))
        line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, head))
        print(line.rstrip())
        for r in self.rows:
            if r[0] == "section":
                print("\n" + r[1])
                continue
            cells = r[1:]
            out = []
            for i, (w, cell) in enumerate(zip(widths, cells)):
                out.append(("%*s" if i in (1, 3, 4) else "%-*s") % (w, cell))
            print("  ".join(out).rstrip())


def suite_table(path):
    """The suite's table of one run's results, as printed; its context."""
    context, t, rate = load(path)
    g = t.get
    table = Table()

    table.section("Scan-line calibration (per pixel; 8 bands x NPIX; cache hit, no load)")
    for npix in (1000, 1044, 2000, 5000, 10000):
        floor = g("BM_floor_memory/%d" % npix)
        typical = g("BM_calibrate_memory/%d/0" % npix)
        clipped = g("BM_calibrate_memory/%d/1" % npix)
        table.row("from memory, NPIX %5d" % npix, typical, "int16->float32", floor, 1.2)
        table.row("  heavily clipped", clipped, "typical data", typical, 1.0)
    table.row("in cache, NPIX 1044", g("BM_calibrate_cache/0"), "int16->float32",
              g("BM_floor_cache"))
    table.row("  heavily clipped", g("BM_calibrate_cache/1"), "typical data",
              g("BM_calibrate_cache/0"), 1.0)
    line_cache = g("BM_calibrate_cache/0")
    line_memory = g("BM_calibrate_memory/1044/0")
    per_call = g("BM_calibrate_per_call")
    table.section("Work of a call between loads (a call of 1 pixel a band, per call)")
    table.row("per call", per_call, "1044-px line, cache",
              line_cache * 8 * 1044 if line_cache else None, 0.05)
    table.row("per call", per_call, "1044-px line, memory",
              line_memory * 8 * 1044 if line_memory else None, 0.05)

    table.section("Warm table load (per load; also median <= 0.5 ms)")
    for n in (1, 100, 1000, 10000):
        checked = g("BM_load_checked/%d" % n)
        note = "" if checked is None else ("" if checked <= 5e5 else ", over 0.5 ms")
        table.row("N = %5d" % n, checked, "bare HDF4 calls", g("BM_load_bare/%d" % n), 1.5,
                  note=note)

    table.section("Table of 1,000 entries, every record (10.5 MB, in the page cache; per load)")
    bare = g("BM_load_bare_full")
    read = g("BM_read_full")
    table.row("load", g("BM_load_full"), "bare HDF4 calls", bare, 1.5)
    table.row("  one sequential read", read, "bare HDF4 calls", bare)

    table.section("K threads, each with its own context and table (per line and thread; ratio:"
                  " throughput / K x one thread's)")
    one = rate.get("BM_calibrate_threads/real_time/threads:1")
    floor_one = rate.get("BM_floor_threads/real_time/threads:1")
    threads = sorted((k for k in rate if k.startswith("BM_calibrate_threads/")),
                     key=lambda k: int(k.rsplit(":", 1)[1]))
    for name in threads:
        k = int(name.rsplit(":", 1)[1])
        if k == 1 or not one:
            continue
        table.row("K = %2d" % k, 1e9 * k / rate[name], "one thread", 1e9 / one, 0.8,
                  at_least=True, ratio=rate[name] / (k * one))
        floor = rate.get(name.replace("calibrate", "floor"))
        if floor and floor_one:
            table.row("  the floor alone", 1e9 * k / floor, "one thread", 1e9 / floor_one,
                      ratio=floor / (k * floor_one))

    table.section("Geodesy (per point or call)")
    for n in (1000, 10000):
        batch = g("BM_ctogd_n/%d/0" % n)
        table.row("osmi_ctogd_n, %5d" % n, batch, "eraGc2gde", g("BM_erfa_gc2gde/%d" % n), 1.0)
        table.row("  same", batch, "Geocentric::Reverse", g("BM_geographiclib_reverse/%d/0" % n))
        table.row("  ctogd in a loop", g("BM_ctogd_loop/%d/0" % n), "eraGc2gde",
                  g("BM_erfa_gc2gde/%d" % n))
        table.row("  with partials", g("BM_ctogd_n/%d/1" % n), "Reverse with matrix",
                  g("BM_geographiclib_reverse/%d/1" % n))
        table.row("  ctogd in a loop, partials", g("BM_ctogd_loop/%d/1" % n),
                  "Reverse with matrix", g("BM_geographiclib_reverse/%d/1" % n))
    table.row("ctotc", g("BM_ctotc/0"), "Forward+matrix+proj.",
              g("BM_geographiclib_topocentric"), 1.1)
    table.row("  with partials", g("BM_ctotc/1"), "Forward+matrix+proj.",
              g("BM_geographiclib_topocentric"))

    table.section("Level-1B line geometry (per 1044-pixel line: locate, ctogd, solar and sensor"
                  " angles)")
    batch = g("BM_line_batch")
    table.row("batch routines", batch, "floor: libm calls", g("BM_line_floor"), 1.3)
    table.row("batch routines", batch, "scalar, per pixel", g("BM_line_scalar"), 0.5)
    table.row("  scalar, per pixel", g("BM_line_scalar"), "floor: libm calls", g("BM_line_floor"))

    table.section("Time and Earth orientation (per call)")
    table.row("gmha", g("BM_gmha"), "eraGmst82", g("BM_erfa_gmst82"), 0.7)
    table.row("obliq (and its rate)", g("BM_obliq"), "eraObl80", g("BM_erfa_obl80"))
    table.row("sunpos", g("BM_sunpos"), "eraEpv00+eraPmat06", g("BM_erfa_epv00_pmat06"), 0.05)
    table.row("julday", g("BM_julday"), "eraCal2jd", g("BM_erfa_cal2jd"), 1.1)
    table.row("caldat", g("BM_caldat"), "eraJd2cal", g("BM_erfa_jd2cal"), 1.1)

    out = io.StringIO()
    with redirect_stdout(out):
        print_table(table, context)
    return out.getvalue(), context, table.ratios


def print_table(table, context):
    print("osmi-l1 benchmark suite, %s" % context.get("date", "?"))
    print("%s, %s CPUs, load average %s" % (
        cpu_model(), context.get("num_cpus", "?"),
        " ".join("%.1f" % x for x in context.get("load_avg", [])) or "?"))
    print("medians of the repetitions; 'noise' is a ratio within %d%% of its target\n" %
          round(NOISE * 100))
    table.print()


def provenance(rec):
    """The line under a figure's heading: what produced it, when and where."""
    m = rec.get("machine")
    if isinstance(m, dict):
        load = " ".join("%.1f" % x for x in m.get("load_average", []))
        where = "%s, %s of %s cores, load average %s at the end, %s" % (
            m.get("cpu", "?"), m.get("cores_here", "?"), m.get("cpus", "?"), load or "?",
            m.get("release", "?"))
    else:
        where = m or "machine not recorded"
    made = ("Produced by `%s` (`%s`)" % (rec["script"], rec["command"])
            if rec["recorded"] == "run" else
            "Figures of `%s` (`%s`), %s" % (rec["script"], rec["command"], rec["recorded"]))
    return "*%s; %s; %s. Yardstick: %s.*\n" % (made, rec["date"], where, rec["yardstick"])


def readme():
    """bench/README.md as --readme writes it."""
    bench = Path(__file__).resolve().parent
    parts = [(bench / "README.head.md").read_text(encoding="utf-8").rstrip("\n") + "\n"]
    records = []
    for path in sorted((bench / "results").glob("*.md")):
        rec, body = figures.read(path)
        records.append((rec["order"], path.stem, rec, body))
    for _, name, rec, body in sorted(records, key=lambda r: (r[0], r[1])):
        parts.append("\n## %s\n\n%s\n%s" % (rec["title"], provenance(rec), body))
    return "".join(parts)


README = Path(__file__).resolve().parent / "README.md"


def write_readme():
    figures.write_text(README, readme())
    return README


def main():
    args = sys.argv[1:]
    if args and args[0] == "--readme":
        if args[1:] not in ([], ["--check"]):
            sys.exit(__doc__)
        if args[1:] == ["--check"]:
            if README.read_text(encoding="utf-8") != readme():
                sys.exit("bench/README.md is not what bench/report.py --readme writes from "
                         "bench/README.head.md and bench/results/: run it")
            return
        print(write_readme())
        return
    if len(args) not in (1, 2, 3) or (len(args) > 1 and args[1] != "--record"):
        sys.exit(__doc__)
    text, context, ratios = suite_table(args[0])
    print(text, end="")
    if len(args) > 1:
        path = args[2] if len(args) == 3 else str(figures.RESULTS / "suite.md")
        figures.record(
            path, title="The benchmark suite", order=10, script="bench/run.sh",
            command=os.environ.get("OSMIL1_BENCH_COMMAND", "bench/run.sh BUILD").replace(
                " --record", ""),
            yardstick="each row's peer library or floor, in the same run (medians of the "
                      "shuffled repetitions)",
            values=ratios, body="```\n" + text + "```\n")


if __name__ == "__main__":
    main()
