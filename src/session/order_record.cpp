#include "session/order_record.h"

#include <cstring>

#include "protocol/reply_scanner.h"

namespace orva {

namespace {

// Values that are only tested or read as numbers are taken into a buffer this large.
constexpr std::size_t kScratchBytes = 1024;

// "0" when the value begins with "1", else "1"; zero when the tag is missing. TYPE gives the
// direction and SE_F the open/close flag this way.
char FlagOf(const RecordView& order, const char* tag)
{
    char scratch[kScratchBytes];
    if (!order.Extract(tag, 0, scratch, sizeof scratch)) return '\0';
    return scratch[0] == '1' ? '0' : '1';
}

// The parts of an order that a submission tells its order by, read the one way for both.
void ReadMatchFields(const RecordView& order, char* contractCode, std::size_t contractBytes, char* direction,
                     char* openClose, double* price, std::int32_t* quantity)
{
    char scratch[kScratchBytes];
    *direction = FlagOf(order, "<TYPE>");
    *openClose = FlagOf(order, "<SE_F>");
    // The server lists the commodity with the market prefix that the submission adds.
    order.Extract("<CO_I>", 2, contractCode, contractBytes);
    if (order.Extract("<PRI>", 0, scratch, sizeof scratch)) *price = ReadDecimal(scratch);
    if (order.Extract("<QTY>", 0, scratch, sizeof scratch)) *quantity = static_cast<std::int32_t>(ReadInteger(scratch));
}

}  // namespace

OrderRecord ParseOrderRecord(const RecordView& order)
{
    OrderRecord record;
    std::memset(&record, 0, sizeof record);
    char scratch[kScratchBytes];

    ParseOrderNumber(order, record.orderNumber);
    // The server writes a date and a blank before the time of day.
    order.Extract("<TIME>", 11, record.timeOfDay, sizeof record.timeOfDay);
    ReadMatchFields(order, record.contractCode, sizeof record.contractCode, &record.direction, &record.openClose,
                    &record.price, &record.quantity);
    record.marker103 = '1';
    if (order.Extract("<BAL>", 0, scratch, sizeof scratch)) {
        record.remaining = static_cast<std::int32_t>(ReadInteger(scratch));
        if (record.quantity > 0)
            record.filled = static_cast<std::int32_t>(static_cast<std::int64_t>(record.quantity) -
                                                      record.remaining);
    }
    order.Extract("<WD_T>", 0, record.wdt, sizeof record.wdt);

    char state = 'a';
    // Each text is a GB2312 literal of two characters, far inside the field.
    const char* text = "";
    if (order.Extract("<STA>", 0, scratch, sizeof scratch)) {
        switch (scratch[0]) {
        case '1': state = '3'; text = "已报"; break;
        case '2': state = '1'; text = "部成"; break;
        case '3': state = '0'; text = "已成"; break;
        case '5':
        case '6':
            state = '5';
            text = record.filled > 0 ? "部撤" : "已撤";
            break;
        default: break;
        }
    }
    record.state = state;
    if (state != 'a') record.stateMark = '3';
    // The record is zero-filled: the text's bytes are all there is to write.
    std::memcpy(record.statusText, text, std::strlen(text));
    return record;
}

OrderMatchFields ParseOrderMatchFields(const RecordView& order)
{
    OrderMatchFields fields;
    std::memset(&fields, 0, sizeof fields);
    ReadMatchFields(order, fields.contractCode, sizeof fields.contractCode, &fields.direction, &fields.openClose,
                    &fields.price, &fields.quantity);
    return fields;
}

void ParseOrderNumber(const RecordView& order, OrderNumberText& number)
{
    order.Extract("<OR_N>", 0, number, sizeof number);
}

bool IsListedOrder(const OrderRecord& record)
{
    return record.orderNumber[0] != '\0' && record.contractCode[0] != '\0' && record.quantity != 0;
}

}  // namespace orva
