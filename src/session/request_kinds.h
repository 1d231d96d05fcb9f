// Every request kind of the request slot, named once. One row per kind feeds the RequestKind enum,
// the request worker's dispatch, the busy notices of the exports and the failure that ends a request
// whose handler could not finish, so a new kind is one row here and one handler.
//
// XX(name, number, handler, failure code, busy text)
//   name          kRequest<name> in the RequestKind enum
//   number        the RequestKind value the host's exports write
//   handler       the function the worker runs (handlers.h); it returns the request's Outcome
//   failure code  the notice that reports the request as failed (0: the request has no failure notice)
//   busy text     shown with the failure code when the export only tries the slot and finds it busy;
//                 nullptr for the kinds whose export always waits for the slot
#pragma once

#define ORVA_REQUEST_KINDS(XX)                                                                             \
    XX(Contracts, 3, RunContractQuery, ORVA_NOTICE_CONTRACT_FAILED, nullptr)                                   \
    XX(PlaceOrder, 5, RunOrderInsert, 0, nullptr)                                                          \
    XX(CancelOrder, 6, RunOrderCancel, ORVA_NOTICE_CANCEL_FAILED, nullptr)                                     \
    XX(Account, 7, RunAccountQuery, ORVA_NOTICE_ACCOUNT_FAILED, "前次查询尚未完成，请稍后重试（P3）。")         \
    XX(Positions, 8, RunPositionQuery, ORVA_NOTICE_POSITION_FAILED, "前次查询尚未完成，请稍后重试（P4）。")     \
    XX(Trades, 9, RunTradeQuery, ORVA_NOTICE_TRADE_FAILED, "前次查询尚未完成，请稍后重试（P8）。")              \
    XX(Orders, 10, RunOrderQuery, ORVA_NOTICE_ORDER_FAILED, "前次查询尚未完成，请稍后重试（P9）。")             \
    XX(ChangePassword, 11, RunPasswordChange, ORVA_NOTICE_PASSWORD_FAILED, nullptr)                            \
    XX(SinglePosition, 14, RunSinglePositionQuery, ORVA_NOTICE_SINGLE_POSITION_FAILED,                          \
       "前次查询尚未完成，请稍后重试（P5）。")                                                              \
    XX(Quote, 15, RunQuoteRequest, ORVA_NOTICE_QUOTE_FAILED, "前次查询尚未完成，请稍后重试（P10）。")
