# SPDX-License-Identifier: MIT
"""Builds the documentation site with Sphinx: the site's own pages
(docs/site), the guide (docs/*.md and its pictures), the C reference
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


def main():
    if len(sys.argv) != 3:
        print("usage: build.py BUILD OUT", file=sys.stderr)
        return 2
    build, out = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    src = out / "src"
    shutil.rmtree(out, ignore_errors=True)
    (src / "guide").mkdir(parents=True)
    for f in ("conf.py", "index.md", "python.md"):
        shutil.copy2(SITE / f, src / f)
    shutil.copytree(SITE / "_static", src / "_static")
    for f in sorted((TOP / "docs").iterdir()):
        if f.suffix in (".md", ".png"):
            shutil.copy2(f, src / "guide" / f.name)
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
