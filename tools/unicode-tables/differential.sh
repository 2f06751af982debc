#!/usr/bin/env bash
# Runs the speech Unicode probe against Node's own Unicode 17.0 implementation.
# Exits 77 (skipped) when no such Node is at hand.
set -euo pipefail
probe="$1"
if ! command -v node >/dev/null 2>&1; then
    echo "skipped: node is not installed"
    exit 77
fi
unicode="$(node -p 'process.versions.unicode')"
if [ "$unicode" != "17.0" ]; then
    echo "skipped: node implements Unicode $unicode, not 17.0"
    exit 77
fi
exec node "$(dirname "$0")/differential.mjs" "$probe"
