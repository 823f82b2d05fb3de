# The include check: quiet on the tree itself, and on a small tree it names each upward include,
# each library named above its folder, a folder missing from the table and the link multiplicity.
import pathlib
import subprocess
import sys
import tempfile

script = pathlib.Path(sys.argv[1])
ok = subprocess.run([sys.executable, script], capture_output=True, text=True)
assert ok.returncode == 0, ok.stdout + ok.stderr
assert ok.stdout == "", ok.stdout

files = {
    "src/base/a.h": '#include "base/b.h"\n#include "doc/sheet_doc.h"\n',
    "src/formula/p.cpp": '#include "values/type_tag.h"\n#include <zip.h>\n  #  include "formula/q.h"\n',
    "src/sim/s.cpp": '#include "env/kbd_api.h"\n#include "ops/x.h"\n',
    "src/doc/CMakeLists.txt": "pk_subsystem(doc DEPS pk_base pk_formula pk_sheet)\n",
    "src/newthing/n.h": "",
    "cmake/pk.cmake": "set_property(TARGET x PROPERTY LINK_INTERFACE_MULTIPLICITY 3)\n",
    "tests/doc/t.cpp": '#include "app/headless_export.h"\n',
}
with tempfile.TemporaryDirectory() as top:
    for name, text in files.items():
        path = pathlib.Path(top, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    (pathlib.Path(top) / "CMakeLists.txt").write_text("")
    bad = subprocess.run([sys.executable, script, top], capture_output=True, text=True)
    assert bad.returncode == 1, bad.returncode
    want = [
        "src/newthing: folder missing from the layer table in scripts/check-layers",
        "src/base/a.h:2: base includes doc/, which is not below it",
        "src/doc/CMakeLists.txt:1: doc names pk_sheet, which is not below it",
        "src/sim/s.cpp:1: sim includes env/, which is not below it",
        "cmake/pk.cmake: libraries must link without LINK_INTERFACE_MULTIPLICITY",
    ]
    assert bad.stdout.splitlines() == want, bad.stdout
print("ok")
