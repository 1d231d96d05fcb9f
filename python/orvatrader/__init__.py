"""Orva Trader from Python: a session with the trade server through the native libOrvaTrader.so.

    import orvatrader
    with orvatrader.Session("/tmp/host", "10086", "123456",
                            servers=["http://127.0.0.1:8080/trade"]) as session:
        for contract in session.contracts():
            print(contract.code, contract.name)
"""
from ._library import Library, default_library
from .errors import (CancelRefused, LibraryNotFound, LoginError, NotLoggedIn, OrderOutcomeUnknown,
                     OrderRefused, OrvaError, ReplyTimeout, RequestFailed)
from .records import Account, Contract, Notice, Order, Position, Trade
from .session import Session, write_host_folder

__version__ = "0.1.0"

__all__ = [
    "Account", "CancelRefused", "Contract", "LibraryNotFound", "Library", "LoginError", "NotLoggedIn",
    "Notice", "Order", "OrderOutcomeUnknown", "OrderRefused", "OrvaError", "Position",
    "ReplyTimeout", "RequestFailed", "Session", "Trade", "default_library", "write_host_folder",
]
