# SPDX-License-Identifier: MIT
"""The bindings against the C interface, argument by argument and type by type.

The public header (include/osmil1.h) is the one description of the library's
routines, structures and constants. The Fortran module (fortran/osmil1.f90)
and the Python package (python/src/core.cpp, the stubs _core.pyi and
__init__.pyi, and the package's own modules) each write them again in their
own terms; this check reads the header's declarations with a small parser of
the header's own style and fails, naming the routine, the argument and the
binding, wherever a binding lacks a routine, a structure or a constant, or
declares an argument by another name, in another place or of another type.

The build runs it (target osmil1_bindings); a header with a routine added
therefore fails the build until every binding has the routine, or until
EXEMPT below says why a binding has none.

    check_bindings.py --header H --fortran F90 --core CPP --stubs DIR
                      [--package DIR] [--stamp FILE]
    check_bindings.py --list-exempt

--package names the built package's parent folder (the build tree's python/):
the package is then imported, and each of its loops (the Routine objects of
its modules) is compared with the extension's declaration of it: input names
and core ranks, output dtypes and core shapes.
"""

from __future__ import annotations

import argparse
import ast
import importlib
import re
import sys
from pathlib import Path
from typing import Dict, List, NamedTuple, Optional, Tuple

# ---------------------------------------------------------------------------
# What a binding leaves out on purpose: (binding, routine or constant) -> the
# reason.
# "fortran" is fortran/osmil1.f90; "python" is the osmil1 package, its
# extension and its stubs.
# ---------------------------------------------------------------------------
EXEMPT: Dict[Tuple[str, str], str] = {
    ("python", "get_index_osmi"):
        "takes an open HDF4 file identifier, which Python code has no way to get",
    ("python", "read_parm_data_osmi"):
        "takes an open HDF4 file identifier, which Python code has no way to get",
    ("python", "calibrate_l1a_osmi"):
        "the package's calibrate_l1a_osmi calibrates through one context per table "
        "(osmi_cal_context_calibrate), the same calibration without the process-wide store",
    ("python", "osmi_cal_context_copy"):
        "a Calibrator is one context used by one thread at a time; nothing copies it",
    ("python", "osmi_cal_context_entry"):
        "nothing of the package asks a Calibrator for its entry; get_cal_osmi gives an entry's "
        "start and parameters",
    ("python", "osmi_cal_table_open"): "table inspection is for the command's tools",
    ("python", "osmi_cal_table_close"): "table inspection is for the command's tools",
    ("python", "osmi_cal_table_file_id"): "table inspection is for the command's tools",
    ("python", "osmi_cal_table_vdatas"): "table inspection is for the command's tools",
    ("python", "osmi_cal_table_vdata"): "table inspection is for the command's tools",
    ("python", "osmi_cal_table_find"): "table inspection is for the command's tools",
    ("python", "osmi_cal_table_field"): "table inspection is for the command's tools",
    ("python", "osmi_cal_table_read_ints"): "table inspection is for the command's tools",
    ("python", "osmi_cal_hdf4_lock"):
        "the package calls no HDF4 routine; the extension's table writer takes the lock itself",
    ("python", "osmi_cal_hdf4_unlock"):
        "the package calls no HDF4 routine; the extension's table writer takes the lock itself",
}
# The header's constants of pi, the astronomical unit and the ellipsoid: the
# literals of C and Fortran callers' own arithmetic. The package's routines
# take and give angles and lengths, none an ellipsoid, numpy has pi, and
# OSMI_2PI makes no Python name.
EXEMPT.update({("python", name): "pi, the astronomical unit and the ellipsoid are C and "
                "Fortran callers' literals; the package's routines take none, numpy has pi"
                for name in (
    "OSMI_PI", "OSMI_2PI", "OSMI_AU", "OSMI_EARTH_A", "OSMI_EARTH_E2", "OSMI_EARTH_1ME2",
    "OSMI_EARTH_BOA", "OSMI_EARTH_A2", "OSMI_EARTH_B2", "OSMI_EARTH_INVF")})

# Routines the extension calls inside another binding: routine -> that
# binding. The check asks only that the extension calls them: the batch forms
# run the loops of their one-element routines, whose arguments are checked;
# the context's life is the class Context (Calibrator in the package), whose
# calibrations the package's tests compare with the C routine's.
INSIDE: Dict[str, str] = {
    "osmi_ctogd_n": "the loop of ctogd",
    "osmi_ctotc_n": "the loop of ctotc",
    "osmi_locate_n": "the loop of locate",
    "osmi_cal_context_create": "class Context",
    "osmi_cal_context_destroy": "class Context",
    "osmi_cal_context_calibrate": "Context.calibrate, its scalar arguments bundled in ScanArgs",
}

# Constants the extension gives the package for its own use and the package
# does not export: constant -> the reason. The extension's attribute and its
# stub are checked, not the package's API.
INTERNAL: Dict[str, str] = {
    "OSMI_TT_TAI": "osmil1.l1b's TDT - UTC from the leap-second list uses it; the "
                   "package's API has not exported it",
}

# The package's public name of a C argument where it differs.
PUBLIC_ARGUMENT = {"cal_path": "table"}

# ---------------------------------------------------------------------------
# The header
# ---------------------------------------------------------------------------


class CType(NamedTuple):
    base: str    # int, int16_t, double, char, struct tm, osmi_cal_table, ...
    const: bool  # the pointee (or the value) is const
    ptr: int     # levels of indirection

    def __str__(self) -> str:
        return ("const " if self.const else "") + self.base + (" " + "*" * self.ptr
                                                                 if self.ptr else "")


class CArg(NamedTuple):
    name: str
    type: CType


class Routine(NamedTuple):
    name: str
    ret: CType
    args: List[CArg]


class Shape(NamedTuple):
    """An argument's length as the routine's comment gives it ("double[9]
    or null"): whether it is an array, its length (None for one that depends
    on the call: 3n, count), and whether null is accepted ("or null").
    Arguments whose comment gives neither have none."""
    array: bool
    size: Optional[int]
    nullable: bool


class Header(NamedTuple):
    routines: Dict[str, Routine]
    structs: Dict[str, Optional[List[Tuple[str, CType, Optional[int]]]]]  # None: opaque
    constants: Dict[str, object]  # int or float
    shapes: Dict[str, Dict[str, Shape]]  # routine -> argument -> its documented shape


def _ctype(text: str) -> CType:
    text = text.replace("*", " * ")
    words = text.split()
    ptr = words.count("*")
    const = "const" in words[: words.index("*")] if ptr else "const" in words
    base = " ".join(w for w in words if w not in ("*", "const"))
    return CType(base, const, ptr)


def _declarator(text: str) -> Tuple[str, CType]:
    text = " ".join(text.split())
    m = re.fullmatch(r"(.*?)(\w+)", text)
    if m is None:
        raise ValueError(f"cannot read the declaration {text!r}")
    return m.group(2), _ctype(m.group(1))


def _eval(expr: str, known: Dict[str, object]):
    """The value of a macro's numeric expression (literals, the macros
    before it, + - * / and parentheses), or None for any other text."""
    expr = re.sub(r"(?<=[0-9.])[uUlLfF]+\b", "", expr)
    try:
        tree = ast.parse(expr, mode="eval")
    except SyntaxError:
        return None

    def ev(node):
        if isinstance(node, ast.Expression):
            return ev(node.body)
        if isinstance(node, ast.Constant) and isinstance(node.value, (int, float)):
            return node.value
        if isinstance(node, ast.Name) and node.id in known:
            return known[node.id]
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, (ast.USub, ast.UAdd)):
            v = ev(node.operand)
            return -v if isinstance(node.op, ast.USub) else v
        if isinstance(node, ast.BinOp) and isinstance(node.op, (ast.Add, ast.Sub, ast.Mult,
                                                                   ast.Div)):
            a, b = ev(node.left), ev(node.right)
            if isinstance(node.op, ast.Div) and isinstance(a, int) and isinstance(b, int):
                return a // b if a % b == 0 else a / b
            return {ast.Add: a + b, ast.Sub: a - b, ast.Mult: a * b}.get(type(node.op)) \
                if not isinstance(node.op, ast.Div) else a / b
        raise ValueError

    try:
        return ev(tree)
    except (ValueError, TypeError, ZeroDivisionError):
        return None


def read_header(path: Path) -> Header:
    raw = path.read_text()
    text = re.sub(r"/\*.*?\*/", " ", raw, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    constants: Dict[str, object] = {}
    for m in re.finditer(r"^[ \t]*#[ \t]*define[ \t]+(\w+)[ \t]+([^\n]+)$", text, re.M):
        value = _eval(m.group(2).strip(), constants)
        if value is not None:
            constants[m.group(1)] = value
    body = re.sub(r"^[ \t]*#[^\n]*$", " ", text, flags=re.M)
    structs: Dict[str, Optional[list]] = {}
    for m in re.finditer(r"typedef\s+struct\s+(\w+)\s*(\{(.*?)\}\s*)?(\w+)\s*;", body, re.S):
        if m.group(2) is None:
            structs[m.group(1)] = None
            continue
        fields = []
        for decl in m.group(3).split(";"):
            if decl.strip():
                length = None
                d = re.fullmatch(r"\s*(.*?)\s*\[\s*(\d+)\s*\]\s*", decl, re.S)
                if d:
                    decl, length = d.group(1), int(d.group(2))
                name, ctype = _declarator(decl)
                fields.append((name, ctype, length))
        structs[m.group(1)] = fields
    routines: Dict[str, Routine] = {}
    for m in re.finditer(r"OSMIL1_API\s+([^;{}()]*?)\(([^;{}]*?)\)\s*;", body, re.S):
        name, ret = _declarator(m.group(1))
        args = []
        if m.group(2).strip() not in ("", "void"):
            for a in m.group(2).split(","):
                args.append(CArg(*_declarator(a)))
        routines[name] = Routine(name, ret, args)
    return Header(routines, structs, constants, _shapes(raw, routines))


def _shapes(raw: str, routines: Dict[str, Routine]) -> Dict[str, Dict[str, Shape]]:
    """The array lengths that the comment before each declaration gives
    in the header's form of an argument's line: "name  TYPE[N], ..." (the
    line and its continuation saying "or null" where null is accepted)."""
    shapes: Dict[str, Dict[str, Shape]] = {}
    for name, r in routines.items():
        decl = re.search(r"OSMIL1_API\s[^;(]*\b" + name + r"\s*\(", raw)
        start = raw.rfind("/*", 0, decl.start()) if decl else -1
        if start < 0:
            continue
        comment = raw[start:raw.find("*/", start)]
        names = {a.name for a in r.args}
        entries: Dict[str, str] = {}
        current = None
        for line in comment.splitlines():
            line = re.sub(r"^\s*/?\*+", "", line)
            m = re.match(r"\s+(\w+)\s{2,}(.*)", line)
            if m and m.group(1) in names:
                current = m.group(1)
                entries[current] = m.group(2)
            elif current and line.startswith("    ") and line.strip():
                entries[current] += " " + line.strip()
            else:
                current = None
        shapes[name] = {}
        for arg, text in entries.items():
            m = re.match(r"(?:const\s+)?\w+\[(\w*)\]", text)
            # "or null" accepts null, "receives ..., or null on failure" writes it.
            nullable = bool(re.search(r"\bor\s+null\b(?!\s+on\s+failure)", text))
            if m:
                size = int(m.group(1)) if m.group(1).isdigit() else None
                shapes[name][arg] = Shape(True, size, nullable)
            elif nullable:
                shapes[name][arg] = Shape(False, None, True)
    return shapes


# ---------------------------------------------------------------------------
# The Fortran module
# ---------------------------------------------------------------------------

FORTRAN_KIND = {"int": "c_int", "int16_t": "c_int16_t", "int32_t": "c_int32_t",
                "int64_t": "c_int64_t", "size_t": "c_size_t", "long": "c_long",
                "double": "c_double", "float": "c_float", "char": "c_char"}
# The records the header takes from the C library, and their Fortran types.
FORTRAN_RECORD = {"struct tm": "struct_tm"}


class FDecl(NamedTuple):
    spec: str            # integer(c_int), real(c_double), character(kind=c_char), type(c_ptr)
    attrs: Tuple[str, ...]
    dims: Optional[str]  # "(3, 3)", "(*)" or None


class FProc(NamedTuple):
    kind: str    # function or subroutine
    result: str  # a function's result variable: its own name
    args: List[str]
    decls: Dict[str, FDecl]


def _split_top(text: str) -> List[str]:
    parts, depth, cur = [], 0, ""
    for ch in text:
        depth += (ch == "(") - (ch == ")")
        if ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return parts


def _fortran_lines(path: Path) -> List[str]:
    lines, cur = [], ""
    for line in path.read_text().splitlines():
        line = re.sub(r"!.*", "", line).rstrip()
        line = line.strip()
        if cur and line.startswith("&"):
            line = line[1:].lstrip()
        if line.endswith("&"):
            cur += line[:-1] + " "
            continue
        cur += line
        if cur.strip():
            lines.append(" ".join(cur.split()))
        cur = ""
    return lines


def _fdecl(line: str) -> Optional[Tuple[FDecl, List[Tuple[str, Optional[str], Optional[str]]]]]:
    """A declaration statement: its type and attributes, and its entities
    (name, dims, initial value)."""
    if "::" not in line:
        return None
    head, entities = line.split("::", 1)
    words = _split_top(head)
    spec = words[0].replace(" ", "").lower()
    attrs = tuple(w.replace(" ", "").lower() for w in words[1:])
    out = []
    for e in _split_top(entities):
        value = None
        if "=" in e:
            e, value = (s.strip() for s in e.split("=", 1))
        m = re.fullmatch(r"(\w+)\s*(\(.*\))?", e)
        if m:
            dims = m.group(2).replace(" ", "") if m.group(2) else None
            out.append((m.group(1), dims, value))
    return FDecl(spec, attrs, None), out


class Fortran(NamedTuple):
    procs: Dict[str, FProc]
    types: Dict[str, List[Tuple[str, FDecl]]]
    parameters: Dict[str, Tuple[str, str]]  # name -> (spec, value text)


def read_fortran(path: Path) -> Fortran:
    procs: Dict[str, FProc] = {}
    types: Dict[str, List[Tuple[str, FDecl]]] = {}
    parameters: Dict[str, Tuple[str, str]] = {}
    proc: Optional[Tuple[str, FProc]] = None
    typ: Optional[str] = None
    for line in _fortran_lines(path):
        low = line.lower()
        m = re.match(r"(function|subroutine)\s+(\w+)\s*\(([^)]*)\)\s*bind\s*\(\s*c\s*,\s*"
                     r"name\s*=\s*'(\w+)'\s*\)", line, re.I)
        if m:
            names = [a.strip().lower() for a in m.group(3).split(",") if a.strip()]
            proc = (m.group(4), FProc(m.group(1).lower(), m.group(2).lower(), names, {}))
            procs[m.group(4)] = proc[1]
            continue
        if re.match(r"end\s+(function|subroutine)", low):
            proc = None
            continue
        m = re.match(r"type\s*,\s*bind\s*\(\s*c\s*\)\s*::\s*(\w+)", low)
        if m:
            typ = m.group(1)
            types[typ] = []
            continue
        if re.match(r"end\s+type", low):
            typ = None
            continue
        if low.startswith("import"):
            continue
        d = _fdecl(low)
        if d is None:
            continue
        decl, entities = d
        for name, dims, value in entities:
            full = FDecl(decl.spec, decl.attrs, dims)
            if proc is not None:
                proc[1].decls[name] = full
            elif typ is not None:
                types[typ].append((name, full))
            elif "parameter" in decl.attrs and value is not None:
                parameters[name] = (decl.spec, value)
    return Fortran(procs, types, parameters)


def _fortran_value(text: str):
    text = re.sub(r"_c_\w+", "", text.lower()).replace("d", "e")
    try:
        return ast.literal_eval(text) if not text.startswith("-") else -ast.literal_eval(text[1:])
    except (ValueError, SyntaxError):
        return None


def _fortran_type(t: CType, header: Header) -> Tuple[str, bool]:
    """The Fortran type of a C argument's type, and whether it passes by
    value."""
    if t.ptr == 0 and t.base == "char":
        return "character(kind=c_char)", True
    if t.ptr == 0:
        kind = FORTRAN_KIND.get(t.base, f"no kind for {t.base}")
        return (f"real({kind})" if t.base in ("double", "float") else f"integer({kind})"), True
    if t.ptr >= 2 or (t.base in header.structs and header.structs[t.base] is None):
        # A pointer the routine writes (a message, a table) or an opaque
        # handle: a C address.
        return "type(c_ptr)", t.ptr == 1
    if t.base in FORTRAN_RECORD:
        return f"type({FORTRAN_RECORD[t.base]})", False
    if t.base in header.structs:
        return f"type({t.base})", False
    if t.base == "char":
        return "character(kind=c_char)", False
    return _fortran_type(CType(t.base, False, 0), header)[0], False


def check_fortran(header: Header, f: Fortran, where: str) -> List[str]:
    errors = []
    for name, r in header.routines.items():
        if ("fortran", name) in EXEMPT:
            continue
        p = f.procs.get(name)
        if p is None:
            errors.append(f"{name}: not bound in Fortran ({where})")
            continue
        want_kind = "subroutine" if r.ret == CType("void", False, 0) else "function"
        if p.kind != want_kind:
            errors.append(f"{name}: C returns {r.ret}, Fortran declares a {p.kind} ({where})")
        cnames = [a.name.lower() for a in r.args]
        if p.args != cnames:
            errors.append(f"{name}: C arguments ({', '.join(cnames)}), Fortran "
                          f"({', '.join(p.args)}) ({where})")
        for a in r.args:
            d = p.decls.get(a.name.lower())
            if d is None:
                continue
            spec, by_value = _fortran_type(a.type, header)
            problems = []
            if d.spec != spec:
                problems.append(f"type {d.spec}, not {spec}")
            if ("value" in d.attrs) != by_value:
                problems.append(("not " if by_value else "") + "passed by value")
            intent = next((x for x in d.attrs if x.startswith("intent")), None)
            if a.type.ptr == 1 and not by_value:
                if a.type.const and intent != "intent(in)":
                    problems.append(f"{intent or 'no intent'} for a const pointer, not intent(in)")
                if not a.type.const and intent == "intent(in)":
                    problems.append("intent(in) for a pointer the routine writes")
            shape = header.shapes.get(name, {}).get(a.name)
            if shape is not None:
                dims = d.dims.strip("()").split(",") if d.dims else []
                if not shape.array:
                    pass
                elif shape.size is None and dims != ["*"]:
                    problems.append(f"shape {d.dims or 'scalar'}, not (*) for an array whose "
                                    f"length the call gives")
                elif shape.size is not None:
                    size = 1
                    for x in dims:
                        size = size * int(x) if x.isdigit() else -1
                    if size != shape.size:
                        problems.append(f"shape {d.dims or 'scalar'}, not of {shape.size} "
                                        f"elements as the header's comment gives")
                # (An optional argument where the comment says no "or null"
                # may be one its prose allows null otherwise: "0 and null to
                # count only".)
                if shape.nullable and "optional" not in d.attrs:
                    problems.append("not optional, where the header accepts null")
            if problems:
                errors.append(f"{name} argument {a.name}: C {a.type}, Fortran " +
                              "; ".join(problems) + f" ({where})")
        if want_kind == "function":
            d = p.decls.get(p.result)
            spec = _fortran_type(r.ret, header)[0] if r.ret.ptr == 0 else "type(c_ptr)"
            if d is None or d.spec != spec:
                errors.append(f"{name} result: C {r.ret}, Fortran "
                              f"{d.spec if d else 'undeclared'} ({where})")
    for cname in f.procs:
        if cname not in header.routines:
            errors.append(f"{cname}: bound in Fortran, not declared by the header ({where})")
    for sname, fields in header.structs.items():
        if fields is None:
            continue
        comps = f.types.get(sname.lower())
        if comps is None:
            errors.append(f"struct {sname}: no type, bind(c) in Fortran ({where})")
            continue
        want = [(n.lower(), _fortran_type(t, header)[0], length) for n, t, length in fields]
        have = [(n, d.spec, int(d.dims.strip("()")) if d.dims else None) for n, d in comps]
        if want != have:
            errors.append(f"struct {sname}: C fields {want}, Fortran {have} ({where})")
    for cname, value in header.constants.items():
        if ("fortran", cname) in EXEMPT:
            continue
        fp = f.parameters.get(cname.lower())
        spec = "integer(c_int)" if isinstance(value, int) else "real(c_double)"
        if fp is None:
            errors.append(f"constant {cname}: no parameter in Fortran ({where})")
        elif fp[0] != spec or _fortran_value(fp[1]) != value:
            errors.append(f"constant {cname}: C {value!r}, Fortran {fp[0]} {fp[1]} ({where})")
        elif spec == "real(c_double)" and not re.search(r"_c_double$|\d[dD][-+]?\d", fp[1]):
            # A literal of default kind is single precision, whatever it is
            # assigned to.
            errors.append(f"constant {cname}: Fortran {fp[1]} is a single-precision literal "
                          f"({where})")
    return errors


# ---------------------------------------------------------------------------
# The Python extension (core.cpp) and the stubs
# ---------------------------------------------------------------------------

CXX_TYPE = {"int": "int", "double": "double", "float": "float", "std::int16_t": "int16_t",
            "std::int32_t": "int32_t", "std::int64_t": "int64_t", "std::size_t": "size_t",
            "int16_t": "int16_t", "int32_t": "int32_t", "size_t": "size_t"}
# The annotations of the package's stubs: for an argument of a loop, by its C
# type (a time may be a date as well as a reduced Julian date); for the
# routines bound one call at a time, the Python type.
LOOP_PUBLIC = {"int": ("_Ints",), "double": ("_Floats", "_Times")}
NUMPY_TYPE = {"double": "float64", "float": "float32", "int": "int32", "int16_t": "int16",
              "int32_t": "int32", "int64_t": "int64"}
PY_TYPE = {"int": "int", "int16_t": "int", "int32_t": "int", "int64_t": "int",
           "size_t": "int", "double": "float", "float": "float"}


class Loop(NamedTuple):
    name: str
    inputs: List[str]
    ins: List[Tuple[str, Tuple[int, ...]]]
    outs: List[Tuple[str, Tuple[int, ...]]]
    text: bool          # takes the routine's string argument as Options::text
    calls: List[str]    # the header's routines called in its body


def _args(text: str) -> List[Tuple[str, Tuple[int, ...]]]:
    out = []
    for m in re.finditer(r"Arg<\s*([\w:]+)\s*((?:,\s*\d+\s*)*)>", text):
        dims = tuple(int(x) for x in re.findall(r"\d+", m.group(2)))
        out.append((CXX_TYPE.get(m.group(1), m.group(1)), dims))
    return out


def _block(text: str, start: int) -> str:
    depth = 0
    for i in range(start, len(text)):
        depth += (text[i] == "{") - (text[i] == "}")
        if depth == 0 and text[i] == "}":
            return text[start:i + 1]
    return text[start:]


def read_core(path: Path, header: Header):
    text = re.sub(r"//[^\n]*", "", path.read_text())
    called = re.compile(r"\b(" + "|".join(map(re.escape, header.routines)) + r")\s*\(")
    loops: Dict[str, Loop] = {}
    for m in re.finditer(r"struct\s+\w+\s*\{", text):
        body = _block(text, m.end() - 1)
        nm = re.search(r'const\s+char\s*\*\s*name\s*=\s*"(\w+)"', body)
        if nm is None:
            continue
        names = re.search(r"names\[\]\s*=\s*\{([^}]*)\}", body)
        ins = re.search(r"using\s+in\s*=\s*Args<(.*?)>\s*;", body, re.S)
        outs = re.search(r"using\s+out\s*=\s*Args<(.*?)>\s*;", body, re.S)
        loops[nm.group(1)] = Loop(
            nm.group(1), re.findall(r'"(\w+)"', names.group(1)) if names else [],
            _args(ins.group(1)) if ins else [], _args(outs.group(1)) if outs else [],
            bool(re.search(r"\bo\.text\b", body)), called.findall(body))
    constants = dict((c, p) for p, c in re.findall(r'm\.attr\("(\w+)"\)\s*=\s*(\w+)\s*;', text))
    return loops, constants, set(called.findall(text))


def _stub_defs(path: Path) -> Dict[str, List[ast.FunctionDef]]:
    defs: Dict[str, List[ast.FunctionDef]] = {}
    for node in ast.parse(path.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            defs.setdefault(node.name, []).append(node)
    return defs


def _stub_names(path: Path) -> Dict[str, str]:
    """Module-level annotated names of a stub: name -> annotation."""
    return {n.target.id: ast.unparse(n.annotation) for n in ast.parse(path.read_text()).body
            if isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name)}


def _params(fn: ast.FunctionDef) -> List[Tuple[str, str, bool]]:
    """(name, kind, has a default) of each parameter."""
    a = fn.args
    out = []
    pos = a.posonlyargs + a.args
    defaults = [False] * (len(pos) - len(a.defaults)) + [True] * len(a.defaults)
    out += [(p.arg, "positional", d) for p, d in zip(pos, defaults)]
    if a.vararg:
        out.append((a.vararg.arg, "*", False))
    out += [(p.arg, "keyword", d is not None) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    if a.kwarg:
        out.append((a.kwarg.arg, "**", False))
    return out


def _python_inputs(r: Routine) -> List[CArg]:
    """The routine's inputs as Python passes them: values and read-only
    arrays, without messages (those become exceptions) and without sizes
    (size_t: the lengths and capacities of the arrays beside them, which a
    numpy array or a bytes object carries itself)."""
    return [a for a in r.args if (a.type.ptr == 0 or a.type.const) and a.type.ptr < 2
            and a.type != CType("size_t", False, 0)]


def _typed(t: CType, public: bool) -> Tuple[str, ...]:
    """The annotations a stub may give an argument of type t of a routine
    bound one call at a time: the extension's (public False) or the
    package's."""
    if t == CType("char", True, 1):
        return ("str", "_Path", "bytes", "Union[bytes, str]") if public else ("bytes", "str")
    if t.ptr == 0:
        return (PY_TYPE.get(t.base, "?"),)
    if public:
        return ("_Floats",) if t.base in ("double", "float") else ("_Ints",)
    return (f"npt.NDArray[np.{NUMPY_TYPE.get(t.base, '?')}]",)


def _python_outputs(r: Routine) -> List[CArg]:
    return [a for a in r.args if a.type.ptr == 1 and not a.type.const]


def check_python(header: Header, core: Path, stubs: Path, package: Optional[Path]) -> List[str]:
    errors: List[str] = []
    loops, core_constants, called = read_core(core, header)
    where_core = str(core)
    core_pyi = _stub_defs(stubs / "_core.pyi")
    init_pyi = _stub_defs(stubs / "__init__.pyi")
    public: Dict[str, ast.FunctionDef] = {}
    for tree in (ast.parse(p.read_text()) for p in sorted(stubs.glob("*.py"))):
        exported = set()
        for node in tree.body:
            if isinstance(node, ast.Assign) and any(
                    isinstance(t, ast.Name) and t.id == "__all__" for t in node.targets):
                try:
                    exported = set(ast.literal_eval(node.value))
                except ValueError:
                    pass  # the package's __init__ joins its modules' lists
        for node in tree.body:
            if isinstance(node, ast.FunctionDef) and node.name in exported:
                public[node.name] = node
    by_routine: Dict[str, Loop] = {}
    for loop in loops.values():
        for c in loop.calls:
            if c in header.routines and c not in INSIDE:
                by_routine.setdefault(c, loop)

    for name, r in header.routines.items():
        if ("python", name) in EXEMPT:
            continue
        pyname = name[5:] if name.startswith("osmi_") else name
        if name in INSIDE:
            if name not in called:
                errors.append(f"{name}: not called by the Python extension, which binds it "
                              f"as {INSIDE[name]} ({where_core})")
            continue
        loop = by_routine.get(name)
        inputs = _python_inputs(r)
        if loop is not None:
            errors += _check_loop(r, loop, header.shapes.get(name, {}), where_core)
            if loop.name not in core_pyi and not _stub_names(stubs / "_core.pyi").get(loop.name):
                errors.append(f"{name}: no stub of _core.{loop.name} ({stubs / '_core.pyi'})")
            pyname = loop.name
            wanted = []
            for a in inputs:
                if a.type.base == "struct tm":
                    wanted += [(n, LOOP_PUBLIC["int"]) for n in loop.inputs
                               if n.startswith("tm_")]
                elif a.type == CType("char", True, 1):
                    wanted.append((a.name, ("str",)))
                else:
                    wanted.append((a.name, LOOP_PUBLIC.get(a.type.base, ("?",))))
        elif pyname in core_pyi:
            if name not in called:
                errors.append(f"{name}: _core.pyi declares _core.{pyname}, and the extension "
                              f"does not call {name} ({where_core})")
            stub = core_pyi[pyname][0]
            errors += _check_typed(name, inputs, stub, f"{stubs / '_core.pyi'}")
            wanted = [(PUBLIC_ARGUMENT.get(a.name, a.name), _typed(a.type, public=True))
                      for a in inputs]
        else:
            errors.append(f"{name}: not bound in Python (no loop calls it in {where_core}, "
                          f"no _core.{pyname} in {stubs / '_core.pyi'})")
            continue
        fn = public.get(pyname)
        if fn is None:
            errors.append(f"{name}: no public function {pyname} in the package ({stubs})")
            continue
        errors += _check_public(name, pyname, wanted, fn, init_pyi.get(pyname),
                                stubs / "__init__.pyi")

    # The header's constants: the extension's attribute, both stubs, and
    # (with the built package) the package's value.
    core_names = _stub_names(stubs / "_core.pyi")
    init_names = _stub_names(stubs / "__init__.pyi")
    for cname, value in header.constants.items():
        if ("python", cname) in EXEMPT:
            continue
        pyname = re.sub(r"^OSMIL?1?_", "", cname)
        kind = "int" if isinstance(value, int) else "float"
        if core_constants.get(cname) != pyname:
            errors.append(f"constant {cname}: not set as _core.{pyname} ({where_core})")
        for stub, names in (("_core.pyi", core_names), ("__init__.pyi", init_names)):
            if stub == "__init__.pyi" and cname in INTERNAL:
                continue
            if names.get(pyname) != kind:
                errors.append(f"constant {cname}: {stub} declares {pyname}: "
                              f"{names.get(pyname)}, not {kind} ({stubs / stub})")
    if package is not None:
        errors += _check_package(header, loops, package)
    return errors


def _elements(dims: Tuple[int, ...]) -> int:
    n = 1
    for d in dims:
        n *= d
    return n


def _check_loop(r: Routine, loop: Loop, shapes: Dict[str, Shape], where: str) -> List[str]:
    errors = []
    inputs = _python_inputs(r)
    text_args = [a for a in inputs if a.type == CType("char", True, 1)]
    values = [a for a in inputs if a not in text_args]
    if loop.text != bool(text_args):
        errors.append(f"{r.name}: its string argument is "
                      f"{'not ' if loop.text else ''}taken by loop {loop.name} ({where})")
    ins = list(zip(loop.inputs, loop.ins))
    k = 0
    for a in values:
        if a.type.base == "struct tm":
            # A time record goes in as its members, one int array each.
            while k < len(ins) and ins[k][0].startswith("tm_"):
                if ins[k][1] != ("int", ()):
                    errors.append(f"{r.name} argument {a.name}: member {ins[k][0]} is "
                                  f"{ins[k][1]} in loop {loop.name}, not int ({where})")
                k += 1
            continue
        if k >= len(ins):
            errors.append(f"{r.name} argument {a.name}: not an input of loop {loop.name} "
                          f"({where})")
            continue
        lname, (ltype, ldims) = ins[k]
        k += 1
        shape = shapes.get(a.name)
        if shape and shape.array and shape.size is not None and _elements(ldims) != shape.size:
            errors.append(f"{r.name} argument {a.name}: {shape.size} elements in the header's "
                          f"comment, loop {loop.name} Arg{ldims} ({where})")
        if lname != a.name:
            errors.append(f"{r.name} argument {a.name}: loop {loop.name} names it {lname} "
                          f"({where})")
        if ltype != a.type.base or (a.type.ptr == 0) != (ldims == ()):
            errors.append(f"{r.name} argument {a.name}: C {a.type}, loop {loop.name} "
                          f"Arg<{ltype}{''.join(f', {d}' for d in ldims)}> ({where})")
    for lname, _ in ins[k:]:
        errors.append(f"{r.name}: loop {loop.name} has the input {lname}, which C does not "
                      f"({where})")
    if len(loop.inputs) != len(loop.ins):
        errors.append(f"{r.name}: loop {loop.name} names {len(loop.inputs)} inputs and "
                      f"declares {len(loop.ins)} ({where})")
    outs = []
    for a in _python_outputs(r):
        if a.type.base == "struct tm":
            outs += [("int", ())] * sum(1 for t in loop.outs[len(outs):] if t == ("int", ()))
        else:
            outs.append((a.type.base, a))
    want = [o[0] for o in outs]
    if r.ret.base != "void":
        with_ret = want + [r.ret.base]
        # An int result is an output, or a status the loop turns into its
        # failure (its outputs NaN).
        allowed = [with_ret] + ([want] if r.ret == CType("int", False, 0) else [])
    else:
        allowed = [want]
    have = [t for t, _ in loop.outs]
    for (_, a), (_, ldims) in zip(outs, loop.outs):
        shape = shapes.get(a.name) if isinstance(a, CArg) else None
        if shape and shape.array and shape.size is not None and _elements(ldims) != shape.size:
            errors.append(f"{r.name} argument {a.name}: {shape.size} elements in the header's "
                          f"comment, loop {loop.name} Arg{ldims} ({where})")
    if have not in allowed:
        errors.append(f"{r.name}: C outputs ({', '.join(want)})"
                      f"{' and result ' + str(r.ret) if r.ret.base != 'void' else ''}, "
                      f"loop {loop.name} outputs ({', '.join(have)}) ({where})")
    return errors


def _check_typed(name: str, inputs: List[CArg], stub: ast.FunctionDef,
                 where: str) -> List[str]:
    errors = []
    params = [a for a in stub.args.posonlyargs + stub.args.args]
    for i, a in enumerate(inputs):
        if i >= len(params):
            errors.append(f"{name} argument {a.name}: missing from {stub.name} ({where})")
            continue
        p = params[i]
        ann = ast.unparse(p.annotation) if p.annotation else None
        want = _typed(a.type, public=False)
        if p.arg != a.name:
            errors.append(f"{name} argument {a.name}: {stub.name} names it {p.arg} ({where})")
        if want and ann not in want:
            errors.append(f"{name} argument {a.name}: C {a.type}, {stub.name} {p.arg}: {ann} "
                          f"({where})")
    for p in params[len(inputs):]:
        errors.append(f"{name}: {stub.name} has the argument {p.arg}, which C does not "
                      f"({where})")
    return errors


def _check_public(name: str, pyname: str, wanted: List[Tuple[str, Tuple[str, ...]]],
                  fn: ast.FunctionDef, stubs: Optional[List[ast.FunctionDef]],
                  where: Path) -> List[str]:
    """The package's function and its stub against the C inputs: wanted
    holds each input's public name and the annotations its type allows."""
    errors = []
    params = _params(fn)
    names = [p[0] for p in params]
    want = [n for n, _ in wanted]
    if [n for n in names if n in want] != want:
        errors.append(f"{name}: osmil1.{pyname} takes ({', '.join(names)}), not the C inputs "
                      f"({', '.join(want)}) in order")
    if not stubs:
        errors.append(f"{name}: no stub of osmil1.{pyname} ({where})")
        return errors
    if len(stubs) == 1 and _params(stubs[0]) != params:
        errors.append(f"{name}: the stub of osmil1.{pyname} takes {_params(stubs[0])}, the "
                      f"function {params} ({where})")
    if not any([n for n, _, _ in _params(s) if n in want] == want for s in stubs):
        errors.append(f"{name}: no stub of osmil1.{pyname} takes the C inputs "
                      f"({', '.join(want)}) in order ({where})")
    allowed = dict(wanted)
    for s in stubs:
        for p in s.args.posonlyargs + s.args.args + s.args.kwonlyargs:
            ann = ast.unparse(p.annotation) if p.annotation else None
            if p.arg in allowed and ann not in allowed[p.arg]:
                errors.append(f"{name} argument {p.arg}: the stub of osmil1.{pyname} "
                              f"annotates it {ann}, not {' or '.join(allowed[p.arg])} ({where})")
        if len(stubs) > 1 and not any(k == "*" for _, k, _ in params):
            extra = [n for n, _, _ in _params(s) if n not in names]
            if extra:
                errors.append(f"{name}: a stub of osmil1.{pyname} takes {extra}, which the "
                              f"function does not ({where})")
    return errors


def _check_package(header: Header, loops: Dict[str, Loop], package: Path) -> List[str]:
    """The built package's loops against the extension's declarations."""
    errors = []
    sys.path.insert(0, str(package))
    import numpy as np
    osmil1 = importlib.import_module("osmil1")
    arrays = importlib.import_module("osmil1._arrays")
    core = importlib.import_module("osmil1._core")
    found: Dict[str, list] = {}

    def core_of(fn, seen=()):
        """The extension's loops a package callable runs."""
        if fn in seen:
            return set()
        if getattr(fn, "__module__", None) == "osmil1._core" or \
                getattr(fn, "__self__", None) is core:
            return {fn.__name__}
        out = set()
        for cell in getattr(fn, "__closure__", None) or ():
            try:
                out |= core_of(cell.cell_contents, seen + (fn,))
            except ValueError:
                pass
        code = getattr(fn, "__code__", None)
        if code is not None and "_core" in code.co_names:
            out |= {n for n in code.co_names if n in loops}
        return out

    def collect(obj, depth=0):
        if isinstance(obj, arrays.Routine):
            for n in core_of(obj.fn):
                found.setdefault(n, []).append(obj)
        elif isinstance(obj, (list, tuple)) and depth < 3:
            for x in obj:
                collect(x, depth + 1)
        elif isinstance(obj, dict) and depth < 3:
            for x in obj.values():
                collect(x, depth + 1)

    for mod in ("time", "astro", "geo", "calibration"):
        m = importlib.import_module(f"osmil1.{mod}")
        for v in vars(m).values():
            collect(v)
    dtype = {"double": np.dtype(np.float64), "int": np.dtype(np.int32)}
    for lname, loop in loops.items():
        routines = found.get(lname)
        if not routines:
            errors.append(f"loop {lname}: no Routine of the package runs it")
            continue
        for rt in routines:
            ins = [(i.name, i.core) for i in rt.inputs]
            want = [(n, len(d)) for n, (_, d) in zip(loop.inputs, loop.ins)]
            if ins != want:
                errors.append(f"loop {lname}: the package's inputs {ins}, the extension's "
                              f"{want} (name, core rank)")
            outs = [(np.dtype(o.dtype), tuple(s for _, s in o.dims)) for o in rt.outputs]
            want = [(dtype.get(t), d) for t, d in loop.outs]
            if outs != want:
                errors.append(f"loop {lname}: the package's outputs {outs}, the extension's "
                              f"{want} (dtype, core shape)")
    for cname, value in header.constants.items():
        if ("python", cname) in EXEMPT:
            continue
        pyname = re.sub(r"^OSMIL?1?_", "", cname)
        where = core if cname in INTERNAL else osmil1
        got = getattr(where, pyname, None)
        if got != value or type(got) is not type(value):
            errors.append(f"constant {cname}: {where.__name__}.{pyname} is {got!r}, "
                          f"not {value!r}")
    return errors


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--header", type=Path)
    ap.add_argument("--fortran", type=Path)
    ap.add_argument("--core", type=Path)
    ap.add_argument("--stubs", type=Path, help="the package's sources (python/osmil1)")
    ap.add_argument("--package", type=Path, help="the built package's parent folder")
    ap.add_argument("--stamp", type=Path, help="written when every binding agrees")
    ap.add_argument("--list-exempt", action="store_true",
                    help="print what each binding leaves out on purpose, and why, and stop")
    a = ap.parse_args(argv)
    if a.list_exempt:
        for (binding, name), reason in sorted(EXEMPT.items()):
            print(f"{binding:8s} {name:28s} {reason}")
        for name, where in sorted(INSIDE.items()):
            print(f"{'python':8s} {name:28s} called inside {where}")
        for name, reason in sorted(INTERNAL.items()):
            print(f"{'python':8s} {name:28s} the extension's only: {reason}")
        return 0
    if not (a.header and a.fortran and a.core and a.stubs):
        ap.error("--header, --fortran, --core and --stubs are needed")
    header = read_header(a.header)
    errors = check_fortran(header, read_fortran(a.fortran), str(a.fortran))
    errors += check_python(header, a.core, a.stubs, a.package)
    for e in errors:
        print(f"bindings: {e}", file=sys.stderr)
    if errors:
        print(f"bindings: {len(errors)} disagreement(s) with {a.header}; a routine a binding "
              f"leaves out on purpose goes into EXEMPT of {Path(__file__).name} with its reason",
              file=sys.stderr)
        return 1
    if a.stamp:
        a.stamp.write_text(f"{len(header.routines)} routines, {len(header.constants)} "
                           f"constants agree\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
