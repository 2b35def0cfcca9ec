#!/usr/bin/env bash
# Runs korval on the bundled example with the trace on: the recorded stream comes
# through a named pipe (as from a live port), and the run ends with the ESC key.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/in"
echo "Input stream (examples/demo.raw):"
od -An -tx1 -v "$root/examples/demo.raw"
# The writer keeps the pipe open past the ESC, so the run ends by the key, not by the end of input.
( cat "$root/examples/demo.raw"; sleep 3 ) > "$work/in" &
writer=$!
{ sleep 1; printf '\033'; } |
  VAPI_DRIVER="raw:in1=$work/in,out1=$work/out.raw" "$bin/korval" examples/demo -d
status=$?
kill "$writer" 2>/dev/null || true
wait "$writer" 2>/dev/null || true
echo
echo "Output stream:"
od -An -tx1 -v "$work/out.raw"
exit $status
