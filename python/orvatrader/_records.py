"""The record layouts of the result blocks and the notice codes, as the public C header gives them.

Every struct below repeats a struct of include/orvatrader.h field by field, padding included, so that
ctypes lays it out at the offsets the header checks; the package's tests read the header and compare
each offset, size and constant, so a change to the header that is not made here fails them.
"""
import ctypes

RESULT_BLOCK_SIZE = 576

# Notice codes (wParam).
NOTICE_LOGIN_ATTEMPT = 0x03
NOTICE_CONTRACT = 0x08
NOTICE_LOGIN = 0x09
NOTICE_ACCOUNT = 0x0A
NOTICE_POSITION = 0x0B
NOTICE_TRADE = 0x0C
NOTICE_ORDER = 0x0D
NOTICE_PASSWORD_CHANGED = 0x0E
NOTICE_SINGLE_POSITION = 0x10
NOTICE_ORDER_CHANGED = 0x15
NOTICE_NEW_FILL = 0x16
NOTICE_MARKET = 0x1E
NOTICE_BANK_LIMIT = 0x24

MARKET_OPENED = 1
MARKET_CLOSED = 2

NOTICE_FAILURE_BASE = 0x40000
NOTICE_SETTLEMENT_FAILED = 0x40004
NOTICE_CONFIRM_FAILED = 0x40005
NOTICE_CANCEL_FAILED = 0x40007
NOTICE_CONTRACT_FAILED = 0x40008
NOTICE_ACCOUNT_FAILED = 0x4000A
NOTICE_POSITION_FAILED = 0x4000B
NOTICE_TRADE_FAILED = 0x4000C
NOTICE_ORDER_FAILED = 0x4000D
NOTICE_PASSWORD_FAILED = 0x4000E
NOTICE_MAX_VOLUME_FAILED = 0x4000F
NOTICE_SINGLE_POSITION_FAILED = 0x40010
NOTICE_BANK_FAILED = 0x40017
NOTICE_BANK_BALANCE_FAILED = 0x40018
NOTICE_BANK_TRANSFER_FAILED = 0x40019
NOTICE_BANK_TO_FUTURE_FAILED = 0x4001A
NOTICE_FUTURE_TO_BANK_FAILED = 0x4001B
NOTICE_BROKER_NOTICE = 0x4001C
NOTICE_QUOTE_FAILED = 0x4001F
NOTICE_CFMMC_FAILED = 0x40023

# TradeInitialize's results.
LOGIN_DONE = 0
LOGIN_REFUSED = 0x7FFFFFFC
LOGIN_NOT_ATTEMPTED = 0x7FFFFFFD
LOGIN_NO_RESOURCES = 0x7FFFFFFE

INTERFACE_VERSION = 25

# Buffer sizes of the exports.
TRADE_SYSTEM_NAME_BYTES = 9
SHORT_NAME_BYTES = 5
TRADE_DATE_BYTES = 9
INVESTOR_NAME_BYTES = 32
USER_ID_BYTES = 16
PASSWORD_BYTES = 41
EXCHANGE_CODE_BYTES = 8
ORDER_NUMBER_BYTES = 128
ORDER_MESSAGE_BYTES = 256

# Argument values.
ORDER_SELL = 0
ORDER_BUY = 1
ORDER_OPEN = 0
ORDER_CLOSE = 1
ORDER_CLOSE_TODAY = 2
POSITION_BUY = ord("2")
POSITION_SELL = ord("3")
WAIT = 1
DO_NOT_WAIT = 0

# What OrderInsert leaves in its message buffer (result -1) when the order may or may not stand.
ORDER_OUTCOME_UNKNOWN_TEXT = "委托结果未知，请先查询委托再决定是否重新下单。".encode("gb2312")


def is_login_attempt(code):
    return code & 0xFFFF == NOTICE_LOGIN_ATTEMPT


def server_of(code):
    return code >> 16


def is_failure(code):
    return code & NOTICE_FAILURE_BASE != 0 and not is_login_attempt(code)


u8 = ctypes.c_uint8
char = ctypes.c_char


class OrvaLoginFlags(ctypes.Structure):
    _fields_ = [
        ("first", char),
        ("second", char),
        ("passwordChange", char),
        ("zero3", u8 * 29),
    ]


class OrvaContractRecord(ctypes.Structure):
    _fields_ = [
        ("contractCode", char * 8),
        ("exchangeCode", char * 8),
        ("contractName", char * 16),
        ("lotSize", ctypes.c_int32),
        ("zero36", u8 * 4),
        ("tickSize", ctypes.c_double),
        ("tradable", ctypes.c_int32),
        ("zero52", u8 * 4),
    ]


class OrvaOrderRecord(ctypes.Structure):
    _fields_ = [
        ("zero0", u8 * 8),
        ("contractCode", char * 8),
        ("zero16", u8 * 8),
        ("statusText", char * 64),
        ("orderNumber", char * 13),
        ("direction", char),
        ("openClose", char),
        ("marker103", char),
        ("zero104", u8 * 21),
        ("stateMark", char),
        ("state", char),
        ("zero127", u8),
        ("price", ctypes.c_double),
        ("quantity", ctypes.c_int32),
        ("filled", ctypes.c_int32),
        ("remaining", ctypes.c_int32),
        ("zero148", u8 * 8),
        ("timeOfDay", char * 9),
        ("wdt", char * 9),
        ("zero174", u8 * 26),
    ]


class OrvaCancelFailureRecord(ctypes.Structure):
    _fields_ = [
        ("orderNumber", u8 * 13),
        ("message", char * 256),
    ]


class OrvaPositionRecord(ctypes.Structure):
    _fields_ = [
        ("contractCode", char * 8),
        ("side", char),
        ("category", char),
        ("zero10", u8 * 2),
        ("quantity", ctypes.c_int32),
        ("averagePrice", ctypes.c_double),
        ("averagePriceAgain", ctypes.c_double),
        ("zero32", u8 * 8),
    ]


class OrvaTradeRecord(ctypes.Structure):
    _fields_ = [
        ("contractCode", char * 8),
        ("orderNumber", char * 13),
        ("tradeNumber", char * 21),
        ("direction", char),
        ("zero43", u8 * 21),
        ("openClose", char),
        ("category", char),
        ("zero66", u8 * 6),
        ("price", ctypes.c_double),
        ("quantity", ctypes.c_int32),
        ("timeOfDay", char * 9),
        ("zero93", u8 * 3),
    ]


class OrvaNotice(ctypes.Structure):
    _fields_ = [
        ("message", ctypes.c_uint32),
        ("wParam", ctypes.c_size_t),
        ("lParam", ctypes.c_size_t),
    ]


RECORD_STRUCTS = (
    OrvaLoginFlags,
    OrvaContractRecord,
    OrvaOrderRecord,
    OrvaCancelFailureRecord,
    OrvaPositionRecord,
    OrvaTradeRecord,
)


def read_account_record(block, block_size=RESULT_BLOCK_SIZE):
    """The account record: a zero-terminated path, then two unaligned little-endian doubles.

    Returns (path bytes, funds, funds again), or None when they do not fit in the block, as the
    header's OrvaReadAccountRecord does.
    """
    raw = ctypes.string_at(block, block_size)
    end = raw.find(b"\0", 0, block_size - 17 + 1)
    if end < 0:
        return None
    funds = ctypes.c_double.from_buffer_copy(raw, end + 1).value
    again = ctypes.c_double.from_buffer_copy(raw, end + 9).value
    return raw[:end], funds, again
