#!/usr/bin/env bash
# Runs isql on a data source with the statements of a file and compares
# what it prints with the golden output.  Usage: run_isql.sh DSN SQL GOLDEN
# (QBCSV_BLESS=1 rewrites the golden file instead).
set -euo pipefail
dsn=$1 sql=$2 golden=$3
actual=$(isql -b -v -m24 "$dsn" <"$sql" 2>&1)
if [ "${QBCSV_BLESS:-0}" = 1 ]; then
  printf '%s\n' "$actual" >"$golden"
  exit 0
fi
diff -u "$golden" <(printf '%s\n' "$actual")
