# SPDX-License-Identifier: MIT
"""The commands' pages of the documentation site, from their manual pages:
each page.1 that the build writes (osmi-l1-man-page, python/man_page.py)
becomes OUT/page.md in MyST Markdown, section by section, with its option
lists as definition lists and its examples as literal blocks.
    man_pages.py OUT PAGE.1...
It reads the roff those two writers emit: .TH .SH .SS .PP .TP .br .nh,
.RS/.nf ... .fi/.RE blocks, \\fB \\fI \\fR fonts and the \\- \\e \\& escapes."""

import re
import sys
from pathlib import Path

MD_SPECIAL = re.compile(r"([\\`*_\[\]<>{}#|$~!^])")


def unescape(text):
    return text.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def inline(text):
    """A line of roff text as Markdown: fonts as emphasis, the rest escaped."""
    out, font = [], "R"
    for i, part in enumerate(re.split(r"\\f([BIR])", text)):
        if i % 2:
            font = part
            continue
        if not part:
            continue
        part = MD_SPECIAL.sub(r"\\\1", unescape(part))
        if font == "B" and part.strip():
            part = f"**{part}**"
        elif font == "I" and part.strip():
            part = f"*{part}*"
        out.append(part)
    return "".join(out)


def quoted(arg):
    arg = arg.strip()
    return arg[1:-1] if len(arg) > 1 and arg[0] == '"' and arg[-1] == '"' else arg


def page_md(roff):
    lines = roff.splitlines()
    title = name = ""
    out, para = [], []
    term = False     # the next text line is a .TP's tag
    definition = False  # the paragraph is that tag's text
    literal = None   # lines of a .nf block

    def flush():
        nonlocal para, definition
        if para and definition:
            out.extend([": " + "\n  ".join(para), ""])
        elif para:
            out.extend(["\n".join(para), ""])
        para, definition = [], False

    for line in lines:
        if literal is not None:
            if line.startswith(".fi"):
                out += ["```text"] + literal + ["```", ""]
                literal = None
            else:
                literal.append(unescape(line))
            continue
        if line.startswith('.\\"') or line.startswith(".nh") or line.startswith(".RE") or \
                line.startswith(".RS"):
            continue
        if line.startswith(".TH"):
            name = quoted(line.split()[1]).lower()
            title = f"{name}({quoted(line.split()[2])})"
            out += [f"# {title}", ""]
        elif line.startswith(".SH") or line.startswith(".SS"):
            flush()
            heading = quoted(unescape(line[3:]))
            level = "##" if line.startswith(".SH") else "###"
            if level == "##":
                heading = heading.capitalize()
            out += [f"{level} {heading}", ""]
        elif line.startswith(".PP"):
            flush()
        elif line.startswith(".TP"):
            flush()
            term = True
        elif line.startswith(".br"):
            if para:
                para[-1] += "\\"
        elif line.startswith(".nf"):
            flush()
            literal = []
        elif line.startswith("."):
            raise ValueError(f"roff request this converter does not know: {line}")
        elif term:
            out.append(inline(line))
            term, definition = False, True
        else:
            para.append(inline(line))
    flush()
    return name, "\n".join(out) + "\n"


def main():
    if len(sys.argv) < 3:
        print("usage: man_pages.py OUT PAGE.1...", file=sys.stderr)
        return 2
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for page in sys.argv[2:]:
        name, text = page_md(Path(page).read_text(encoding="utf-8"))
        (out / f"{name}.md").write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
