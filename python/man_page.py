# SPDX-License-Identifier: MIT
"""Writes the manual page of a command of the package from its own argparse
parser and its module's docstring, so that the page holds every option the
command has, in the words of its --help:
    man_page.py MODULE VERSION OUT
MODULE has parser() and a docstring: its first line is the page's NAME,
its paragraphs the DESCRIPTION, its indented lines after "Usage:" the
EXAMPLES and its paragraph "Exit status: ..." the EXIT STATUS."""

import argparse
import importlib
import re
import sys

def esc(text):
    """Text for roff: backslashes and hyphens escaped, no line starting with
    a control character."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"(?m)^([.'])", r"\\&\1", text)


def bold(text):
    return "\\fB" + esc(text) + "\\fR"


def italic(text):
    return "\\fI" + esc(text) + "\\fR"


def plain(text):
    """A docstring's reStructuredText literals as bold words."""
    parts = re.split(r"``(.*?)``", text)
    return "".join(bold(p) if i % 2 else esc(p) for i, p in enumerate(parts))


def option_entry(action):
    if action.option_strings:
        tag = ", ".join(bold(s) for s in action.option_strings)
        if action.nargs != 0:
            metavar = action.metavar or (
                "{" + ",".join(action.choices) + "}" if action.choices else action.dest.upper())
            tag += " " + italic(metavar)
    else:
        tag = italic(action.metavar or action.dest.upper())
        if action.nargs in ("*", "+"):
            tag += " ..."
    text = action.help or ""
    if action.required and (action.option_strings or action.nargs not in ("?", "*")):
        text += "; required"
    return ".TP\n" + tag + "\n" + esc(text) + "\n"


def paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text.strip()) if p.strip()]


def man_page(module, version):
    ap = module.parser()
    prog = ap.prog
    doc = module.__doc__.strip().splitlines()
    summary = doc[0].rstrip(".")
    description, examples, exit_status = [], [], ""
    section = description
    for par in paragraphs("\n".join(doc[1:])):
        if par.strip() == "Usage:":
            section = examples
            continue
        if par.startswith("Exit status:"):
            exit_status = par[len("Exit status:"):].strip()
            section = description
            continue
        if section is examples and not par.startswith(" "):
            section = description
        section.append(par)

    page = [f'.\\" The manual page of {prog}, written from its parser.',
            f'.TH {prog.upper()} "1" "" "{prog} {version}" "User Commands"',
            ".nh",
            ".SH NAME", f"{esc(prog)} \\- {esc(summary)}",
            ".SH SYNOPSIS"]
    usage = ap.format_usage().strip()
    usage = re.sub(r"^usage:\s*", "", usage)
    usage = re.sub(r"\s+", " ", usage)
    page.append(bold(prog) + esc(usage[len(prog):]))
    page.append(".SH DESCRIPTION")
    for par in description:
        page += [".PP", plain(re.sub(r"\s*\n\s*", " ", par))]
    page.append(".SH OPTIONS")
    for action in ap._actions:
        if isinstance(action, argparse._HelpAction):
            page += [".TP", bold("-h") + ", " + bold("--help"),
                     "print the help and exit"]
            continue
        page.append(option_entry(action).rstrip("\n"))
    if exit_status:
        page += ['.SH "EXIT STATUS"', esc(exit_status)]
    if examples:
        page += [".SH EXAMPLES", ".RS 2", ".nf"]
        for par in examples:
            lines = par.splitlines()
            common = min(len(l) - len(l.lstrip()) for l in lines if l.strip())
            page += [esc(l[common:].split("  #")[0].rstrip()) for l in lines]
        page += [".fi", ".RE"]
    page += ['.SH "SEE ALSO"', bold("osmi-l1") + "(1)"]
    return "\n".join(page) + "\n"


def main():
    if len(sys.argv) != 4:
        print("usage: man_page.py MODULE VERSION OUT", file=sys.stderr)
        return 2
    page = man_page(importlib.import_module(sys.argv[1]), sys.argv[2])
    with open(sys.argv[3], "w", encoding="utf-8") as out:
        out.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
