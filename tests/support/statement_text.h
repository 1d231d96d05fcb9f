// The account statement as the library must write it: the eight lines of the statement, each
// figure formatted "% 13.2f" by printf in the C locale. Shared by the native and the wine tests, so
// the expected text stands in one place.
#pragma once

#include <cstdio>
#include <string>

namespace orva::test {

// The fifteen figures by the tags the server names them with.
struct StatementFigures {
    double EQT = 0, UF = 0, IF = 0, CM = 0, RM = 0, CF = 0, RF = 0, IOF = 0, OR_F = 0, PL = 0, OT_F = 0, OC = 0,
           FEE = 0, HPF = 0, PGF = 0;
};

inline std::string StatementText(const StatementFigures& f)
{
    char text[2048];
    std::snprintf(text, sizeof text,
                  "\r\n 当前权益:   % 13.2f        可用资金:   % 13.2f\r\n\r\n"
                  " 期初余额:   % 13.2f\r\n"
                  " 上日保证金: % 13.2f        当日保证金: % 13.2f\r\n"
                  " 上日浮亏:   % 13.2f        当日浮亏:   % 13.2f\r\n"
                  " 出入金:     % 13.2f        委托冻结:   % 13.2f\r\n"
                  " 转让盈亏:   % 13.2f        其它冻结:   % 13.2f\r\n"
                  " 其它变化:   % 13.2f        当日手续费: % 13.2f\r\n"
                  " 订货盈亏:   % 13.2f        质押资金:   % 13.2f\r\n\r\n",
                  f.EQT, f.UF, f.IF, f.CM, f.RM, f.CF, f.RF, f.IOF, f.OR_F, f.PL, f.OT_F, f.OC, f.FEE, f.HPF, f.PGF);
    return text;
}

}  // namespace orva::test
