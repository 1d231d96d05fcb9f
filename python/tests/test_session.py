"""A Session against veld-sim: log-in and log-out, each request, orders, and the unasked notices."""
import os
import threading

import pytest

import orvatrader
from orvatrader import _records

from conftest import PASSWORD, USER

# Notices arrive from the market watch, which asks the server for its time every two seconds.
WATCH_WAIT = 15


def test_a_session_logs_in_and_out_and_leaves_the_current_folder_as_it_was(sim, library, host):
    sim.control("reset")
    before = os.getcwd()
    with orvatrader.Session(host, USER, PASSWORD, servers=[sim.url], library=library) as s:
        assert s.logged_in and s.login_attempts == [0]
        assert s.trade_date() == "20130418"
        assert s.investor() == ("演示客户", USER)
        assert s.servers_configured() == ["server1"]
        with pytest.raises(orvatrader.OrvaError, match="already serves a session"):
            orvatrader.Session(host, USER, PASSWORD, library=library).login()
    assert not s.logged_in and os.getcwd() == before
    with pytest.raises(orvatrader.NotLoggedIn):
        s.contracts()
    # The library is free for the next session.
    with orvatrader.Session(host, USER, PASSWORD, library=library) as again:
        assert again.trade_date() == "20130418"


@pytest.mark.parametrize("password, servers, status, message", [
    ("wrong", "sim", _records.LOGIN_REFUSED, "密码不正确"),
    (PASSWORD, "no address", _records.LOGIN_NOT_ATTEMPTED, None),
    (PASSWORD, "closed port", _records.LOGIN_REFUSED, "服务器已经断开，请重新连接!"),
    (PASSWORD, "not a URL", _records.LOGIN_REFUSED, "127.0.0.1:1不是有效的服务器地址!"),
])
def test_a_refused_log_in_raises_with_the_librarys_result_and_reason(sim, library, host, password, servers,
                                                                      status, message):
    urls = {"sim": [sim.url], "no address": [("server1", 1, "")], "closed port": ["http://127.0.0.1:1/trade"],
            "not a URL": ["127.0.0.1:1"]}[servers]
    before = os.getcwd()
    with pytest.raises(orvatrader.LoginError) as refused:
        orvatrader.Session(host, USER, password, servers=urls, library=library).login()
    assert refused.value.status == status
    assert refused.value.message == message
    if message:
        assert refused.value.caption == "登录交易失败"
    assert os.getcwd() == before and not library.in_use.locked()


def test_the_lists_decode_their_records_with_texts_as_str(session):
    contracts = session.contracts()
    assert [(c.code, c.exchange, c.name, c.lot_size) for c in contracts] == [
        ("AG", "SG", "白银现货", 15), ("PT", "PM", "铂金", 1)]
    assert session.exchanges() == ["SG", "PM"]
    assert session.positions() == [orvatrader.Position("AG", "buy", 2, 4020.0)]
    assert session.position("AG", "buy") == session.positions()
    assert session.position("AG", "sell") == []
    assert session.orders() == [] and session.trades() == []
    account = session.account()
    assert account.statement_path == f".\\{USER}Account.txt"
    assert account.available_funds > 0
    assert "可用资金" in account.statement


def test_an_order_fills_unasked_and_shows_in_the_lists(session, sim):
    session.contracts()
    number = session.place_order("AG", "SG", 4000, 1, "buy")
    placed = session.wait_for(lambda n: n.kind == "order_changed", 1)
    assert (placed.record.number, placed.record.state, placed.record.status_text) == (number, "reported", "已报")
    sim.control("price AG 3990")
    fill = session.wait_for(lambda n: n.kind == "new_fill", WATCH_WAIT).record
    assert (fill.order_number, fill.contract, fill.side, fill.price, fill.quantity) == (number, "AG", "buy", 4000.0, 1)
    state = session.wait_for(lambda n: n.kind == "order_changed", WATCH_WAIT).record
    assert (state.number, state.state, state.filled) == (number, "filled", 1)
    assert [t.trade_number for t in session.trades()] == [fill.trade_number]
    assert [(o.number, o.state) for o in session.orders()] == [(number, "filled")]
    assert session.position("AG", "buy")[0].quantity == 3


def test_the_market_opening_reaches_a_callback(sim, library, host):
    sim.control("reset")
    seen = threading.Event()
    events = []

    def on_event(notice):
        events.append(notice)
        if notice.kind == "market":
            seen.set()

    with orvatrader.Session(host, USER, PASSWORD, servers=[sim.url], library=library, on_event=on_event) as s:
        assert seen.wait(WATCH_WAIT)
        assert list(s.events(timeout=0)) == []
    assert [(n.code, n.record) for n in events if n.kind == "market"] == [(_records.NOTICE_MARKET, _records.MARKET_OPENED)]


def test_a_refused_order_raises_with_the_servers_message(session):
    session.contracts()
    with pytest.raises(orvatrader.OrderRefused) as refused:
        session.place_order("NI", "PM", 98000, 1, "buy")
    assert refused.value.result == -301 and refused.value.message == "该商品当前不可交易"
    with pytest.raises(orvatrader.OrderRefused, match="合约代码过长"):
        session.place_order("A" * 14, "SG", 4000, 1, "buy")
    assert session.orders() == []


@pytest.mark.parametrize("side, mode, quantity", [("long", "open", 1), ("buy", "reverse", 1), ("buy", "open", 0)])
def test_bad_order_arguments_never_reach_the_library(session, side, mode, quantity):
    with pytest.raises(ValueError):
        session.place_order("AG", "SG", 4000, quantity, side, mode)


def test_an_order_accepted_but_not_found_in_the_list_is_an_unknown_outcome(session):
    session.contracts()
    # Sent as 4000.00, listed as 4000.00: not the 4000.004 that was asked for, so never identified.
    with pytest.raises(orvatrader.OrderOutcomeUnknown) as unknown:
        session.place_order("AG", "SG", 4000.004, 1, "buy")
    assert unknown.value.accepted
    assert [o.price for o in session.orders()] == [4000.0]


def test_a_submission_whose_answer_is_lost_is_an_unknown_outcome(start_sim, library, host):
    sim = start_sim(faults=["ordersubmit:drop", "my_weekorder_query:retcode=-9,message=列表失败"])
    with orvatrader.Session(host, USER, PASSWORD, servers=[sim.url], library=library) as s:
        s.contracts()
        with pytest.raises(orvatrader.OrderOutcomeUnknown) as unknown:
            s.place_order("AG", "SG", 4000, 1, "buy")
    assert not unknown.value.accepted
    assert unknown.value.message == "委托结果未知，请先查询委托再决定是否重新下单。"


def test_a_cancel_returns_the_cancelled_order_and_a_second_one_is_refused(session):
    session.contracts()
    number = session.place_order("AG", "SG", 3900, 2, "buy")
    cancelled = session.cancel(number)
    assert (cancelled.number, cancelled.state, cancelled.status_text) == (number, "cancelled", "已撤")
    with pytest.raises(orvatrader.CancelRefused) as refused:
        session.cancel(cancelled)
    assert refused.value.order_number == number and refused.value.message
    # The placed order's own record came first, as an event, not as the cancel's answer.
    assert [n.record.state for n in session.events(timeout=0) if n.kind == "order_changed"] == ["reported"]


def test_a_failed_list_and_a_refused_password_change_raise_with_their_text(start_sim, library, host):
    sim = start_sim(faults=["holding_query:retcode=-77,message=持仓查询失败"])
    with orvatrader.Session(host, USER, PASSWORD, servers=[sim.url], library=library) as s:
        with pytest.raises(orvatrader.RequestFailed) as failed:
            s.positions()
        assert (failed.value.code, failed.value.message) == (_records.NOTICE_POSITION_FAILED, "持仓查询失败")
        with pytest.raises(orvatrader.RequestFailed) as refused:
            s.change_password("Wrong", "654321")
        assert (refused.value.code, refused.value.message) == (_records.NOTICE_PASSWORD_FAILED, "输入的“当前密码”不正确。")
        s.change_password(PASSWORD, "654321")
    with orvatrader.Session(host, USER, "654321", library=library) as again:
        assert again.logged_in


class CountingLibrary:
    """The library, with every block it posts and every block given back counted."""

    def __init__(self, library):
        self._library = library
        self.posted, self.freed = [], []

    def __getattr__(self, name):
        return getattr(self._library, name)

    def OrvaNextNotice(self, queue, timeout, notice):
        got = self._library.OrvaNextNotice(queue, timeout, notice)
        raw = notice._obj
        if got and raw.lParam and raw.wParam not in (_records.NOTICE_MARKET, _records.NOTICE_PASSWORD_CHANGED):
            self.posted.append(raw.lParam)
        return got

    def TraderDllFree(self, block):
        self.freed.append(block)
        self._library.TraderDllFree(block)


def test_every_block_is_given_back(sim, library, host):
    sim.control("reset")
    counting = CountingLibrary(library)
    with orvatrader.Session(host, USER, PASSWORD, servers=[sim.url], library=counting) as s:
        s.contracts()
        s.positions()
        s.account()
        number = s.place_order("AG", "SG", 4000, 1, "buy")
        sim.control("price AG 3990")
        s.wait_for(lambda n: n.kind == "new_fill", WATCH_WAIT)
        with pytest.raises(orvatrader.CancelRefused):
            s.cancel(s.wait_for(lambda n: n.kind == "order_changed" and n.record.number == number, WATCH_WAIT).record)
        s.trades()
    assert len(counting.posted) >= 8
    assert sorted(counting.freed) == sorted(counting.posted)
