# SPDX-License-Identifier: MIT
"""The figures of a benchmark script, kept as one file: bench/results/NAME.md.

A figure file is Markdown whose first line is an HTML comment holding one
JSON object, the figure's record:

  <!-- figure {"title": "...", "order": 40, "script": "bench/NAME.py", ...} -->
  the figure's body: its tables and what they show, in Markdown

  title      the section's heading in bench/README.md
  order      where the section stands (smaller first; the name breaks ties)
  script     the script that produced the figures, from the project's root
  command    its command line as it ran (the project's root as the folder)
  date       when it ran (ISO 8601, UTC)
  machine    the processor, the cores the run had and the machine's,
             the load average at the end, the Debian release
  yardstick  what each figure is measured against in the same run
  values     the run's figures by name, as numbers (ratios among them)
  recorded   "run" when the script wrote the file itself; otherwise the
             words that say where the figures were taken from

figures.record() writes the file and, for a file of bench/results/, rewrites
bench/README.md; bench/report.py --readme puts the head (bench/README.head.md) and every
figure file in order together into bench/README.md, with a line under each
heading that names the script, its command, the date, the machine and the
yardstick; the documentation site shows that page as its figures.

A script records its figures with `--record` (see add_record_option):

  import figures
  ...
  figures.add_record_option(parser, "l1b_threads")
  ...
  if args.record:
      figures.record(args.record, title=..., order=..., yardstick=...,
                     values={...}, body=figures.table(columns, rows) + notes)
"""

from __future__ import annotations

import datetime
import json
import os
import shlex
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
RESULTS = BENCH / "results"
MARK = "<!-- figure "


def add_record_option(parser, name: str) -> None:
    """--record [FILE]: write the figures to FILE, by default
    bench/results/NAME.md."""
    parser.add_argument("--record", nargs="?", const=str(RESULTS / f"{name}.md"),
                        metavar="FILE",
                        help=f"write the figures to FILE (default bench/results/{name}.md; "
                             "bench/README.md is then written again)")


def machine() -> dict:
    cpu = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    release = ""
    try:
        with open("/etc/os-release") as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        release = fields.get("PRETTY_NAME", "").strip('"')
    except OSError:
        pass
    return {"cpu": cpu, "cpus": os.cpu_count(), "cores_here": len(os.sched_getaffinity(0)),
            "load_average": [round(x, 1) for x in os.getloadavg()], "release": release}


def table(columns, rows) -> str:
    """A Markdown table; cells are written as they are given (format numbers
    before)."""
    out = ["| " + " | ".join(str(c) for c in columns) + " |",
           "|" + "---|" * len(columns)]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out) + "\n"


def command_line(argv=None) -> str:
    """The command as run from the project's root."""
    argv = list(sys.argv if argv is None else argv)
    script = Path(argv[0]).resolve()
    if script.is_relative_to(ROOT):
        argv[0] = str(script.relative_to(ROOT))
    args = []
    for a in argv:
        p = Path(a)
        if p.is_absolute() and p.resolve().is_relative_to(ROOT):
            a = str(p.resolve().relative_to(ROOT))
        args.append(a)
    # --record names the output, not the measurement.
    while "--record" in args:
        i = args.index("--record")
        del args[i:i + (2 if i + 1 < len(args) and not args[i + 1].startswith("-") else 1)]
    args = [a for a in args if not a.startswith("--record=")]
    prefix = "/usr/bin/python3 " if argv[0].endswith(".py") else ""
    return prefix + " ".join(shlex.quote(a) for a in args)


def write_text(path, text: str) -> Path:
    """Writes path whole or not at all (a temporary renamed over it)."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(f".{path.name}.{os.getpid()}")
    tmp.write_text(text, encoding="utf-8")
    os.replace(tmp, path)
    return path


def write(path, record: dict, body: str) -> Path:
    head = MARK + json.dumps(record, ensure_ascii=False, sort_keys=True) + " -->\n"
    return write_text(path, head + "\n" + body.strip("\n") + "\n")


def record(path, *, title: str, order: int, yardstick: str, values: dict, body: str,
           script: str | None = None, command: str | None = None) -> Path:
    """Writes the figures of this run, with its machine and date."""
    argv0 = Path(sys.argv[0]).resolve()
    rec = {
        "title": title, "order": order,
        "script": script or (str(argv0.relative_to(ROOT)) if argv0.is_relative_to(ROOT)
                             else argv0.name),
        "command": command or command_line(),
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "machine": machine(), "yardstick": yardstick, "values": values, "recorded": "run",
    }
    out = write(path, rec, body)
    print(f"figures recorded in {out}", file=sys.stderr)
    if out.resolve().parent == RESULTS:
        import report  # bench/report.py: the page of every figure
        print(f"{report.write_readme()} rewritten", file=sys.stderr)
    return out


def read(path) -> tuple[dict, str]:
    """A figure file's record and body."""
    text = Path(path).read_text(encoding="utf-8")
    first, _, body = text.partition("\n")
    if not (first.startswith(MARK) and first.endswith(" -->")):
        raise ValueError(f"{path}: the first line is not a figure record ({MARK}{{...}} -->)")
    rec = json.loads(first[len(MARK):-len(" -->")])
    for key in ("title", "order", "script", "command", "date", "yardstick", "recorded"):
        if key not in rec:
            raise ValueError(f"{path}: the figure record has no {key!r}")
    return rec, body.strip("\n") + "\n"
