// A logged-in session without a log-in, for the fuzz targets of the handlers and the market watch:
// the SessionState filled as log-in leaves it, a notice queue standing in for the host's window, a
// block pool, and a user folder of the process's own. Every input starts from the same state: the
// folder emptied, the request block and the exchange table cleared, the events reset. After the
// input, every notice is taken from the queue, its record checked and its block given back.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "platform/platform.h"
#include "protocol/server_exchange.h"
#include "record_checks.h"
#include "session/session_state.h"
#include "support/block_pool.h"

namespace fuzz {

class OfflineSession {
public:
    static constexpr std::uint32_t kHostMessage = 0x0400 + 77;

    OfflineSession()
    {
        orva::SessionState& s = orva::Session();
        queue_ = OrvaCreateNoticeQueue();
        s.hostWindow = queue_;
        s.hostMessage = kHostMessage;
        std::strcpy(s.userId, "10086");
        std::strcpy(s.password, "123456");
        std::strcpy(s.sessionId, "8001");
        std::strcpy(s.investorName, "fuzz");
        std::strcpy(s.tradeDate, "20130418");
        folder_ = ScratchFolder() + "/user/";
        Copy(s.hostFolder, ScratchFolder() + "/");
        Copy(s.userFolder, folder_);
        Copy(s.journalPlainPath, folder_ + "tradelog.txt");
        Copy(s.journalCipherPath, folder_ + "tradelog.dat");
        std::strcpy(orva::Library().journalKey, "KDTQ5WLZEUGJXSR7");
        pool_ = new orva::BlockPool(orva::kResultBlockSize, 1024, 2, false);
        FUZZ_CHECK(pool_->Usable());
        s.pool = pool_;
        orva::Library().exchange->ConnectServer("http://fuzz.invalid/trade");
    }

    // The state every input starts from.
    void Reset()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        std::filesystem::create_directories(folder_);
        orva::SessionState& s = orva::Session();
        std::memset(&s.request, 0, sizeof s.request);
        std::memset(&s.exchanges, 0, sizeof s.exchanges);
        const orva::LibraryObjects& lib = orva::Library();
        plat::ResetEvent(lib.idleEvent);
        plat::ResetEvent(lib.workEvent);
        plat::ResetEvent(lib.stopEvent);
    }

    // Takes every notice, checks it, and returns its block to the pool; returns how many there were.
    std::size_t Drain()
    {
        std::size_t count = 0;
        OrvaNotice notice;
        while (OrvaNextNotice(queue_, 0, &notice) == 1) {
            ++count;
            FUZZ_CHECK(notice.message == kHostMessage);
            void* block = reinterpret_cast<void*>(notice.lParam);
            if (notice.lParam == 0 || !pool_->Owns(block)) {
                // Only the market notice carries a small number rather than a block.
                FUZZ_CHECK(notice.lParam == 0 || (notice.wParam == ORVA_NOTICE_MARKET && notice.lParam <= 2));
                continue;
            }
            Check(static_cast<std::uint32_t>(notice.wParam), block);
            pool_->FreeBlock(block);
        }
        return count;
    }

private:
    template <std::size_t N>
    static void Copy(char (&field)[N], const std::string& text)
    {
        FUZZ_CHECK(text.size() < N);
        std::memset(field, 0, N);
        std::memcpy(field, text.data(), text.size());
    }

    static void Check(std::uint32_t code, const void* block)
    {
        if (code >= ORVA_NOTICE_FAILURE_BASE) {
            FUZZ_CHECK(std::memchr(block, '\0', orva::kResultBlockSize) != nullptr);
        } else if (code == ORVA_NOTICE_CONTRACT) {
            orva::ContractRecord record;
            std::memcpy(&record, block, sizeof record);
            CheckRecord(record);
        } else if (code == ORVA_NOTICE_ORDER || code == ORVA_NOTICE_ORDER_CHANGED) {
            orva::OrderRecord record;
            std::memcpy(&record, block, sizeof record);
            CheckRecord(record, "013");
        } else if (code == ORVA_NOTICE_TRADE || code == ORVA_NOTICE_NEW_FILL) {
            orva::TradeRecord record;
            std::memcpy(&record, block, sizeof record);
            CheckRecord(record, "013");
        }
    }

    std::uintptr_t queue_ = 0;
    orva::BlockPool* pool_ = nullptr;
    std::string folder_;
};

}  // namespace fuzz
