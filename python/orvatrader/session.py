"""A session with the trade server through libOrvaTrader.so.

The library answers every request with notices on a queue. A Session drains that queue on a thread
of its own from log-in to log-out: it copies each record out, gives the block back at once, hands
the notices that answer the pending request to the method that made it, and passes the others
(fills, order states, the market's opening and closing) to a callback or to events().
"""
import ctypes
import os
import queue
import tempfile
import threading
import time

from . import _records as r
from ._library import default_library
from .errors import (CancelRefused, LoginError, NotLoggedIn, OrderOutcomeUnknown, OrderRefused,
                     OrvaError, ReplyTimeout, RequestFailed)
from .records import ENCODING, NUMBER_CODES, Account, Order, decode, text

HOST_MESSAGE = 0x8000 + 7          # WM_APP + 7: any non-zero message number serves
PROFILE_PATH = "..\\CFG\\user.ini"  # Windows text, relative to the host's bin folder
POLL_MS = 100                      # how often the drain looks whether it is to stop
REPLY_TIMEOUT = 60.0
PLACED_RECORD_WAIT = 2.0           # the record of a new order follows OrderInsert at once

LOGIN_MEANINGS = {
    r.LOGIN_REFUSED: "refused by the server, a wrong password, or every server of the group failed",
    r.LOGIN_NOT_ATTEMPTED: "not attempted: an empty user id or password, or the server has no address",
    r.LOGIN_NO_RESOURCES: "could not be completed: no memory for the result blocks, or no thread",
}

ORDER_MODES = {"open": r.ORDER_OPEN, "close": r.ORDER_CLOSE, "close_today": r.ORDER_CLOSE_TODAY}
POSITION_SIDES = {"buy": r.POSITION_BUY, "sell": r.POSITION_SELL}


def encode(value, limit, what):
    """A str argument as GB2312 bytes of at most `limit` bytes."""
    try:
        data = value.encode("gb2312")
    except UnicodeEncodeError:
        raise ValueError(f"{what} {value!r} has characters that GB2312 cannot write") from None
    if b"\0" in data or len(data) > limit:
        raise ValueError(f"{what} {value!r} must be 1 to {limit} bytes without a zero")
    return data


def write_host_folder(host_dir, servers, http_log=False):
    """Lays out a host folder: CFG/Consign.ini with the servers given (each a URL, or a tuple
    (name, group, URL)), CFG/user.ini, bin/ and, with http_log, bin/Log/ (where the library keeps
    the log-in replies). Without servers an existing Consign.ini is kept."""
    cfg = os.path.join(host_dir, "CFG")
    os.makedirs(cfg, exist_ok=True)
    os.makedirs(os.path.join(host_dir, "bin"), exist_ok=True)
    if http_log:
        os.makedirs(os.path.join(host_dir, "bin", "Log"), exist_ok=True)
    if servers:
        lines = ["[veld]"]
        for n, server in enumerate(servers, 1):
            name, group, url = server if isinstance(server, tuple) else (f"server{n}", 1, server)
            lines += [f"s{n}={name}", f"s{n}t={group}", f"s{n}a={url}"]
        with open(os.path.join(cfg, "Consign.ini"), "wb") as ini:
            ini.write(("\r\n".join(lines) + "\r\n").encode(ENCODING))
    open(os.path.join(cfg, "user.ini"), "ab").close()


class _StderrCatcher:
    """Takes file descriptor 2 for a while: natively, the library writes its message boxes there
    as "[caption] text" lines. Everything else is passed on when the catch ends."""

    def __enter__(self):
        self._file = tempfile.TemporaryFile()
        self._saved = os.dup(2)
        os.dup2(self._file.fileno(), 2)
        return self

    def __exit__(self, *exc):
        ctypes.CDLL(None).fflush(None)
        os.dup2(self._saved, 2)
        os.close(self._saved)
        self._file.seek(0)
        self.caption = self.message = None
        rest = []
        for line in self._file.read().decode("utf-8", errors="replace").splitlines():
            if line.startswith("[") and "] " in line:
                self.caption, self.message = line[1:].split("] ", 1)
            elif line:
                rest.append(line)
        self._file.close()
        if rest:
            os.write(2, ("\n".join(rest) + "\n").encode())
        return False


class _Pending:
    """The request that waits for its notices: the codes that answer it, and when they end it."""

    def __init__(self, accepts, ends):
        self.accepts, self.ends = accepts, ends
        self.notices = []
        self.done = threading.Event()


class Session:
    """One log-in. Used as a context manager it logs in on entry and out on exit:

        with Session("/tmp/host", "10086", "123456", servers=["http://127.0.0.1:8080/trade"]) as s:
            print(s.contracts())

    The library works in the host's bin folder (it reads ../CFG/Consign.ini from there and writes
    its files there), so the process's current folder is that folder while the session lasts and
    is restored at log-out. One Session at a time per process: the library keeps one session.

    on_event, when given, is called with every unasked Notice on the session's own drain thread
    (keep it short); otherwise they queue up for events().
    """

    def __init__(self, host_dir, user, password, servers=None, server_index=0, *, library=None,
                 on_event=None, http_log=False, reply_timeout=REPLY_TIMEOUT):
        self.host_dir = os.path.abspath(host_dir)
        self.user, self.password = user, password
        self.servers, self.server_index = servers, server_index
        self.library = library
        self.on_event = on_event
        self.http_log = http_log
        self.reply_timeout = reply_timeout
        self.login_attempts = []       # the 0-based servers tried, in order
        self.password_change_asked = False
        self._events = queue.Queue()
        self._pending = None
        self._state = threading.Lock()     # the pending request, and whether blocks may be given back
        self._calls = threading.RLock()    # the exports are called one at a time
        self._queue = 0
        self._drain = None
        self._live = False
        self._saved_folder = None

    # ---------------------------------------------------------------------------------------
    # Log-in and log-out

    def __enter__(self):
        self.login()
        return self

    def __exit__(self, *exc):
        self.logout()
        return False

    @property
    def logged_in(self):
        return self._live

    def login(self):
        """Logs in; raises LoginError with the library's result and reason when it does not."""
        if self.library is None:
            self.library = default_library()
        lib = self.library
        if not lib.in_use.acquire(blocking=False):
            raise OrvaError("the library already serves a session in this process")
        try:
            user = encode(self.user, r.USER_ID_BYTES - 1, "the user id")
            password = encode(self.password, r.PASSWORD_BYTES - 1, "the password")
            write_host_folder(self.host_dir, self.servers, self.http_log)
            self._saved_folder = os.getcwd()
            os.chdir(os.path.join(self.host_dir, "bin"))
            self._queue = lib.OrvaCreateNoticeQueue()
            if not self._queue:
                raise OrvaError("the library could not make a notice queue")
            self._stop = threading.Event()
            self._live = True
            login = self._pending = _Pending({r.NOTICE_LOGIN}, lambda n: True)
            self._drain = threading.Thread(target=self._drain_notices, name="orvatrader-notices",
                                           daemon=True)
            self._drain.start()
            with _StderrCatcher() as box:
                status = lib.TradeInitialize(self._queue, HOST_MESSAGE, self.server_index, user,
                                             password, 0, PROFILE_PATH.encode())
            if status != r.LOGIN_DONE:
                self._live = False
                raise LoginError(status, LOGIN_MEANINGS.get(status, "an unknown result"),
                                 box.message, box.caption)
            flags = self._wait(login)
            self.password_change_asked = bool(flags and flags[-1].record and flags[-1].record.password_change)
        except BaseException:
            self._shut_down(finalize=self._live)
            raise
        return self

    def logout(self):
        """Logs out (TradeFinalize). Does nothing when not logged in."""
        if self.library is None or self._drain is None:
            return
        self._shut_down(finalize=True)

    def _shut_down(self, finalize):
        lib = self.library
        with self._calls:
            with self._state:
                # No block may be given back once the pool is gone: the drain drops the rest.
                self._live = False
                if finalize:
                    lib.TradeFinalize()
            if self._drain is not None:
                self._stop.set()
                self._drain.join()
                self._drain = None
            if self._queue:
                lib.OrvaDestroyNoticeQueue(self._queue)
                self._queue = 0
            if self._saved_folder is not None:
                os.chdir(self._saved_folder)
                self._saved_folder = None
            if self._pending is not None:
                self._pending.done.set()
            lib.in_use.release()

    # ---------------------------------------------------------------------------------------
    # The drain

    def _drain_notices(self):
        lib = self.library
        raw = r.OrvaNotice()
        while not self._stop.is_set():
            if not lib.OrvaNextNotice(self._queue, POLL_MS, ctypes.byref(raw)):
                continue
            code, lparam = raw.wParam, raw.lParam
            with self._state:
                if not self._live:
                    continue   # the session ended: its blocks died with it
                notice = decode(code, lparam)
                if lparam and code not in NUMBER_CODES:
                    lib.TraderDllFree(lparam)
                pending = self._pending
                if pending is not None and code in pending.accepts:
                    pending.notices.append(notice)
                    if pending.ends(notice):
                        self._pending = None
                        pending.done.set()
                    continue
            if notice.kind == "login_attempt":
                self.login_attempts.append(notice.record)
            elif self.on_event is not None:
                try:
                    self.on_event(notice)
                except Exception:   # a callback's fault must not stop the drain
                    import traceback
                    traceback.print_exc()
            else:
                self._events.put(notice)

    def events(self, timeout=None):
        """The unasked notices (kinds "new_fill", "order_changed", "market", ...) as they arrive.
        Ends when none arrives within `timeout` seconds (None: waits as long as the session
        lasts), or at log-out."""
        while True:
            try:
                yield self._events.get(timeout=timeout if timeout is not None else POLL_MS / 1000)
            except queue.Empty:
                if timeout is not None or not self._live:
                    return

    def wait_for(self, predicate, timeout):
        """The first unasked notice for which predicate(notice) holds, within `timeout` seconds;
        the notices before it are passed over. Raises ReplyTimeout when none comes."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ReplyTimeout(f"no such notice within {timeout} s")
            try:
                notice = self._events.get(timeout=left)
            except queue.Empty:
                continue
            if predicate(notice):
                return notice

    # ---------------------------------------------------------------------------------------
    # Requests

    def _need_session(self):
        if not self._live:
            raise NotLoggedIn("not logged in")

    def _request(self, call, accepts, ends):
        """Calls one export and waits for the notices that answer it, the last one included."""
        with self._calls:
            self._need_session()
            pending = _Pending(accepts, ends)
            with self._state:
                self._pending = pending
            result = call()
            return result, self._wait(pending)

    def _wait(self, pending):
        if not pending.done.wait(self.reply_timeout):
            with self._state:
                if self._pending is pending:
                    self._pending = None
            raise ReplyTimeout(f"no answer within {self.reply_timeout} s")
        if not self._live and not pending.notices:
            raise NotLoggedIn("the session ended")
        return pending.notices

    def _list(self, call, code, failure):
        _, notices = self._request(call, {code, failure}, lambda n: n.code == failure or n.record is None)
        last = notices[-1]
        if last.code == failure:
            raise RequestFailed(failure, last.record)
        return [n.record for n in notices[:-1]]

    def contracts(self):
        """The contract list (QueryContract), which also fills the exchange table."""
        return self._list(self.library.QueryContract, r.NOTICE_CONTRACT, r.NOTICE_CONTRACT_FAILED)

    def orders(self):
        """The day's orders (QueryOrder)."""
        return self._list(lambda: self.library.QueryOrder(r.WAIT), r.NOTICE_ORDER, r.NOTICE_ORDER_FAILED)

    def trades(self):
        """The day's fills (QueryTrade)."""
        return self._list(lambda: self.library.QueryTrade(0, 0, r.WAIT), r.NOTICE_TRADE,
                          r.NOTICE_TRADE_FAILED)

    def positions(self):
        """The positions held, one per side of a contract (QueryInvestorPosition)."""
        return self._list(lambda: self.library.QueryInvestorPosition(r.WAIT), r.NOTICE_POSITION,
                          r.NOTICE_POSITION_FAILED)

    def position(self, contract, side):
        """The position of one contract on one side, "buy" or "sell" (QuerySinglePosition): a
        list of at most one Position."""
        code = encode(contract, 63, "the contract code")
        direction = POSITION_SIDES[side]
        return self._list(lambda: self.library.QuerySinglePosition(code, direction, 0, r.WAIT),
                          r.NOTICE_SINGLE_POSITION, r.NOTICE_SINGLE_POSITION_FAILED)

    def account(self):
        """The available funds and the statement (QueryTradingAccount)."""
        _, notices = self._request(lambda: self.library.QueryTradingAccount(b"", r.WAIT),
                                   {r.NOTICE_ACCOUNT, r.NOTICE_ACCOUNT_FAILED}, lambda n: True)
        last = notices[-1]
        if last.code == r.NOTICE_ACCOUNT_FAILED:
            raise RequestFailed(last.code, last.record)
        if last.record is None:
            raise OrvaError("the account notice came without its record (the library had no block)")
        statement = None
        path = os.path.join(self.host_dir, "bin", last.record.statement_path.replace("\\", os.sep))
        try:
            with open(path, "rb") as f:
                statement = f.read().decode(ENCODING, errors="replace").replace("\r\n", "\n")
        except OSError:
            pass
        return Account(last.record.statement_path, last.record.available_funds, statement)

    def change_password(self, old, new):
        """Changes the trading password (ChangePassword); raises RequestFailed when refused."""
        old_bytes = encode(old, r.PASSWORD_BYTES - 1, "the old password")
        new_bytes = encode(new, r.PASSWORD_BYTES - 1, "the new password")
        _, notices = self._request(lambda: self.library.ChangePassword(0, old_bytes, new_bytes),
                                   {r.NOTICE_PASSWORD_CHANGED, r.NOTICE_PASSWORD_FAILED}, lambda n: True)
        last = notices[-1]
        if last.code == r.NOTICE_PASSWORD_FAILED:
            raise RequestFailed(last.code, last.record)
        self.password = new

    def place_order(self, contract, exchange, price, quantity, side, mode="open"):
        """Places a limit order (OrderInsert) and returns its number.

        side is "buy" or "sell", mode "open", "close" or "close_today". Raises OrderRefused with
        the reason when the server refuses, and OrderOutcomeUnknown when the order may stand
        without a known number. The order's record follows as an "order_changed" event."""
        if side not in ("buy", "sell"):
            raise ValueError(f"side must be 'buy' or 'sell', not {side!r}")
        if mode not in ORDER_MODES:
            raise ValueError(f"mode must be one of {', '.join(ORDER_MODES)}, not {mode!r}")
        if not isinstance(quantity, int) or not 0 < quantity < 2**32:
            raise ValueError(f"the quantity must be a whole number above 0, not {quantity!r}")
        code = encode(contract, 63, "the contract code")
        exchange_code = encode(exchange, 63, "the exchange code")
        number = ctypes.create_string_buffer(r.ORDER_NUMBER_BYTES)
        message = ctypes.create_string_buffer(r.ORDER_MESSAGE_BYTES)
        placed = {}
        pending = _Pending({r.NOTICE_ORDER_CHANGED},
                           lambda n: n.record is not None and n.record.number == placed.get("number"))
        with self._calls:
            self._need_session()
            with self._state:
                self._pending = pending
            result = self.library.OrderInsert(code, exchange_code, float(price), quantity,
                                              r.ORDER_BUY if side == "buy" else r.ORDER_SELL,
                                              ORDER_MODES[mode], 0, number, message)
            # The handler posts the new order's record just after OrderInsert returns. It is
            # awaited here, so that it reaches the events before anything the caller does next
            # (a cancellation must not take it for its own answer).
            with self._state:
                if result == 0 and number.value not in (b"", b"0"):
                    placed["number"] = number.value.decode(ENCODING)
                    if any(pending.ends(n) for n in pending.notices):
                        pending.done.set()
                else:
                    pending.done.set()
                if pending.done.is_set() and self._pending is pending:
                    self._pending = None
            if not pending.done.wait(PLACED_RECORD_WAIT):
                with self._state:
                    if self._pending is pending:
                        self._pending = None
            for notice in pending.notices:
                self._unasked(notice)
        if result == 0:
            if number.value in (b"", b"0"):
                raise OrderOutcomeUnknown("the order was accepted but does not show in the order "
                                          "list; list the orders before placing it again", True)
            return number.value.decode(ENCODING)
        if message.value == r.ORDER_OUTCOME_UNKNOWN_TEXT:
            raise OrderOutcomeUnknown(text(message.value), False)
        raise OrderRefused(result, text(message.value))

    def cancel(self, order):
        """Cancels an order (OrderAction): an Order of a list or event, or an order number, which
        is then looked up in the order list. Returns the cancelled Order; raises CancelRefused."""
        if not isinstance(order, Order):
            number = str(order)
            found = [o for o in self.orders() if o.number == number]
            if not found:
                raise OrvaError(f"order {number} is not in the order list")
            order = found[-1]
        record = ctypes.create_string_buffer(order.raw, len(order.raw))
        number = order.number
        _, notices = self._request(
            lambda: self.library.OrderAction(record, 0),
            {r.NOTICE_ORDER_CHANGED, r.NOTICE_CANCEL_FAILED},
            lambda n: n.code == r.NOTICE_CANCEL_FAILED or n.record is None or n.record.number == number)
        # Another order's new state may have come in meanwhile: it is an event like any other.
        answer = notices[-1]
        for other in notices[:-1]:
            self._unasked(other)
        if answer.code == r.NOTICE_CANCEL_FAILED:
            raise CancelRefused(number, answer.record.message if answer.record else None)
        return answer.record

    def _unasked(self, notice):
        if self.on_event is not None:
            self.on_event(notice)
        else:
            self._events.put(notice)

    # ---------------------------------------------------------------------------------------
    # What the session knows

    def trade_date(self):
        """The trade date, "YYYYMMDD" (GetTradeDate)."""
        buffer = ctypes.create_string_buffer(r.TRADE_DATE_BYTES)
        with self._calls:
            self._need_session()
            self.library.GetTradeDate(buffer)
        return text(buffer.value)

    def investor(self):
        """The investor's name and user id (GetInvestor)."""
        name = ctypes.create_string_buffer(r.INVESTOR_NAME_BYTES)
        user = ctypes.create_string_buffer(r.USER_ID_BYTES)
        with self._calls:
            self._need_session()
            self.library.GetInvestor(name, user, None)
        return text(name.raw), text(user.raw)

    def exchanges(self):
        """The exchange codes that the last contract list gave (GetExchangeID)."""
        codes = []
        buffer = ctypes.create_string_buffer(r.EXCHANGE_CODE_BYTES + 1)
        with self._calls:
            for index in range(8):
                self.library.GetExchangeID(index, buffer)
                if not buffer.value:
                    break
                codes.append(text(buffer.value))
        return codes

    def servers_configured(self):
        """The server names of the host's Consign.ini (GetServerCount, GetTradeServerName)."""
        with self._calls:
            count = self.library.GetServerCount()
            names = []
            for index in range(count):
                buffer = ctypes.create_string_buffer(256)
                self.library.GetTradeServerName(index, buffer, len(buffer))
                names.append(text(buffer.value))
        return names

