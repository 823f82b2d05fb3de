# The documents against the tree: each key that a key table of README.md or docs/*.md names is a row
# of src/ui/actions.def with that chord and label, and each relative link of README.md, docs/*.md and
# bench/README.md names a file (and heading) that exists. A row with a key that no table names is a
# note, not a fault: the Help window lists every row, so a new shortcut needs no page of its own.
# The table of "#ui" keys in docs/files.md names exactly the keys the window reads and writes there.
# First on a small tree whose faults are known, then on the tree itself.
#
# Key tables are markdown tables whose header starts "| keys | command |". A keys cell holds chords
# separated by ", " ("Shift+," is one chord), the command cell as many labels; "—" names a key that
# no row handles. A row whose keys cell is bold ("**Files**") heads a group.
#
# Rows are the calls of a macro with a column comment ("// PK_KEY(id, label, modifiers, ...)"): both
# PK_ACTION and PK_KEY. Menu lines are no rows, nor are preprocessor lines (the "#define PK_KEY(...)"
# guards). A row with MOD_ANY_SHIFT answers to its chord with and without Shift; a table may name
# either.
import pathlib
import re
import sys
import tempfile

# Rows with a key that no key table names, and why.
NOT_IN_TABLES = {
    # Super+0 turns every fork off, Super+1 to 9 show one fork alone: one sentence in docs/window.md.
    **{f"Super+{d}": "a fork by its number" for d in range(10)},
}

# Macros of actions.def that are menu lines, not rows.
NOT_ROWS = {"PK_MENU", "PK_MENU_CHECK", "PK_MENU_PART", "PK_MENU_SUB"}
REPEATS = {"true", "false", "HELD"}
ANY_SHIFT = "MOD_ANY_SHIFT"

MODIFIERS = {"MOD_CMD": "Alt", "MOD_CTRL": "Ctrl", "MOD_OPTION": "Super", "MOD_SHIFT": "Shift"}
KEY_NAMES = {
    "Comma": ",", "Period": ".", "Minus": "-", "Equal": "=", "Slash": "/", "Backslash": "\\",
    "LeftBracket": "[", "RightBracket": "]", "Apostrophe": "'", "Semicolon": ";", "GraveAccent": "`",
    "LeftArrow": "Left", "RightArrow": "Right", "UpArrow": "Up", "DownArrow": "Down",
}
NAMED = {"Tab", "Enter", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "Space", "PageUp",
         "PageDown", "Left", "Right", "Up", "Down"}
NO_ROW = "—"


def key_name(token):
    """The key as the tables write it, from a PkKey_ name; None for no key."""
    name = token[len("PkKey_"):] if token.startswith("PkKey_") else None
    if name is None:
        raise ValueError(f"key column holds {token!r}")
    if name == "None":
        return None
    return KEY_NAMES.get(name, name)


def known_key(key):
    return (key in NAMED or key in KEY_NAMES.values() or re.fullmatch(r"[A-Z0-9]|F[1-9][0-9]?", key))


def chord(mods, key):
    """The chord as the window writes it: "Shift+Ctrl+Super+Alt+K"."""
    order = ["Shift", "Ctrl", "Super", "Alt"]
    return "+".join(sorted(mods, key=lambda m: order.index(m) if m in order else len(order)) + [key])


def calls(text):
    """(macro, line, [argument texts]) of each macro call outside comments, and the column lists the
    comments declare ("// NAME(a, b, c)")."""
    columns = {}
    for m in re.finditer(r"^\s*//\s*(PK_\w+)\(([^)]*)\)\s*$", text, re.M):
        columns[m.group(1)] = [c.strip() for c in m.group(2).split(",")]
    # Preprocessor lines (and their continuations) become empty lines: no calls, same line numbers.
    text = re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", lambda m: "\n" * m.group(0).count("\n"), text,
                  flags=re.M)
    found = []
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += text.count("\n", i, j)
            i = j
            continue
        if c == "\n":
            line += 1
        m = re.compile(r"(PK_\w+)\s*\(").match(text, i)
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            start_line, args, cur, depth, j = line, [], "", 1, m.end()
            while j < n and depth:
                ch = text[j]
                if ch == '"':
                    k = j + 1
                    while k < n and text[k] != '"':
                        k += 2 if text[k] == "\\" else 1
                    cur += text[j:k + 1]
                    j = k + 1
                    continue
                if ch == "\n":
                    line += 1
                if ch == "(":
                    depth += 1
                elif ch == ")":
                    depth -= 1
                    if not depth:
                        break
                if ch == "," and depth == 1:
                    args.append(cur.strip())
                    cur = ""
                else:
                    cur += ch
                j += 1
            args.append(cur.strip())
            found.append((m.group(1), start_line, args))
            i = j + 1
            continue
        i += 1
    return columns, found


def read_rows(path):
    """Rows of actions.def: dicts with id, label, chord (None without a key), line; and problems."""
    columns, found = calls(path.read_text())
    rows, problems = [], []
    for macro, line, args in found:
        where = f"{path.name}:{line}"
        if macro in NOT_ROWS:
            continue
        cols = columns.get(macro)
        if cols is None:
            problems.append(f"{where}: {macro} has no column comment (// {macro}(...))")
            continue
        if len(args) != len(cols):
            problems.append(f"{where}: {len(args)} values for the {len(cols)} columns {', '.join(cols)}")
            continue
        row = dict(zip(cols, args))
        mods_col = next((c for c in ("modifiers", "mods") if c in row), None)
        if "key" not in row or "label" not in row or mods_col is None:
            problems.append(f"{where}: columns {', '.join(cols)} lack label, modifiers or key")
            continue
        label = row["label"]
        if not (label.startswith('"') and label.endswith('"')):
            problems.append(f"{where}: the label {label} is not a string")
            continue
        try:
            key = key_name(row["key"])
        except ValueError as e:
            problems.append(f"{where}: {e}")
            continue
        if "repeat" in row and row["repeat"] not in REPEATS:
            problems.append(f"{where}: repeat {row['repeat']} is none of {', '.join(sorted(REPEATS))}")
        mods, any_shift = set(), False
        for token in re.findall(r"\w+", row[mods_col]):
            if token == "0":
                continue
            if token == ANY_SHIFT:
                any_shift = True
                continue
            if token not in MODIFIERS:
                problems.append(f"{where}: modifier {token} unknown")
            mods.add(MODIFIERS.get(token, token))
        if any_shift and "Shift" in mods:
            problems.append(f"{where}: {ANY_SHIFT} with MOD_SHIFT")
        chords = []
        if key:
            chords = [chord(mods, key)] + ([chord(mods | {"Shift"}, key)] if any_shift else [])
        rows.append({"id": row.get("id", "?"), "label": label[1:-1], "line": line,
                     "chord": chords[0] if chords else None, "chords": chords})
    return rows, problems


def read_tables(path, top):
    """Entries (where, chord, label) of the key tables of one markdown file; and problems."""
    entries, problems, in_table = [], [], False
    name = path.relative_to(top)
    for number, text in enumerate(path.read_text().splitlines(), 1):
        where = f"{name}:{number}"
        if not text.startswith("|"):
            in_table = False
            continue
        cells = [c.strip() for c in text.strip().strip("|").split("|")]
        if len(cells) >= 2 and [c.lower() for c in cells[:2]] == ["keys", "command"]:
            in_table = True
            continue
        if not in_table or set(text) <= set("|-: ") or cells[0].startswith("**"):
            continue
        keys = [k.strip() for k in re.split(r"(?<!\+), ", cells[0].replace("`", ""))]
        labels = [l.strip() for l in cells[1].split(", ")]
        if len(keys) != len(labels):
            problems.append(f"{where}: {len(keys)} keys but {len(labels)} commands")
            continue
        for key, label in zip(keys, labels):
            m = re.fullmatch(r"((?:(?:Shift|Ctrl|Super|Alt)\+)*)(.+)", key)
            if not m or not known_key(m.group(2)):
                problems.append(f"{where}: {key!r} is not a chord")
                continue
            mods = [p for p in m.group(1).split("+") if p]
            entries.append((where, chord(set(mods), m.group(2)), label))
    return entries, problems


def slug(heading):
    s = re.sub(r"[^\w\- ]", "", heading.strip().lower().replace("`", ""))
    return s.replace(" ", "-")


def check_links(path, top):
    problems = []
    name = path.relative_to(top)
    fenced = False
    for number, text in enumerate(path.read_text().splitlines(), 1):
        if text.startswith("```"):
            fenced = not fenced
        if fenced or text.startswith("    "):
            continue
        for target in re.findall(r"\]\(([^)\s]+)\)", re.sub(r"`[^`]*`", "", text)):
            if re.match(r"[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            dest = (path.parent / file) if file else path
            if not dest.exists():
                problems.append(f"{name}:{number}: {target} names no file")
            elif anchor and dest.suffix == ".md":
                heads = [slug(h) for h in re.findall(r"^#+ (.*)$", dest.read_text(), re.M)]
                if anchor not in heads:
                    problems.append(f"{name}:{number}: {target} names no heading of {file or name}")
    return problems


# Where the "#ui" keys are listed: the table whose header starts "| `#ui` key |".
UI_KEYS_DOC = "docs/files.md"
UI_KEYS_HEADER = "`#ui` key"


def ui_keys_in_code(top):
    """The "#ui" keys of the window, each with the file that names it first: the rows of the view-key
    table ({"name", KeyKind::...}) and the keys read or set by name (ui["name"]), in src/ui/*.cpp."""
    keys = {}
    for path in sorted((top / "src/ui").glob("*.cpp")):
        text = path.read_text()
        for pattern in (r'\{\s*"(\w+)"\s*,\s*KeyKind::', r'\bui\["(\w+)"\]'):
            for m in re.finditer(pattern, text):
                keys.setdefault(m.group(1), path.relative_to(top))
    return keys


def ui_keys_in_doc(path):
    """(line, key) of each key in backticks in the first column of the "#ui" key table."""
    found, in_table = [], False
    for number, text in enumerate(path.read_text().splitlines(), 1):
        if not text.startswith("|"):
            in_table = False
            continue
        cells = [c.strip() for c in text.strip().strip("|").split("|")]
        if cells[0] == UI_KEYS_HEADER:
            in_table = True
            continue
        if in_table and not set(text) <= set("|-: "):
            found += [(number, k) for k in re.findall(r"`([^`]+)`", cells[0])]
    return found


def check_ui_keys(top):
    doc = top / UI_KEYS_DOC
    listed = ui_keys_in_doc(doc) if doc.exists() else []
    if not listed:
        return [f"{UI_KEYS_DOC}: no table headed '| {UI_KEYS_HEADER} |'"]
    code = ui_keys_in_code(top)
    problems, seen = [], set()
    for line, key in listed:
        if key in seen:
            problems.append(f"{UI_KEYS_DOC}:{line}: {key} twice")
        elif key not in code:
            problems.append(f"{UI_KEYS_DOC}:{line}: {key} is no #ui key that src/ui reads or writes")
        seen.add(key)
    for key, path in code.items():
        if key not in seen:
            problems.append(f"{path}: the #ui key {key} is in no row of {UI_KEYS_DOC}")
    return problems


def check(top, not_in_tables):
    """Problems of the tree at top, and notes that fail nothing."""
    top = pathlib.Path(top)
    rows, problems = read_rows(top / "src/ui/actions.def")
    pages = [top / "README.md"] + sorted((top / "docs").glob("*.md"))
    entries = []
    for page in pages:
        found, bad = read_tables(page, top)
        entries += found
        problems += bad
    notes = []
    by_chord = {}
    for row in rows:
        for c in row["chords"]:
            by_chord.setdefault(c, []).append(row)
    for where, key, label in entries:
        labels = [r["label"] for r in by_chord.get(key, [])]
        if label == NO_ROW:
            if labels:
                notes.append(f"{where}: {key} ({NO_ROW}) is also the chord of the row '{' or '.join(labels)}': "
                             f"name the row if it is the one meant")
        elif not labels:
            problems.append(f"{where}: {key} ({label}) is no row of actions.def")
        elif label not in labels:
            problems.append(f"{where}: {key} is the row '{' or '.join(labels)}', the table says '{label}'")
    # A row is named when a table gives one of its chords with its label: rows sharing a chord (one
    # per mode) are each named.
    named = {(key, label) for _, key, label in entries}
    for r in rows:
        if not r["chords"] or any(c in not_in_tables for c in r["chords"]):
            continue
        if not any((c, r["label"]) in named for c in r["chords"]):
            notes.append(f"actions.def:{r['line']}: {r['id']} ({r['chord']}, '{r['label']}') is in no key "
                         f"table of README.md or docs/")
    for page in pages + [top / "bench/README.md"]:
        if page.exists():
            problems += check_links(page, top)
    problems += check_ui_keys(top)
    return problems, notes


# The small tree: its header puts the key before the modifiers, rows span lines and hold commas and
# parentheses in strings; guards, menu lines and a second row macro follow.
DEF = """// PK_ACTION(id, label, key, modifiers, modes, help)
PK_ACTION(Save, "Save", PkKey_S, MOD_CMD, ANY, "Write (all) pages, now")
PK_ACTION(Undo, "Undo", PkKey_Z, MOD_CMD, ANY,
  "Take back \\"one\\" edit, (or more)")
PK_ACTION(Redo, "Redo", PkKey_Z, MOD_SHIFT | MOD_CMD, ANY, "Again")
PK_ACTION(Wider, "Increase Range", PkKey_Period, MOD_SHIFT, ANY, "Widen")
PK_ACTION(Narrow, "Decrease Range", PkKey_Comma, MOD_SHIFT, ANY, "Narrow")
PK_ACTION(Seed, "Next Seed", PkKey_RightBracket, 0, ANY, "Next")
PK_ACTION(Fork, "Fork", PkKey_3, MOD_OPTION, ANY, "Third fork")
PK_ACTION(Menu, "From Menus", PkKey_None, 0, ANY, "No key")
PK_ACTION(Lost, "Lost", PkKey_L, MOD_CTRL, ANY, "In no table")
// PK_KEY(id, label, modifiers, key, repeat, modes, help)
// PK_MENU(menu, id, shown): an entry for the row.
#ifndef PK_KEY
#define PK_KEY(...) \\
  PK_ACTION(__VA_ARGS__)
#endif
PK_MENU(General, Save, ALWAYS)
PK_MENU_PART(General, Separator, ALWAYS)
PK_KEY(Pan, "Pan Up", 0, PkKey_W, HELD, NAV, "Glide")
PK_KEY(Fly, "Fly Forward", MOD_ANY_SHIFT, PkKey_W, HELD, FLY, "Fly, Shift slower")
PK_KEY(Home, "Fly Home", MOD_ANY_SHIFT, PkKey_H, HELD, FLY, "Home")
PK_KEY(Odd, "Odd", MOD_HYPER, PkKey_None, sometimes, NAV, "Two faults")
PK_KEY(Both, "Both", MOD_SHIFT | MOD_ANY_SHIFT, PkKey_None, true, NAV, "Shift twice")
PK_OTHER(Other)
"""
README = """# T

| keys | command | what |
|---|---|---|
| **Group** | | |
| Alt+S, Shift+Alt+Z | Save, Redo | fine |
| Shift+., Shift+, | Increase Range, Decrease Range | fine, both chords end in punctuation |
| Alt+Z | Redo | wrong label |
| Ctrl+Q | Quit | no such row |
| G, `]` | —, — | G is handled elsewhere, ] has become a row |
| Alt+S, Alt+Z | Save | count |
| Hyper+X | Save | not a chord |
| W, Shift+H | Pan Up, Fly Home | W names Pan Up alone; Fly Home with Shift |
| Shift+W | Pan Up | Shift+W is Fly Forward only |

[ok](docs/a.md#part-one) [bad](docs/b.md) `[code](nowhere.md)`
"""
A = """# A

## Part one

[top](../README.md) [anchor](../README.md#nothing) [web](https://example.org/x) [self](#part-one)
"""

# The "#ui" keys: a table row of keys in the code, one of another table, one not in the code and one
# twice; the code names one key in its view-key table and two by name, one of them in no row.
FILES = """# F

| `#ui` key | what |
|---|---|
| `cursorPos`, `zoom` | a key of the code, one of none |
| `numSeeds` | by name |
| `numSeeds` | again |

| key | what |
|---|---|
| `visMagnify` | another table's |
"""
UI_STATE = """ViewKey const viewKeys[] = {
  {"cursorPos", KeyKind::Point, [](UiState &s) -> KeyField { return &s.cursorPos; }},
  { "visMagnify",  KeyKind::Magnify, nullptr},
};
"""
ACT_DOCUMENT = """  if (auto n = ui["numSeeds"]; n) read(n);
  ui["insets"] = map;
  menu["notUi"] = 1;
"""

with tempfile.TemporaryDirectory() as tmp:
    for name, text in {"src/ui/actions.def": DEF, "README.md": README, "docs/a.md": A, "docs/files.md": FILES,
                       "src/ui/ui_state.cpp": UI_STATE, "src/ui/act_document.cpp": ACT_DOCUMENT}.items():
        p = pathlib.Path(tmp, name)
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    problems, notes = check(tmp, {"Super+3": "test"})
    want = [
        "actions.def:23: repeat sometimes is none of HELD, false, true",
        "actions.def:23: modifier MOD_HYPER unknown",
        "actions.def:24: MOD_ANY_SHIFT with MOD_SHIFT",
        "actions.def:25: PK_OTHER has no column comment (// PK_OTHER(...))",
        "README.md:11: 2 keys but 1 commands",
        "README.md:12: 'Hyper+X' is not a chord",
        "README.md:8: Alt+Z is the row 'Undo', the table says 'Redo'",
        "README.md:9: Ctrl+Q (Quit) is no row of actions.def",
        "README.md:14: Shift+W is the row 'Fly Forward', the table says 'Pan Up'",
        "README.md:16: docs/b.md names no file",
        "docs/a.md:5: ../README.md#nothing names no heading of ../README.md",
        "docs/files.md:5: zoom is no #ui key that src/ui reads or writes",
        "docs/files.md:7: numSeeds twice",
        "src/ui/act_document.cpp: the #ui key insets is in no row of docs/files.md",
        "src/ui/ui_state.cpp: the #ui key visMagnify is in no row of docs/files.md",
    ]
    assert problems == want, "\n".join(problems)
    assert notes == [
        "README.md:10: ] (—) is also the chord of the row 'Next Seed': name the row if it is the one meant",
        "actions.def:3: Undo (Alt+Z, 'Undo') is in no key table of README.md or docs/",
        "actions.def:8: Seed (], 'Next Seed') is in no key table of README.md or docs/",
        "actions.def:11: Lost (Ctrl+L, 'Lost') is in no key table of README.md or docs/",
        "actions.def:21: Fly (W, 'Fly Forward') is in no key table of README.md or docs/",
    ], "\n".join(notes)

top = pathlib.Path(sys.argv[1])
rows, problems = read_rows(top / "src/ui/actions.def")
assert not problems, "\n".join(problems)
assert any(r["chord"] == "Shift+Alt+S" and r["label"] == "Save As" for r in rows), "actions.def unread"
assert {"cursorPos", "numSeeds"} <= set(ui_keys_in_code(top)), "the #ui keys of src/ui unread"
problems, notes = check(top, NOT_IN_TABLES)
for note in notes:
    print("note:", note)
assert not problems, "\n".join(problems)
print("ok")
