// The order files of the UserFolder, and the one place that reads and writes them:
//
//   veldodr.ini   section "order": one key per known order number, value "1".
//   veldodr1.ini  a snapshot copy of veldodr.ini, against which the market watch finds new orders.
//   veldooc.ini   section "oc": key "date" (the trade date the marks belong to) and one key per
//                 closing order, "1" close, "2" close today.
//   veldtrd.ini   section "trade": one key per trade number already reported to the host.
//
// An OrderFiles serves one request (or one round of the market watch), under the ServerLock: each
// file is read at most once in that time, on the first look-up, and later look-ups see what this
// object has written since. The known orders of veldodr.ini are kept beyond the request, for the
// session: the next request uses them again as long as the file's stamp shows it unchanged, so a
// submission does not read the day's orders anew (order_files.cpp says when the stamp is trusted).
// A rebuild from a list is one write of the whole file, made in memory and renamed over the old
// file only once it is complete, so a full disk keeps the last good file.
//
// Map of this header: 1. known orders and their snapshot, 2. close modes, 3. reported fills.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "session/order_record.h"

namespace orva {

extern const char kKnownOrdersFile[];       // "veldodr.ini"
extern const char kOrderSnapshotFile[];     // "veldodr1.ini"
extern const char kCloseModeFile[];         // "veldooc.ini"
extern const char kReportedTradesFile[];    // "veldtrd.ini"

// The UserFolder followed by the file name, as a Windows path.
std::string UserFilePath(const char* fileName);

class OrderFiles {
public:
    OrderFiles();
    ~OrderFiles();
    OrderFiles(const OrderFiles&) = delete;
    OrderFiles& operator=(const OrderFiles&) = delete;

    // 1. Known orders ------------------------------------------------------------------------

    bool IsKnown(const char* orderNumber);
    // Enters a newly placed order; a closing one (closeMode '1' close, '2' close today) also gets
    // its mark in veldooc.ini.
    void RememberOrder(const char* orderNumber, char closeMode);
    // A rebuild of veldodr.ini from an order list: every listed number is added, and FinishKnown
    // writes the file once (no file for an empty list) and drops the snapshot, which the next
    // submission or market-watch round makes anew.
    void AddKnown(const char* orderNumber);
    void FinishKnown();
    // veldodr.ini copied over veldodr1.ini, when veldodr.ini exists.
    void TakeSnapshot();
    bool InSnapshot(const char* orderNumber);

    // 2. Close modes -------------------------------------------------------------------------

    // A closing order whose number is marked "2..." in veldooc.ini gets open/close flag '3'; an
    // opening order (flag '0') is never looked up.
    void ApplyCloseMode(OrderRecord& record);
    // The same rule for a flag of another record (a fill's).
    char CloseModeFlag(char openClose, const char* orderNumber);
    // The marks belong to one trade date: a file stamped with another date is started afresh.
    static void RestampCloseModes(const char* tradeDate);

    // 3. Reported fills ----------------------------------------------------------------------

    bool IsReported(const char* tradeNumber);
    // One more reported fill, written at once.
    void MarkReported(const char* tradeNumber);
    // A rebuild of veldtrd.ini from a trade list, as for the known orders.
    void AddReported(const char* tradeNumber);
    void FinishReported();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orva
