"""The package's layouts, constants and prototypes against include/orvatrader.h, the one definition
a host and the library share."""
import ctypes
import re

from orvatrader import _library, _records

from conftest import HEADER, ROOT

C_TYPES = {
    "char": ctypes.c_char, "uint8_t": ctypes.c_uint8, "int32_t": ctypes.c_int32,
    "uint32_t": ctypes.c_uint32, "double": ctypes.c_double, "uintptr_t": ctypes.c_size_t,
    "int": ctypes.c_int,
}


def header_text():
    with open(HEADER, encoding="utf-8") as f:
        return f.read()


def without_comments(source):
    return re.sub(r"/\*.*?\*/", " ", source, flags=re.S)


def header_structs():
    """Struct name -> [(field, C type, array length or None)]."""
    structs = {}
    for name, body in re.findall(r"typedef struct (\w+) \{(.*?)\} \1;", without_comments(header_text()), re.S):
        structs[name] = [(f, t, int(n) if n else None)
                         for t, f, n in re.findall(r"(\w+)\s+(\w+)(?:\[(\d+)\])?;", body)]
    return structs


def test_every_record_struct_is_the_headers_field_by_field():
    structs = header_structs()
    python = {s.__name__: s for s in _records.RECORD_STRUCTS + (_records.OrvaNotice,)}
    assert set(python) <= set(structs), "a Python struct the header does not have"
    assert {n for n in structs if n.endswith(("Record", "Flags"))} <= set(python), "a header record with no Python twin"
    for name, cls in python.items():
        mine = []
        for field_name, ctype in cls._fields_:
            length = getattr(ctype, "_length_", None)
            mine.append((field_name, ctype._type_ if length else ctype, length))
        assert [(f, C_TYPES[t], n) for f, t, n in structs[name]] == mine, name


def test_offsets_and_sizes_are_the_ones_the_header_checks():
    text = without_comments(header_text())
    python = {s.__name__: s for s in _records.RECORD_STRUCTS}
    offsets = re.findall(r"ORVA_CHECK_OFFSET\((\w+), (\w+), (\d+)\);", text)
    sizes = re.findall(r"ORVA_CHECK_SIZE\((\w+), (\d+)\);", text)
    assert len(offsets) > 30 and len(sizes) == len(python)
    for struct, field, offset in offsets:
        assert getattr(python[struct], field).offset == int(offset), f"{struct}.{field}"
    for struct, size in sizes:
        assert ctypes.sizeof(python[struct]) == int(size), struct


def header_constants():
    values = {}
    for name, value in re.findall(r"^#define ORVA_(\w+) +(0x[0-9A-Fa-f]+u?|\d+u?|'.')\s", header_text(), re.M):
        values[name] = ord(value[1]) if value.startswith("'") else int(value.rstrip("u"), 0)
    return values


def test_every_constant_of_the_header_has_its_value_here():
    constants = header_constants()
    assert len(constants) > 50
    missing = [n for n in constants if not hasattr(_records, n)]
    assert not missing, f"constants of the header missing in orvatrader._records: {missing}"
    wrong = {n: (v, getattr(_records, n)) for n, v in constants.items() if getattr(_records, n) != v}
    assert not wrong, f"(header, Python) values that differ: {wrong}"


def header_exports():
    table = re.search(r"#define ORVA_TRADER_EXPORTS\(X\)(.*?)\n\n", header_text(), re.S).group(1)
    rows = re.findall(r"X\((\w+), (\w+), \((.*?)\)\)", table.replace("\\\n", " "), re.S)
    exports = {}
    for result, name, parameters in rows:
        types = []
        for parameter in parameters.split(","):
            words = parameter.replace("const ", "").split()
            if words == ["void"]:
                continue
            pointer = "*" in parameter
            types.append("pointer" if pointer else words[0])
        exports[name] = (result, types)
    return exports


def test_the_exports_are_declared_as_the_header_declares_them():
    exports = header_exports()
    assert len(exports) == 38
    pointers = (ctypes.c_char_p, ctypes.c_void_p)
    for name, result, parameters in _library.PROTOTYPES:
        if name.startswith("Orva"):
            continue   # the notice queue, outside the export table
        assert name in exports, name
        c_result, c_parameters = exports[name]
        assert (None if c_result == "void" else C_TYPES[c_result]) == result, name
        assert len(c_parameters) == len(parameters), name
        for c_type, mine in zip(c_parameters, parameters):
            assert mine in pointers if c_type == "pointer" else mine == C_TYPES[c_type], name


def test_the_outcome_unknown_text_is_the_one_the_library_writes():
    escaped = re.search(r"#define ORVA_ORDER_OUTCOME_UNKNOWN_TEXT\s*\\\n(.*?)\n\n", header_text(), re.S).group(1)
    header_bytes = b"".join(bytes.fromhex(piece.replace("\\x", ""))
                            for piece in re.findall(r'"((?:\\x[0-9a-f]{2})+)"', escaped))
    assert header_bytes == _records.ORDER_OUTCOME_UNKNOWN_TEXT
    with open(f"{ROOT}/src/handlers/order_insert.cpp", encoding="utf-8") as f:
        source = re.search(r'kOrderOutcomeUnknownText\[\] = (.*?);', f.read()).group(1)
    literal = source.strip('"') if source.startswith('"') else None
    if literal is not None:
        assert literal.encode("gb2312") == header_bytes
    else:
        assert source == "ORVA_ORDER_OUTCOME_UNKNOWN_TEXT"
