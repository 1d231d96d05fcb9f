"""The errors of the package. Every one derives from OrvaError."""


class OrvaError(Exception):
    """Anything this package reports."""


class LibraryNotFound(OrvaError):
    """libOrvaTrader.so could not be loaded."""


class LoginError(OrvaError):
    """TradeInitialize did not log in. `status` is its result, `message` the library's reason (the
    text of its message box), or None when it gave none."""

    def __init__(self, status, meaning, message=None, caption=None):
        self.status = status
        self.meaning = meaning
        self.message = message
        self.caption = caption
        text = f"TradeInitialize: 0x{status:08X} ({meaning})"
        if message:
            text += f": {message}"
        super().__init__(text)


class NotLoggedIn(OrvaError):
    """A request was made without a session."""


class RequestFailed(OrvaError):
    """A request failed: the library posted its failure notice. `code` is the notice code and
    `message` its text (the server's message or the library's own), or None without a text."""

    def __init__(self, code, message):
        self.code = code
        self.message = message
        super().__init__(f"0x{code:05X}: {message if message is not None else '(no text)'}")


class OrderRefused(OrvaError):
    """The server (or the library, before sending) refused the order. `result` is OrderInsert's
    non-zero result and `message` the reason."""

    def __init__(self, result, message):
        self.result = result
        self.message = message
        super().__init__(f"order refused ({result}): {message}")


class OrderOutcomeUnknown(OrvaError):
    """The order may or may not stand: list the orders before placing it again.

    `accepted` is True when the server accepted the submission but the new order could not be
    found in the order list (so it stands, without a known number), False when the exchange with
    the server broke off after the submission may have reached it."""

    def __init__(self, message, accepted):
        self.message = message
        self.accepted = accepted
        super().__init__(message)


class CancelRefused(OrvaError):
    """The server refused a cancellation. `order_number` is the order's number."""

    def __init__(self, order_number, message):
        self.order_number = order_number
        self.message = message
        super().__init__(f"cancel of {order_number} refused: {message}")


class ReplyTimeout(OrvaError):
    """The last notice of a request did not arrive in time."""
