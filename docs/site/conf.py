# SPDX-License-Identifier: MIT
# Sphinx's settings for the documentation site (./x docs, docs/site/build.py):
# the guide in Markdown (MyST), the C reference in the C domain, the Python
# reference by autodoc from the built package's docstrings.
project = "osmi-l1"
author = "the osmi-l1 developers"
copyright = "2026-2027, the osmi-l1 developers"
version = release = "0.1.0"

extensions = ["myst_parser", "sphinx.ext.autodoc"]
myst_enable_extensions = ["deflist"]
# Anchors for the guide's headings, as the README's links use them.
myst_heading_anchors = 3
source_suffix = {".md": "markdown"}
root_doc = "index"
# Options and quotes as they are typed: no "--" made a dash.
smartquotes = False
# Literal blocks are text as it stands, not code to colour.
highlight_language = "none"
# bench/README.md is included by the guide's figures page, not a page itself.
exclude_patterns = ["_build", "bench"]

autodoc_member_order = "bysource"
autodoc_typehints = "none"
autodoc_default_options = {"members": True, "show-inheritance": True}

html_theme = "alabaster"
html_title = "osmi-l1"
# Wide enough for the formats' tables; wider ones scroll (_static/site.css).
html_theme_options = {"description": "Level-1 processing for the OSMI imager",
                      "fixed_sidebar": True, "page_width": "1180px",
                      "body_max_width": "none"}
html_static_path = ["_static"]
html_css_files = ["site.css"]
html_sidebars = {"**": ["about.html", "navigation.html", "searchbox.html"]}
html_show_sourcelink = False
html_show_sphinx = False


# The package's docstrings are plain text, as help() shows them, not
# reStructuredText: each paragraph of one level is prose with reST's
# markup characters taken literally, and a paragraph with indented lines
# (examples, lists, tables) is a literal block, shown as it stands.
def _plain_docstring(app, what, name, obj, options, lines):
    import re

    out, block = [], []
    escape = lambda line: re.sub(r"([\\*`|_\[\]])", r"\\\1", line)  # noqa: E731
    bullet = re.compile(r"[*-] ")

    def flush():
        if not block:
            return
        indents = {len(line) - len(line.lstrip()) for line in block}
        if indents == {0} and not block[0].startswith((">>>", "..")):
            out.extend(escape(line) for line in block)
        elif bullet.match(block[0]) and all(
                bullet.match(line) or line.startswith("  ") for line in block):
            # A list of "* " or "- " items, continued two columns in.
            out.extend(line[:2] + escape(line[2:]) for line in block)
        else:
            out.extend(["::", ""] + ["   " + line for line in block])
        out.append("")
        block.clear()

    for line in lines:
        if line.strip():
            block.append(line.rstrip())
        else:
            flush()
    flush()
    lines[:] = out


def setup(app):
    app.connect("autodoc-process-docstring", _plain_docstring)
