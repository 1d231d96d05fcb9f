"""Every text of the library that a user can see has its row in docs/messages.md.

The library's texts are the narrow string literals of src/ that hold non-ASCII characters. A literal
may hold several texts between its inserts (%s) and its spacing (the statement's labels), and each
of them must stand in the first column of a row; a row whose Chinese no source holds any more is
reported too, so that the table follows the sources both ways.
"""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
TABLE = ROOT / "docs" / "messages.md"
SOURCES = sorted(p for p in (ROOT / "src").rglob("*") if p.suffix in (".cpp", ".h"))

ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "'": "'", "\\": "\\", "?": "?", "0": "\0"}
# Inserts and the spacing that lays texts out: what separates one text of a literal from the next.
SEPARATORS = re.compile(r"%[-+ 0#]*\d*(?:\.\d+)?[a-zA-Z]|\s{2,}|[\r\n\t\0]")


def string_literals(source):
    """(line, text) of each narrow string literal, comments and character literals skipped."""
    found, i, line = [], 0, 1
    while i < len(source):
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = len(source) if i < 0 else i
            continue
        if source.startswith("/*", i):
            end = source.find("*/", i + 2)
            line += source.count("\n", i, end)
            i = end + 2
            continue
        if c in "\"'":
            wide = i > 0 and source[i - 1] in "LuU8" and not (source[i - 2:i - 1].isalnum() if i > 1 else False)
            j, text = i + 1, []
            while source[j] != c:
                if source[j] == "\\":
                    escape = source[j + 1]
                    if escape == "x":
                        digits = re.match(r"[0-9a-fA-F]+", source[j + 2:]).group(0)
                        text.append(chr(int(digits, 16)))
                        j += 2 + len(digits)
                        continue
                    text.append(ESCAPES.get(escape, escape))
                    j += 2
                    continue
                text.append(source[j])
                j += 1
            if c == '"' and not wide:
                found.append((line, "".join(text)))
            i = j + 1
            continue
        if c == "\n":
            line += 1
        i += 1
    return found


def shown_texts():
    """(place, text) of every text that the sources show a user."""
    texts = []
    for path in SOURCES:
        for line, literal in string_literals(path.read_text(encoding="utf-8")):
            if literal.isascii():
                continue
            for piece in SEPARATORS.split(literal):
                piece = piece.strip()
                if piece and not piece.isascii():
                    texts.append((f"{path.relative_to(ROOT)}:{line}", piece))
    return texts


def table_cells():
    """The first cell of every row of the table's tables."""
    cells = []
    for row in TABLE.read_text(encoding="utf-8").splitlines():
        if row.startswith("|") and not set(row) <= set("|- "):
            cells.append(row.split("|")[1].strip())
    return cells


def test_the_literal_reader_finds_texts_and_skips_comments():
    source = ('// "注释"\n/* "也是注释" */ const char a[] = "甲%s  乙\\r\\n";\n'
              "char c = '\"'; auto w = L\"宽\"; f(\"丙\");\n")
    assert string_literals(source) == [(2, "甲%s  乙\r\n"), (3, "丙")]


def test_every_text_the_library_shows_has_its_row():
    cells = table_cells()
    texts = shown_texts()
    assert len(texts) > 40, "the sources' texts were not found"
    missing = sorted({f"{text}  ({place})" for place, text in texts if not any(text in cell for cell in cells)})
    assert not missing, ("texts with no row in docs/messages.md (add a row: the Chinese as shown, the "
                         "English, the cause, what to do):\n  " + "\n  ".join(missing))


def test_every_row_names_a_text_the_library_still_has():
    texts = {text for _, text in shown_texts()}
    stale = [cell for cell in table_cells()
             if not cell.isascii() and not any(text in cell.replace("ADDRESS", "") for text in texts)]
    assert not stale, f"rows of docs/messages.md whose text no source holds any more: {stale}"


def test_the_readme_points_to_the_table():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    section = re.search(r"^## Messages\n(.*?)(?=^## )", readme, re.M | re.S)
    assert section and "docs/messages.md" in section.group(1)
