# SPDX-License-Identifier: MIT
"""Builds the documentation site with Sphinx: the site's own pages
(docs/site), the guide (docs/*.md and its pictures, the figures of
bench/README.md), the C reference
written from include/osmil1.h, the commands' pages written from the manual
pages of the build, and the Python reference from the docstrings of the
build's package (BUILD/python), into OUT/html.
    build.py BUILD OUT
Any warning of Sphinx fails the build."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

SITE = Path(__file__).resolve().parent
TOP = SITE.parent.parent
sys.path.insert(0, str(SITE))

import c_reference  # noqa: E402
import man_pages  # noqa: E402


def index_page():
    """The front page, its guide's table of contents holding every page of
    docs/: those it lists in their order, then any other, by name."""
    text = (SITE / "index.md").read_text(encoding="utf-8")
    start = text.index(":caption: Guide")
    end = text.index("```", start)
    listed = {line.strip() for line in text[start:end].splitlines()}
    missing = [f"guide/{f.stem}\n" for f in sorted((TOP / "docs").glob("*.md"))
               if f"guide/{f.stem}" not in listed]
    return text[:end] + "".join(missing) + text[end:]


def main():
    if len(sys.argv) != 3:
        print("usage: build.py BUILD OUT", file=sys.stderr)
        return 2
    build, out = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    src = out / "src"
    shutil.rmtree(out, ignore_errors=True)
    (src / "guide").mkdir(parents=True)
    for f in ("conf.py", "python.md"):
        shutil.copy2(SITE / f, src / f)
    (src / "index.md").write_text(index_page(), encoding="utf-8")
    shutil.copytree(SITE / "_static", src / "_static")
    for f in sorted((TOP / "docs").iterdir()):
        if f.suffix in (".md", ".png"):
            shutil.copy2(f, src / "guide" / f.name)
    # The figures page (docs/figures.md) includes bench/README.md, which
    # bench/report.py writes from bench/results/; it is not a page itself.
    (src / "bench").mkdir()
    shutil.copy2(TOP / "bench" / "README.md", src / "bench" / "README.md")
    (src / "c-reference.md").write_text(
        c_reference.reference((TOP / "include" / "osmil1.h").read_text(encoding="utf-8")),
        encoding="utf-8")
    (src / "commands").mkdir()
    for page in (build / "tools" / "osmi-l1" / "osmi-l1.1", build / "python" / "osmi-l1-dask.1"):
        name, text = man_pages.page_md(page.read_text(encoding="utf-8"))
        (src / "commands" / f"{name}.md").write_text(text, encoding="utf-8")

    env = dict(os.environ, PYTHONPATH=str(build / "python"), PYTHONDONTWRITEBYTECODE="1")
    proc = subprocess.run(
        [sys.executable, "-m", "sphinx", "-b", "html", "-W", "--keep-going", "-q",
         "-d", str(out / "doctrees"), str(src), str(out / "html")], env=env)
    if proc.returncode:
        print("docs: Sphinx reported the warnings above", file=sys.stderr)
        return 1
    print(out / "html" / "index.html")
    return 0


if __name__ == "__main__":
    sys.exit(main())
