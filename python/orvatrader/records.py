"""The decoded records: what a notice's result block holds, as Python values with texts as str."""
import ctypes
from dataclasses import dataclass, field
from typing import Optional

from . import _records as r

ENCODING = "gbk"   # a superset of GB2312, so that a server's rarer characters decode as well


def text(raw):
    """A GB2312 field (bytes up to its first zero) as str."""
    return raw.split(b"\0", 1)[0].decode(ENCODING, errors="replace")


def _char(c):
    return c.decode("latin-1") if c not in (b"", b"\0") else None


SIDES = {"0": "buy", "1": "sell"}
OPEN_CLOSE = {"0": "open", "1": "close", "3": "close_today"}
ORDER_STATES = {"3": "reported", "1": "partly_filled", "0": "filled", "5": "cancelled", "a": "other"}
POSITION_SIDES = {"2": "buy", "3": "sell"}


@dataclass(frozen=True)
class Contract:
    code: str
    exchange: str
    name: str
    lot_size: int
    tick_size: float
    tradable: bool

    @classmethod
    def from_block(cls, address):
        c = r.OrvaContractRecord.from_address(address)
        return cls(text(c.contractCode), text(c.exchangeCode), text(c.contractName), c.lotSize,
                   c.tickSize, c.tradable != 0)


@dataclass(frozen=True)
class Order:
    number: str
    contract: str
    side: Optional[str]           # "buy", "sell", or None when the server gave none
    open_close: Optional[str]     # "open", "close", "close_today", or None
    state: str                    # "reported", "partly_filled", "filled", "cancelled", "other"
    status_text: str              # the library's status text, e.g. "已成"
    price: float
    quantity: int
    filled: int
    remaining: int
    time: str
    wdt: str
    raw: bytes = field(repr=False, compare=False)   # the 200-byte record, for a cancellation

    @classmethod
    def from_block(cls, address):
        raw = ctypes.string_at(address, ctypes.sizeof(r.OrvaOrderRecord))
        o = r.OrvaOrderRecord.from_buffer_copy(raw)
        state = _char(o.state)
        return cls(text(o.orderNumber), text(o.contractCode), SIDES.get(_char(o.direction)),
                   OPEN_CLOSE.get(_char(o.openClose)), ORDER_STATES.get(state, state or ""),
                   text(o.statusText), o.price, o.quantity, o.filled, o.remaining,
                   text(o.timeOfDay), text(o.wdt), raw)


@dataclass(frozen=True)
class Trade:
    contract: str
    order_number: str
    trade_number: str
    side: Optional[str]
    open_close: Optional[str]
    price: float
    quantity: int
    time: str

    @classmethod
    def from_block(cls, address):
        t = r.OrvaTradeRecord.from_address(address)
        return cls(text(t.contractCode), text(t.orderNumber), text(t.tradeNumber),
                   SIDES.get(_char(t.direction)), OPEN_CLOSE.get(_char(t.openClose)), t.price,
                   t.quantity, text(t.timeOfDay))


@dataclass(frozen=True)
class Position:
    contract: str
    side: Optional[str]           # "buy" or "sell"
    quantity: int
    average_price: float

    @classmethod
    def from_block(cls, address):
        p = r.OrvaPositionRecord.from_address(address)
        return cls(text(p.contractCode), POSITION_SIDES.get(_char(p.side)), p.quantity, p.averagePrice)


@dataclass(frozen=True)
class Account:
    statement_path: str           # as the library gives it, relative to the host's bin folder
    available_funds: float
    statement: Optional[str] = field(default=None, repr=False)   # the statement file's text

    @classmethod
    def from_block(cls, address):
        read = r.read_account_record(address)
        if read is None:
            return None
        path, funds, _ = read
        return cls(text(path), funds)


@dataclass(frozen=True)
class LoginFlags:
    password_change: bool         # the server asks for a new password

    @classmethod
    def from_block(cls, address):
        return cls(r.OrvaLoginFlags.from_address(address).passwordChange == b"1")


@dataclass(frozen=True)
class CancelFailure:
    order_number: str
    message: str

    @classmethod
    def from_block(cls, address):
        f = r.OrvaCancelFailureRecord.from_address(address)
        return cls(text(bytes(f.orderNumber)), text(f.message))


@dataclass(frozen=True)
class Notice:
    """One notice as it arrived. `record` is the decoded record (Contract, Order, Trade, Position,
    Account, LoginFlags, CancelFailure), the failure text (str), a number (the market event, the
    password kind, the server of a log-in attempt), or None: the end of a list, or a failure
    without a text."""
    code: int
    kind: str
    record: object = None

    @property
    def ends_list(self):
        return self.kind in LIST_KINDS and self.record is None


# Code: (kind, decoder of the block). A decoder of None keeps lParam as a number.
KINDS = {
    r.NOTICE_CONTRACT: ("contract", Contract.from_block),
    r.NOTICE_LOGIN: ("login", LoginFlags.from_block),
    r.NOTICE_ACCOUNT: ("account", Account.from_block),
    r.NOTICE_POSITION: ("position", Position.from_block),
    r.NOTICE_TRADE: ("trade", Trade.from_block),
    r.NOTICE_ORDER: ("order", Order.from_block),
    r.NOTICE_PASSWORD_CHANGED: ("password_changed", None),
    r.NOTICE_SINGLE_POSITION: ("single_position", Position.from_block),
    r.NOTICE_ORDER_CHANGED: ("order_changed", Order.from_block),
    r.NOTICE_NEW_FILL: ("new_fill", Trade.from_block),
    r.NOTICE_MARKET: ("market", None),
    r.NOTICE_BANK_LIMIT: ("bank_limit", lambda a: ctypes.c_int32.from_address(a).value),
    r.NOTICE_CANCEL_FAILED: ("cancel_failed", CancelFailure.from_block),
    r.NOTICE_BROKER_NOTICE: ("broker_notice", None),
}
LIST_KINDS = {"contract", "position", "trade", "order", "single_position"}
# The codes whose lParam is a number, never a block.
NUMBER_CODES = {r.NOTICE_PASSWORD_CHANGED, r.NOTICE_MARKET, r.NOTICE_BROKER_NOTICE}


def decode(code, lparam):
    """The Notice of a code and lParam. Reads the block only; giving it back is the caller's."""
    if r.is_login_attempt(code):
        return Notice(code, "login_attempt", r.server_of(code))
    kind, decoder = KINDS.get(code, (None, None))
    if kind is None:
        if r.is_failure(code):
            return Notice(code, "failure", text(ctypes.string_at(lparam, r.RESULT_BLOCK_SIZE)) if lparam else None)
        return Notice(code, "unknown", lparam)
    if code in NUMBER_CODES:
        return Notice(code, kind, lparam)
    if not lparam:
        return Notice(code, kind, None)
    return Notice(code, kind, decoder(lparam))
