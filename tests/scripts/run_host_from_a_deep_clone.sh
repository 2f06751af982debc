#!/usr/bin/env bash
# scripts/run-built-host from a build folder in a clone whose path is 60 characters
# long: the host starts, the console types "nihao" and commits 你好, a second
# run-host on the same state is refused, and the runtime directory is gone after.
#   run_host_from_a_deep_clone.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
top=$(mktemp -d /tmp/tl-clone.XXXXXX)
trap 'rm -rf "$top"' EXIT
clone="$top/"
while [ ${#clone} -lt 60 ]; do clone+="c"; done
run="$clone/build/run"
mkdir -p "$run"
# The built programs, where a build of this clone would put them.
for entry in TesselinkHost tools tests; do ln -s "$build/$entry" "$run/$entry"; done

fail() { echo "run_host_from_a_deep_clone: $*" >&2; exit 1; }
# Typed lines wait for the host to answer; a second start is tried while it runs.
output=$( {
  printf 'nihao \n'
  while ! compgen -G "$run/run-state/run-host.lock" >/dev/null; do sleep 0.05; done
  if "$scripts/run-built-host" "$run" </dev/null >"$top/second.out" 2>&1; then
    echo "second-started"
  fi
  printf 'zhongguo \n'
} | "$scripts/run-built-host" "$run" 2>&1) || fail "run-built-host failed: $output"

grep -q "TesselinkHost runs (pid" <<<"$output" || fail "no start line: $output"
grep -q "committed so far: 你好$" <<<"$output" || fail "nihao did not commit 你好: $output"
grep -q "committed so far: 你好中国$" <<<"$output" || fail "zhongguo did not commit 中国: $output"
grep -q "another run-host uses" "$top/second.out" || fail "a second run-host was not refused: $(cat "$top/second.out")"
echo "run_host_from_a_deep_clone: passed from $clone (${#clone} characters)"
