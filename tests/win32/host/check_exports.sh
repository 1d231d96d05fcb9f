#!/bin/sh
# Checks the export directory of the DLL: exactly the 38 names of the trader interface, undecorated,
# and imports from system DLLs only.
objdump=$1
dll=$2
expected="ChangePassword GetExchangeID GetInvestor GetNameOfTradeSystem GetServerCount
GetShortNameOfTradeSystem GetTradeDate GetTradeServerName GetTraderDllVersion OrderAction
OrderInsert ProcessCloseToday QueryBank QueryBankBalance QueryBankTransferDetail QueryBrokerNotice
QueryCFMMC QueryContract QueryFutureToBankLimit QueryInvestorPosition QueryInvestorPositionDetail
QueryMarginRate QueryMaxOrderVolume QueryMoneyHistory QueryOrder QueryQuote QuerySettlementInfo
QuerySingleOrder QuerySinglePosition QueryTrade QueryTradeStatistics QueryTradingAccount
SettlementInfoConfirm TradeFinalize TradeInitialize TraderDllFree TransferBankToFuture
TransferFutureToBank"
dump=$("$objdump" -p "$dll") || exit 1
actual=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]*\[ *[0-9]+\]' | awk '{print $NF}' | sort)
want=$(printf '%s\n' $expected | sort)
if [ "$actual" != "$want" ]; then
  echo "export names differ:"; diff <(printf '%s\n' "$want") <(printf '%s\n' "$actual") 2>/dev/null || { echo "want:"; echo "$want"; echo "got:"; echo "$actual"; }
  exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) exports, all undecorated"
imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for d in $imports; do
  case "$d" in
    kernel32.dll|user32.dll|wininet.dll|ole32.dll|msvcrt.dll|advapi32.dll|ws2_32.dll|api-ms-win-*) ;;
    *) echo "unexpected import: $d"; exit 1 ;;
  esac
done
echo "imports: $(echo $imports)"
