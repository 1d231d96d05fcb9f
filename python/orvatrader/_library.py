"""Loading libOrvaTrader.so and declaring the exports that this package calls."""
import ctypes
import os
import threading

from .errors import LibraryNotFound

ENVIRONMENT_VARIABLE = "ORVA_TRADER_LIBRARY"
DEFAULT_RELATIVE_PATH = os.path.join("build", "release", "libOrvaTrader.so")

c_int, c_uint32, c_uintptr, c_char_p, c_void_p, c_double = (
    ctypes.c_int, ctypes.c_uint32, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_double)

# Name, result, parameters: the rows of the header's export table that this package uses, and the
# native notice queue. The tests compare each row with the header.
PROTOTYPES = (
    ("GetTraderDllVersion", c_int, ()),
    ("GetNameOfTradeSystem", c_int, (c_char_p,)),
    ("GetServerCount", c_int, ()),
    ("GetTradeServerName", c_int, (c_int, c_char_p, c_int)),
    ("TradeInitialize", c_int, (c_uintptr, c_uint32, c_int, c_char_p, c_char_p, c_int, c_char_p)),
    ("TradeFinalize", c_int, ()),
    ("TraderDllFree", None, (c_void_p,)),
    ("GetTradeDate", c_int, (c_char_p,)),
    ("QueryContract", c_int, ()),
    ("OrderInsert", c_int, (c_char_p, c_char_p, c_double, c_uint32, c_uint32, c_uint32, c_int,
                            c_char_p, c_char_p)),
    ("OrderAction", c_int, (c_void_p, c_int)),
    ("QueryTradingAccount", c_int, (c_char_p, c_int)),
    ("QueryInvestorPosition", c_int, (c_int,)),
    ("QueryTrade", c_int, (c_int, c_int, c_int)),
    ("QueryOrder", c_int, (c_int,)),
    ("ChangePassword", c_int, (c_int, c_char_p, c_char_p)),
    ("GetInvestor", c_int, (c_char_p, c_char_p, c_char_p)),
    ("QuerySinglePosition", c_int, (c_char_p, c_int, c_int, c_int)),
    ("GetExchangeID", None, (c_uint32, c_char_p)),
    ("OrvaCreateNoticeQueue", c_uintptr, ()),
    ("OrvaNextNotice", c_int, (c_uintptr, c_uint32, c_void_p)),
    ("OrvaDestroyNoticeQueue", None, (c_uintptr,)),
)


def candidate_paths(path=None):
    """Where the library is looked for, in order: the path given, the environment variable, the
    release build under the current folder, then the loader's own search by name."""
    if path:
        return [os.fspath(path)]
    found = []
    if os.environ.get(ENVIRONMENT_VARIABLE):
        found.append(os.environ[ENVIRONMENT_VARIABLE])
    found.append(os.path.abspath(DEFAULT_RELATIVE_PATH))
    found.append("libOrvaTrader.so")
    return found


class Library:
    """One loaded libOrvaTrader.so. The library keeps one session for the whole process, so a
    Library serves one Session at a time."""

    def __init__(self, path=None):
        errors = []
        self._dll = None
        for candidate in candidate_paths(path):
            if os.sep in candidate and not os.path.exists(candidate):
                errors.append(f"{candidate}: no such file")
                continue
            try:
                self._dll = ctypes.CDLL(candidate)
                self.path = candidate
                break
            except OSError as error:
                errors.append(str(error))
        if self._dll is None:
            raise LibraryNotFound("cannot load libOrvaTrader.so (set " + ENVIRONMENT_VARIABLE +
                                  " or pass its path): " + "; ".join(errors))
        for name, result, parameters in PROTOTYPES:
            function = getattr(self._dll, name)
            function.restype = result
            function.argtypes = parameters
            setattr(self, name, function)
        self.in_use = threading.Lock()

    def version(self):
        return self.GetTraderDllVersion()

    def system_name(self):
        buffer = ctypes.create_string_buffer(16)
        self.GetNameOfTradeSystem(buffer)
        return buffer.value.decode("gbk")


_default = None
_default_lock = threading.Lock()


def default_library():
    """The library found by candidate_paths(), loaded once per process."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Library()
        return _default
