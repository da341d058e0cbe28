# SPDX-License-Identifier: MIT
"""The documentation site as a reader's browser shows it: every page of
HTML opened in headless Chromium (Debian's), its document read back after
its scripts ran, and every link, picture, style sheet and script of it
followed within the site: the file must exist, and an anchor must be an id
of the page it names. The search page, given a routine's name, must list
that routine's page; the C reference must hold an entry for every routine
the library exports. A screenshot of the front page is saved.
    check_site.py HTML EXPORTS SCREENSHOT.png
Prints one line per problem and exits 1 when there is any."""

import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from html.parser import HTMLParser
from pathlib import Path
from urllib.parse import unquote, urlsplit

LINKS = {"a": "href", "link": "href", "img": "src", "script": "src", "iframe": "src"}


def chromium_command(user_data_dir, *args):
    command = [shutil.which("chromium") or "chromium", "--headless", "--disable-gpu",
               "--disable-quic", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync",
               f"--user-data-dir={user_data_dir}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command + list(args)


def chromium(*args, timeout=60):
    """Runs Chromium with a new empty profile; its standard output."""
    with tempfile.TemporaryDirectory(prefix="osmil1-chromium-") as profile:
        proc = subprocess.run(chromium_command(profile, *args), capture_output=True,
                              text=True, timeout=timeout, stdin=subprocess.DEVNULL)
    if proc.returncode:
        raise RuntimeError(f"chromium {' '.join(args)} failed:\n{proc.stderr[-2000:]}")
    return proc.stdout


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links = set(), []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for key in ("id", "name") if tag == "a" else ("id",):
            if attrs.get(key):
                self.ids.add(attrs[key])
        if tag in LINKS and attrs.get(LINKS[tag]):
            self.links.append(attrs[LINKS[tag]])


def rendered(path, *extra):
    page = Page()
    page.feed(chromium("--dump-dom", *extra, path.as_uri()))
    return page


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    if len(sys.argv) != 4:
        print("usage: check_site.py HTML EXPORTS SCREENSHOT.png", file=sys.stderr)
        return 2
    html, exports, shot = Path(sys.argv[1]).resolve(), Path(sys.argv[2]), Path(sys.argv[3])
    pages = sorted(p for p in html.rglob("*.html") if "_static" not in p.parts)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        dom = dict(zip(pages, pool.map(rendered, pages)))

    problems = []
    links = 0
    for page, parsed in dom.items():
        for link in parsed.links:
            url = urlsplit(link)
            if url.scheme in ("http", "https", "mailto", "javascript", "data"):
                continue
            links += 1
            if url.scheme == "file":
                target = Path(unquote(url.path))
            elif url.path:
                target = (page.parent / unquote(url.path)).resolve()
            else:
                target = page
            where = f"{page.relative_to(html)}: {link}"
            if not target.is_file():
                problems.append(f"{where}: no such file")
            elif url.fragment and target.suffix == ".html":
                ids = dom[target].ids if target in dom else rendered(target).ids
                if unquote(url.fragment) not in ids:
                    problems.append(f"{where}: no anchor #{url.fragment}")

    # Every exported routine has its entry in the C reference.
    reference = dom.get(html / "c-reference.html")
    routines = [n.strip() for n in exports.read_text().split() if n.strip()]
    for name in routines:
        if reference is None or f"c.{name}" not in reference.ids:
            problems.append(f"c-reference.html: no entry for {name}")

    # The search finds a routine by its name, once its index has loaded.
    search = Page()
    search.feed(chromium("--virtual-time-budget=15000", "--dump-dom",
                         (html / "search.html").as_uri() + "?q=osmi_locate_n"))
    if not any(link.endswith("c-reference.html#c.osmi_locate_n") for link in search.links):
        problems.append("search.html?q=osmi_locate_n: no result in the C reference")

    chromium(f"--screenshot={shot.resolve()}", "--window-size=1280,1000",
             "--hide-scrollbars", (html / "index.html").as_uri())
    if png_size(shot) != (1280, 1000):
        problems.append(f"{shot}: not a 1280 x 1000 screenshot")

    for p in problems:
        print(p)
    print(f"docs site: {len(pages)} pages opened in Chromium, {links} links and anchors "
          f"followed, {len(routines)} routines in the C reference, screenshot {shot}: "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
