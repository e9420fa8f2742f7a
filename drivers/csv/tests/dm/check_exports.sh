#!/usr/bin/env bash
# The driver exports the ODBC entry points and nothing else, each entry
# point a driver manager looks up in both widths where ODBC has two.
# Usage: check_exports.sh LIBQBCSV
set -euo pipefail
lib=$1
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
stray=$(grep -v '^SQL' <<<"$exported" || true)
if [ -n "$stray" ]; then
  echo "exports beyond the entry points:" >&2
  echo "$stray" >&2
  exit 1
fi
missing=0
for f in SQLAllocHandle SQLFreeHandle SQLSetEnvAttr SQLGetEnvAttr SQLConnect SQLDriverConnect \
         SQLDisconnect SQLGetInfo SQLGetFunctions SQLGetTypeInfo SQLTables SQLColumns \
         SQLStatistics SQLPrimaryKeys SQLSpecialColumns SQLExecDirect SQLPrepare SQLExecute \
         SQLNumResultCols SQLDescribeCol SQLColAttribute SQLBindCol SQLFetch SQLFetchScroll \
         SQLGetData SQLCloseCursor SQLFreeStmt SQLRowCount SQLMoreResults SQLGetDescField \
         SQLSetDescField SQLGetDescRec SQLSetDescRec SQLCopyDesc SQLGetDiagRec SQLGetDiagField \
         SQLGetConnectAttr SQLSetConnectAttr SQLGetStmtAttr SQLSetStmtAttr SQLEndTran SQLError; do
  grep -qx "$f" <<<"$exported" || { echo "missing $f" >&2; missing=1; }
done
for f in SQLConnect SQLDriverConnect SQLGetInfo SQLTables SQLColumns SQLExecDirect SQLPrepare \
         SQLDescribeCol SQLColAttribute SQLGetDiagRec SQLGetDiagField SQLGetConnectAttr \
         SQLSetConnectAttr SQLGetDescField SQLGetDescRec SQLError; do
  grep -qx "${f}W" <<<"$exported" || { echo "missing ${f}W" >&2; missing=1; }
done
exit $missing
