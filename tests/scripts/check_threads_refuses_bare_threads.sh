#!/usr/bin/env bash
# scripts/check-threads refuses exactly the lines of the case file marked "refused",
# and passes the product tree as it is.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cases=$repo/tests/scripts/check_threads_cases.txt
want=$(grep -n 'refused$' "$cases" | cut -d: -f1 | sort -n | tr '\n' ' ')
status=0
out=$("$repo/scripts/check-threads" "$cases" 2>&1) || status=$?
got=$(grep -o -E "^$cases:[0-9]+" <<<"$out" | cut -d: -f2 | sort -n | tr '\n' ' ' || true)
[ "$status" -eq 1 ] || { echo "check-threads exited $status on the cases"; exit 1; }
[ "$got" = "$want" ] || { echo "refused lines $got, wanted $want"; exit 1; }
"$repo/scripts/check-threads" || { echo "check-threads refuses the product tree"; exit 1; }
echo "check-threads refused lines $got"
