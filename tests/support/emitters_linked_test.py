#!/usr/bin/env python3
"""Every program that compiles sheets gives every built-in name a real type rule and emitter.

The compiler gives each node kind a weak type rule and emitter ("Unsupported operation <name>"); the
operation families replace them at link time. A program that compiles sheets without linking a family
still builds, and says so only when a sheet uses it. This test reads the symbols of every program in the
build that holds the sheet compiler (`Sheet::compile`) and fails when a kind that a built-in name makes
still has the weak default there.

emitters_linked_test.py SOURCE_DIR BUILD_DIR REQUIRED_PROGRAM...: the required programs must be among
those checked (so that a change of the build layout cannot skip them)."""
import os
import pathlib
import re
import subprocess
import sys

# Programs that hold the compiler but compile no sheet, and why.
NOT_COMPILING = {
    # The formula language's suite links the sheet library for its parser tests; it sees the compiler's
    # defaults on purpose (it replaces one usage text itself), see cmake/pk.cmake.
    "test_formula": "compiles no sheet; tests the weak defaults themselves",
    # The parser's benchmark reads sheets and parses their formulas, nothing more.
    "bench_formula_parse_bench": "parses sheets, compiles none",
}
# Fuzz targets link the sheet library for its readers; only those named here compile what they are
# sent, with every operation linked whole (fuzz/CMakeLists.txt).
FUZZ_COMPILING = {"fuzz_robot_server_rx"}


def exempt(name):
    return name in NOT_COMPILING or (name.startswith("fuzz_") and name not in FUZZ_COMPILING)


def printed_names(src):
    """Enumerator -> printed name of every node kind."""
    text = (src / "src/formula/ast_types.def").read_text()
    names = {m.group(1): m.group(2) for m in re.finditer(r'^AST_TYPE\((\w+), "([^"]+)", \d+\)', text, re.M)}
    names.update((n, n) for n in elem_ops(text))
    return names


def elem_ops(text):
    """The element-wise operations' names, from their AST_ELEM_OP rows of ast_types.def."""
    return re.findall(r'^AST_ELEM_OP\((\w+), \d+,', text, re.M)


def builtin_kinds(src):
    """Built-in name -> enumerator of the kind it makes, from the fixed name table, and "api." names."""
    text = (src / "src/formula/builtins.cpp").read_text()
    table = text[text.index("constexpr E table[] = {"):]
    table = table[:table.index("\n};")]
    names = {}
    for m in re.finditer(r"\bPLAIN\((\w+)\)", table):
        names[m.group(1)] = m.group(1)
    for m in re.finditer(r'\b(?:ALIAS|WITH_TT|WITH_I|WITH_S)\("([^"]+)",\s*(\w+)', table):
        names[m.group(1)] = m.group(2)
    for m in re.finditer(r'\bE\{"([^"]+)",\s*AstType::(\w+)', table):
        names[m.group(1)] = m.group(2)
    # The element-wise operations' rows make call names of their own names.
    names.update((n, n) for n in elem_ops((src / "src/formula/ast_types.def").read_text()))
    names["api.*"] = "api"
    return names


def symbols(path):
    """Defined symbol name -> its nm type letter."""
    out = subprocess.run(["nm", "-C", "--defined-only", str(path)], capture_output=True, text=True)
    if out.returncode != 0:
        return {}
    syms = {}
    for line in out.stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            syms.setdefault(parts[2], parts[1])
    return syms


def is_elf_program(path):
    if not path.is_file() or not os.access(path, os.X_OK) or path.suffix in (".so", ".a", ".o"):
        return False
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def missing(syms, names, printed):
    """The built-in names whose kind has no strong type rule or emitter in syms."""
    bad = []
    for name, kind in sorted(names.items()):
        p = printed[kind]
        for sym in (f"NodeEmitter::emit_{p}()", f"CellTypeAnalyzer::eval_{p}(AstNode*)"):
            letter = syms.get(sym)
            if letter is None or letter in "wWvV":
                bad.append(f"{name} ({sym}: {'absent' if letter is None else 'weak default'})")
    return bad


def main():
    src, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    required = {pathlib.Path(p).resolve() for p in sys.argv[3:]}
    printed = printed_names(src)
    names = builtin_kinds(src)
    if len(names) < 100 or any(k not in printed for k in names.values()):
        print("could not read the built-in names:", [k for k in names.values() if k not in printed])
        return 1
    failures, checked, exempt_seen = [], set(), {}
    for path in sorted(build.rglob("*")):
        if "CMakeFiles" in path.parts or not is_elf_program(path):
            continue
        syms = symbols(path)
        if "Sheet::compile(EmitMode)" not in syms:
            continue
        bad = missing(syms, names, printed)
        if exempt(path.name):
            exempt_seen[path.name] = bad
            continue
        checked.add(path.resolve())
        if bad:
            failures.append(f"{path.relative_to(build)}: {len(bad)} names reach the weak default, e.g. "
                            + "; ".join(bad[:5]))
    for p in sorted(required - checked):
        failures.append(f"{p}: not checked (missing, or it does not hold the sheet compiler)")
    # The check can fail: a program that links no family shows the defaults.
    for name, bad in exempt_seen.items():
        if not bad:
            failures.append(f"{name}: expected the weak defaults there, found none; is it still exempt?")
    print(f"{len(checked)} programs checked, {len(names)} built-in names each")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
