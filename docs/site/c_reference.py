# SPDX-License-Identifier: MIT
"""The C reference page of the documentation site, from the header's own
comments: each routine's comment (its summary line, its arguments, what it
returns, its notes and what it calls) and declaration become an entry of
Sphinx's C domain, the argument lines split into what the routine is given
and what it returns (an argument "receives" what it returns); the header's
section banners become headings and the comments between routines prose.
    c_reference.py HEADER OUT.md
The page is MyST Markdown; the names of routines in the text link to their
entries."""

import re
import sys

BANNER = re.compile(r"/\* =+ \*/\n/\* (.+?)\s*\*/\n/\* =+ \*/")
COMMENT = re.compile(r"/\*(.*?)\*/", re.S)
DECLARATION = re.compile(r"OSMIL1_API\s+([^;]+?)\s*;", re.S)
MACRO = re.compile(r"^#define[ \t]+(OSMI_\w+|OSMIL1_FAILURE)[ \t]+(\S+)"
                   r"(?:[ \t]*/\*[ \t]*(.*?)[ \t]*\*/)?[ \t]*$", re.M)


def comment_lines(body):
    """A comment's text without its leading ' * ' and the surrounding blanks."""
    lines = []
    for line in body.splitlines():
        line = re.sub(r"^\s*\* ?", "", line) if line.strip().startswith("*") else line.strip()
        lines.append(line.rstrip())
    while lines and not lines[0].strip():
        lines.pop(0)
    while lines and not lines[-1].strip():
        lines.pop()
    return lines


def paragraphs(lines):
    out, cur = [], []
    for line in lines:
        if line.strip():
            cur.append(line)
        elif cur:
            out.append(cur)
            cur = []
    if cur:
        out.append(cur)
    return out


class Text:
    """Header text as MyST: Markdown's specials escaped, routine names as
    links to their entries."""

    def __init__(self, names):
        self.names = sorted(names, key=len, reverse=True)
        self.pattern = re.compile(r"\b(" + "|".join(map(re.escape, self.names)) + r")\b")

    @staticmethod
    def escape(text):
        return re.sub(r"([\\`*_\[\]<>{}#|$~!^])", r"\\\1", text)

    def __call__(self, text):
        parts = self.pattern.split(text)
        return "".join(
            "{c:func}`" + p + "`" if i % 2 else self.escape(p) for i, p in enumerate(parts))


def joined(lines):
    return " ".join(line.strip() for line in lines)


def indented_items(lines, start):
    """Lines of items that start at indent 0 of the block matching `start`,
    each with its continuation lines, as (head, text) pairs."""
    items = []
    base = min(len(line) - len(line.lstrip()) for line in lines)
    for line in lines:
        indent = len(line) - len(line.lstrip())
        m = start.match(line.strip())
        # A negative status stands one column left of the others.
        if indent <= base + 1 and m:
            items.append([m.group(1), [m.group(2)]])
        elif items:
            items[-1][1].append(line)
        else:
            return None
    return [(head, joined(text)) for head, text in items]


ARGUMENT = re.compile(r"(\S.*?)\s{2,}(\S.*)$")
NOTE = re.compile(r"(\d+)\.\s+(.*)$")
STATUS = re.compile(r"(-?\d+)\s{2,}(.*)$")
BULLET = re.compile(r"(-)\s+(.*)$")


def prose(lines, text):
    """A comment's paragraphs: a short lead line above a list as its
    heading, lists of "- " items as lists, the rest as paragraphs."""
    out = []
    for par in paragraphs(lines):
        if not par[0].startswith(" ") and len(par) > 1 and par[1].startswith(" ") and \
                BULLET.match(par[1].strip()):
            lead = par[0].strip()
            out += [f"**{text(lead)}**" if len(lead) < 40 and not lead.endswith(":")
                    else text(lead), ""]
            par = par[1:]
        items = indented_items(par, BULLET) if par[0].startswith(" ") else None
        out += ([f"- {text(t)}" for _, t in items] if items else [text(joined(par))]) + [""]
    return out


def routine_entry(lines, declarations, text):
    """One comment and the declarations after it as C-domain entries: the
    comment under the first, the others pointing to it."""
    first = re.search(r"(\w+)\s*\(", declarations[0]).group(1)
    pars = paragraphs(lines)
    summary = re.sub(r"^[\w, ]+? - ", "", joined(pars[0]), count=1) if pars else ""
    body = [text(summary[:1].upper() + summary[1:]), ""]
    given, returned, notes, calls, description = [], [], [], [], []
    for par in pars[1:]:
        head = par[0].strip()
        if head.startswith("Notes:"):
            items = indented_items(par[1:], NOTE) if par[1:] else None
            notes += [t for _, t in items] if items else [joined(par[1:])]
        elif head.startswith("Calls:"):
            calls.append(joined(par)[len("Calls:"):].strip())
        elif head.startswith("Returns"):
            items = indented_items(par[1:], STATUS) if head == "Returns" and par[1:] else None
            returned.append(("Returns", None if items else joined(par)[len("Returns"):].strip(),
                             items))
        elif par[0].startswith(" ") and (items := indented_items(par, ARGUMENT)):
            for names, what in items:
                # "receives" first, or after the argument's type.
                target = returned if re.match(r"(?:[\w\s*]+,\s*)?receives?\b", what) else given
                target.append((names, what, None))
        else:
            description.append(par)
    body += prose([line for par in description for line in par + [""]], text)
    for title, group in (("Given", given), ("Returned", returned)):
        if group:
            body += [f"**{title}**", ""]
        for names, what, items in group:
            if items:
                body += ["- the status:"] + [f"  - `{v}`: {text(t)}" for v, t in items]
            elif names == "Returns":
                body.append(f"- {text(what)}")
            else:
                args = ", ".join(f"`{n.strip()}`" for n in names.split(","))
                body.append(f"- {args}: {text(what)}")
        if group:
            body.append("")
    if notes:
        body += ["**Notes**", ""] + [f"{k}. {text(t)}" for k, t in enumerate(notes, 1)] + [""]
    if calls:
        body += ["**Calls** " + text(" ".join(calls)), ""]
    out = ["```{c:function} " + re.sub(r"\s+", " ", declarations[0])] + body + ["```", ""]
    for decl in declarations[1:]:
        out += ["```{c:function} " + re.sub(r"\s+", " ", decl),
                f"Documented with {{c:func}}`{first}`.", "```", ""]
    return out


TOKEN = re.compile(r"@@SECTION (.+?)@@|/\*.*?\*/|OSMIL1_API\s[^;#]+;|typedef struct[^;{]*(?:\{.*?\})?\s*\w+\s*;",
                   re.S)


def reference(header):
    names = {re.search(r"(\w+)\s*\(", d).group(1) for d in DECLARATION.findall(header)}
    text = Text(names)
    out = ["# C reference", "",
           "Every routine of `osmil1.h`, with the header's own comments: what each "
           "routine is given, what it returns, its notes. `#include <osmil1.h>` "
           "declares them all; the library is `-losmil1` (`pkg-config --cflags "
           "--libs osmil1`, or the CMake target `osmil1::osmil1`).", ""]
    # The header's opening comment (after the licence line): its conventions
    # and thread safety.
    opening = COMMENT.search(header, header.index("*/") + 2)
    out += ["## Conventions", ""]
    opening_lines = comment_lines(opening.group(1))
    out += prose(opening_lines[opening_lines.index(""):], text)

    out += ["## Statuses and constants", ""]
    for name, value, what in MACRO.findall(header):
        out += [f"```{{c:macro}} {name}", f"`{value}`" + (f": {text(what)}" if what else ""),
                "```", ""]

    rest = BANNER.sub(lambda m: f"@@SECTION {m.group(1)}@@", header[opening.end():])
    pending, decls = None, []
    for m in TOKEN.finditer(rest):
        chunk = m.group(0)
        if m.group(1):
            out += [f"## {m.group(1)}", ""]
            pending = None
        elif chunk.startswith("/*"):
            if pending:
                out += prose(pending, text)
            pending, decls = comment_lines(chunk[2:-2]), []
            # A one-line comment of a type or a group of statuses is its own.
            if len(pending) == 1 and rest[m.end():].lstrip().startswith(("typedef", "#define")):
                pending = None
        elif chunk.startswith("typedef"):
            pending = None
        else:
            decls.append(DECLARATION.match(chunk).group(1))
            if not rest[m.end():].lstrip().startswith("OSMIL1_API"):
                out += routine_entry(pending or [], decls, text)
                pending, decls = None, []
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        print("usage: c_reference.py HEADER OUT.md", file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        page = reference(f.read())
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
