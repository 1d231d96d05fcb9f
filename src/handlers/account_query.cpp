// The account: the fifteen money figures of the firm information, written as a text statement in
// the host's current folder, and the AccountRecord that names that file and the available funds.
//
// Map: 1. the figures and the statement's lines, 2. the AccountRecord, 3. the handler.
#include <cstdio>
#include <cstring>
#include <string>

#include "handlers/handlers.h"
#include "orvatrader.h"
#include "platform/platform.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"
#include "session/host_notice.h"
#include "session/session_state.h"
#include "support/fixed_decimal.h"

namespace orva {

namespace {

// 1. The figures and the statement --------------------------------------------------------------

enum Figure { kIF, kCM, kCF, kRM, kRF, kORF, kOTF, kUF, kFEE, kPL, kEQT, kIOF, kHPF, kOC, kPGF, kFigures };

const char* const kFigureTags[kFigures] = {"<IF>",  "<CM>", "<CF>",  "<RM>",  "<RF>",  "<OR_F>", "<OT_F>", "<UF>",
                                           "<FEE>", "<PL>", "<EQT>", "<IOF>", "<HPF>", "<OC>",   "<PGF>"};

// Each figure is the first occurrence of its tag anywhere in the reply, read straight from the
// text behind it; a missing tag is 0.
void ReadFigures(const ServerReply& reply, double (&figures)[kFigures])
{
    for (int i = 0; i < kFigures; ++i) {
        const char* at = FindTag(reply.c_str(), kFigureTags[i]);
        figures[i] = at != nullptr ? ReadDecimal(at + std::strlen(kFigureTags[i])) : 0.0;
    }
}

// Every number of the statement takes 13 characters with a blank for the sign of a positive value,
// formatted without the C library so that a host's locale never turns the point into a comma.
constexpr std::size_t kNumberWidth = 13;

// The eight lines. A label, its colon and the blanks after it take 12 bytes in GB2312, and eight
// blanks separate a first number from the second label, so the columns line up in a fixed font.
struct StatementLine {
    const char* before;     // text before the first number
    Figure first;
    const char* between;    // text between the two numbers, or null for a line of one number
    Figure second;
    const char* after;
};
const StatementLine kStatement[] = {
    {"\r\n 当前权益:   ", kEQT, "        可用资金:   ", kUF, "\r\n\r\n"},
    {" 期初余额:   ", kIF, nullptr, kIF, "\r\n"},
    {" 上日保证金: ", kCM, "        当日保证金: ", kRM, "\r\n"},
    {" 上日浮亏:   ", kCF, "        当日浮亏:   ", kRF, "\r\n"},
    {" 出入金:     ", kIOF, "        委托冻结:   ", kORF, "\r\n"},
    {" 转让盈亏:   ", kPL, "        其它冻结:   ", kOTF, "\r\n"},
    {" 其它变化:   ", kOC, "        当日手续费: ", kFEE, "\r\n"},
    {" 订货盈亏:   ", kHPF, "        质押资金:   ", kPGF, "\r\n\r\n"},
};

std::string StatementText(const double (&figures)[kFigures])
{
    std::string text;
    for (const StatementLine& line : kStatement) {
        text += line.before;
        text += FormatFixed2Padded(figures[line.first], kNumberWidth);
        if (line.between != nullptr) {
            text += line.between;
            text += FormatFixed2Padded(figures[line.second], kNumberWidth);
        }
        text += line.after;
    }
    return text;
}

// Writes the statement anew, in binary so that each line ends in exactly CR LF. False when the file
// cannot be created or written whole: the host is then given no funds for a file it cannot read.
bool WriteStatement(const std::string& path, const ServerReply& reply, double* availableFunds)
{
    std::FILE* file = plat::OpenFile(path.c_str(), "wb");
    if (file == nullptr) return false;
    double figures[kFigures];
    ReadFigures(reply, figures);
    const std::string text = StatementText(figures);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) return false;
    *availableFunds = figures[kUF];
    return true;
}

// 2. The AccountRecord ----------------------------------------------------------------------------

// The path with its terminating zero, then the available funds twice, directly behind the zero with
// no alignment (the layout of the public header). Null when no block can be had.
void* TakeAccountBlock(const std::string& path, double availableFunds)
{
    const std::size_t length = path.size();
    if (ORVA_ACCOUNT_RECORD_SIZE(length) > kResultBlockSize) return nullptr;    // a user id never makes it so
    unsigned char* block = static_cast<unsigned char*>(TakeResultBlock());
    if (block == nullptr) return nullptr;
    std::memcpy(block, path.c_str(), length + 1);
    std::memcpy(block + ORVA_ACCOUNT_FUNDS_OFFSET(length), &availableFunds, sizeof availableFunds);
    std::memcpy(block + ORVA_ACCOUNT_FUNDS_AGAIN_OFFSET(length), &availableFunds, sizeof availableFunds);
    return block;
}

}  // namespace

// 3. The handler ----------------------------------------------------------------------------------

Outcome RunAccountQuery(const ServerCall& call)
{
    ServerLockGuard lock;

    ServerReply reply = SendFirmInfo(call);
    const Verdict verdict = JudgeReply(reply);
    // A failed exchange is a failed query, not an account of zeros; the older statement stays.
    if (verdict.failed) return Outcome::Failure(ORVA_NOTICE_ACCOUNT_FAILED, verdict.text, std::move(lock));

    // The statement lies in the host's current folder, not in the UserFolder.
    const std::string path = ".\\" + std::string(call.userId) + "Account.txt";
    double availableFunds = 0.0;
    if (!WriteStatement(path, reply, &availableFunds)) availableFunds = 0.0;
    // The account notice goes out even without a block, with lParam 0.
    return Outcome::Block(ORVA_NOTICE_ACCOUNT, TakeAccountBlock(path, availableFunds), std::move(lock));
}

}  // namespace orva
