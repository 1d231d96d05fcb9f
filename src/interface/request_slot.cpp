// The request exports and the single request slot.
//
// A request export takes the slot (the IdleEvent), writes its parameters into the RequestBlock,
// sets the RequestKind and then the WorkEvent, and returns; the request worker runs the handler and
// then frees the slot before it posts the handler's last notice. An export either waits for the slot
// or only tries it for 1 ms and, when it is busy, tells the host with its busy failure notice.
//
// The host may call these from several threads, also while one of them logs out. Each export works
// inside the session gate (SessionUse): without a session it answers as it does before log-in, and
// log-out waits for it to leave before the pool and the slot go. Waits for the slot are made in short
// slices, so that a waiting export notices a log-out and returns instead of waiting for a slot that
// no worker will free.
#include <cstring>

#include "handlers/handlers.h"
#include "interface/exports.h"
#include "interface/request_worker.h"
#include "platform/platform.h"
#include "protocol/reply_scanner.h"
#include "session/host_notice.h"
#include "session/session_state.h"

using namespace orva;

namespace {

const char kOrderTextTooLong[] = "合约代码或交易所代码过长。";
const char kNotLoggedIn[] = "尚未登录交易服务器。";
const char kOnlyTradingPassword[] = "只能修改交易密码。";
const char kWrongCurrentPassword[] = "输入的“当前密码”不正确。";
const char kNewPasswordTooLong[] = "新密码不能超过40个字符。";

constexpr std::size_t kTextField = sizeof RequestBlock{}.textA;
constexpr std::size_t kPasswordChars = sizeof SessionState{}.password - 1;

std::size_t TextLength(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

// How long one slice of a wait for the slot lasts.
constexpr std::uint32_t kWaitSliceMs = 50;

// Waits for the slot with no time limit while the session lasts. False when there is no session to
// serve the request, or log-out begins meanwhile: no worker would free the slot then.
bool WaitForSlot()
{
    if (!SessionActive()) return false;
    plat::EventHandle idle = Library().idleEvent;
    if (idle == nullptr) {
        plat::SetLastErrorInvalidHandle();
        return true;
    }
    for (;;) {
        if (plat::WaitForEvent(idle, kWaitSliceMs) == plat::WaitResult::Signaled) return true;
        if (!SessionGateOpen()) return false;
    }
}

// Waits for the slot when wait is non-zero; otherwise tries it for 1 ms and, when it is busy,
// posts the kind's busy notice and gives up.
bool TakeSlot(int wait, RequestKind kind)
{
    if (wait != 0) return WaitForSlot();
    plat::EventHandle idle = Library().idleEvent;
    if (idle != nullptr && plat::WaitForEvent(idle, 1) == plat::WaitResult::Signaled) return true;
    const BusyNotice busy = BusyNoticeOf(kind);
    PostFailureNotice(busy.code, busy.text);
    return false;
}

// The kind goes in last, after every parameter, and the WorkEvent after it. False when log-out has
// begun meanwhile: the request is then not handed over, and the slot goes with the session.
bool HandOver(RequestKind kind)
{
    return RunIfSessionOpen([kind] {
        SetRequestKind(kind);
        plat::SetEvent(Library().workEvent);
    });
}

// Waits for the handler of a submission to store its result. False when log-out has stopped the
// session's threads without the handler having done so.
bool AwaitOrderResult()
{
    plat::EventHandle idle = Library().idleEvent;
    if (idle == nullptr) return true;
    for (;;) {
        if (plat::WaitForEvent(idle, kWaitSliceMs) == plat::WaitResult::Signaled) return true;
        if (Library().threadsGone.load())
            return plat::WaitForEvent(idle, 0) == plat::WaitResult::Signaled;
    }
}

void CopyOut(char* buffer, const char* field, std::size_t fieldSize)
{
    if (buffer == nullptr) return;
    const std::size_t n = strnlen(field, fieldSize - 1);
    std::memcpy(buffer, field, n);
    buffer[n] = '\0';
}

}  // namespace

extern "C" {

int ORVA_API QueryContract()
{
    SessionUse use;
    if (use && WaitForSlot()) HandOver(kRequestContracts);
    return 0;
}

int ORVA_API OrderInsert(const char* contractCode, const char* exchangeCode, double price,
                         std::uint32_t volume, std::uint32_t direction, std::uint32_t openClose, int,
                         char* orderNumberBuffer, char* messageBuffer)
{
    // A code cut to its field would place an order for another contract: refuse it instead.
    if (TextLength(contractCode) >= kTextField || TextLength(exchangeCode) >= kTextField) {
        if (messageBuffer != nullptr) std::strcpy(messageBuffer, kOrderTextTooLong);
        return -1;
    }
    SessionUse use;
    if (!use || !WaitForSlot()) {
        if (messageBuffer != nullptr) std::strcpy(messageBuffer, kNotLoggedIn);
        return -1;
    }
    RequestBlock& request = Session().request;
    CopyHostText(request.textA, sizeof request.textA, contractCode);
    CopyHostText(request.textB, sizeof request.textB, exchangeCode);
    std::memset(request.orderNumber, 0, sizeof request.orderNumber);
    request.side = direction & 0xFFu;
    request.openClose = openClose & 0xFFu;
    request.volume = volume;
    request.price = price;
    if (!HandOver(kRequestPlaceOrder)) {
        if (messageBuffer != nullptr) std::strcpy(messageBuffer, kNotLoggedIn);
        return -1;
    }

    // The request worker sets the IdleEvent once the handler has stored the result; that wake-up is
    // ours, and the slot stays held until the result has been copied out. A log-out that had to give
    // the handler up leaves the order's fate unknown.
    if (!AwaitOrderResult()) {
        if (messageBuffer != nullptr) CopyOut(messageBuffer, kOrderOutcomeUnknownText, sizeof request.message);
        return -1;
    }
    const std::int32_t result = request.result;
    if (result == 0) CopyOut(orderNumberBuffer, request.orderNumber, sizeof request.orderNumber);
    else CopyOut(messageBuffer, request.message, sizeof request.message);
    SetIdle();
    return result;
}

int ORVA_API OrderAction(const void* orderRecord, int)
{
    SessionUse use;
    if (!use || !WaitForSlot()) return 0;
    RequestBlock& request = Session().request;
    if (orderRecord != nullptr) std::memcpy(request.orderToCancel, orderRecord, sizeof request.orderToCancel);
    else std::memset(request.orderToCancel, 0, sizeof request.orderToCancel);
    HandOver(kRequestCancelOrder);
    return 0;
}

int ORVA_API QueryTradingAccount(const char*, int wait)
{
    SessionUse use;
    if (use && TakeSlot(wait, kRequestAccount))
        HandOver(kRequestAccount);
    return 0;
}

int ORVA_API QueryInvestorPosition(int wait)
{
    SessionUse use;
    if (use && TakeSlot(wait, kRequestPositions))
        HandOver(kRequestPositions);
    return 0;
}

int ORVA_API QuerySinglePosition(const char* contractCode, int direction, int, int wait)
{
    SessionUse use;
    if (!use || !TakeSlot(wait, kRequestSinglePosition)) return 0;
    RequestBlock& request = Session().request;
    CopyHostText(request.textA, sizeof request.textA, contractCode);
    // Only the direction byte is written; the rest of text B stays as it was.
    request.textB[0] = static_cast<char>(direction & 0xFF);
    HandOver(kRequestSinglePosition);
    return 0;
}

int ORVA_API QueryTrade(int selector, int, int wait)
{
    SessionUse use;
    if (!use) return 0;
    if (selector != 0) {
        PostFailureNotice(ORVA_NOTICE_ACCOUNT_FAILED, kNotSupportedText);
        return 0;
    }
    if (TakeSlot(wait, kRequestTrades))
        HandOver(kRequestTrades);
    return 0;
}

int ORVA_API QueryOrder(int wait)
{
    SessionUse use;
    if (use && TakeSlot(wait, kRequestOrders))
        HandOver(kRequestOrders);
    return 0;
}

int ORVA_API ChangePassword(int passwordKind, const char* oldPassword, const char* newPassword)
{
    SessionUse use;
    if (!use) return 0;
    // Every check comes before the slot, so a refused change never waits.
    if (passwordKind != 0) {
        PostFailureNotice(ORVA_NOTICE_PASSWORD_FAILED, kOnlyTradingPassword);
        return 0;
    }
    if (std::strcmp(oldPassword != nullptr ? oldPassword : "", Session().password) != 0) {
        PostFailureNotice(ORVA_NOTICE_PASSWORD_FAILED, kWrongCurrentPassword);
        return 0;
    }
    // A new password cut to the session's field would not be the one the user typed.
    if (TextLength(newPassword) > kPasswordChars) {
        PostFailureNotice(ORVA_NOTICE_PASSWORD_FAILED, kNewPasswordTooLong);
        return 0;
    }
    if (!WaitForSlot()) return 0;
    RequestBlock& request = Session().request;
    CopyHostText(request.textA, sizeof request.textA, oldPassword);
    CopyHostText(request.textB, sizeof request.textB, newPassword);
    request.side = 0;
    HandOver(kRequestChangePassword);
    return 0;
}

int ORVA_API QueryQuote(const char* firstText, const char* secondText, int wait)
{
    SessionUse use;
    if (!use || !TakeSlot(wait, kRequestQuote)) return 0;
    RequestBlock& request = Session().request;
    CopyHostText(request.textA, sizeof request.textA, firstText);
    CopyHostText(request.textB, sizeof request.textB, secondText);
    HandOver(kRequestQuote);
    return 0;
}

}  // extern "C"
