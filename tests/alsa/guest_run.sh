#!/bin/bash
# ctest's fixture for the live ALSA tests on a machine without a sound kernel: boots the
# QEMU guest once (scripts/alsa-vm/run-in-vm.sh) and runs each test binary in it; each
# records its tests' outcomes in DIR/NAME.results (and its output in DIR/NAME.log),
# which the tests registered with ctest then report one by one. Where QEMU cannot start
# at all, DIR/skipped holds the reason, and the tests report themselves skipped with it.
#
#   guest_run.sh DIR BINARY...
set -u
dir=$1
shift
runner=$(cd "$(dirname "$0")/../../scripts/alsa-vm" && pwd)/run-in-vm.sh
rm -rf "$dir"
mkdir -p "$dir"
if [[ -e /dev/snd/seq ]]; then
    echo "this machine has an ALSA sequencer: its tests run on it, not in a guest"
    exit 0
fi
cmd=
for binary in "$@"; do
    name=$(basename "$binary")
    cmd+="VAPI_GUEST_RECORD=$dir/$name.results $binary >$dir/$name.log 2>&1; echo \$? >$dir/$name.rc; "
done
# A thread sanitizer build's reports (tests/tsan) go to the shared folder: the guest
# throws away what it writes into the build tree. Other builds ignore the setting.
mkdir -p "$dir/tsan"
start=$(date +%s)
VAPI_VM_TIMES=1 "$runner" -w "$dir" -e "TSAN_OPTIONS=log_path=$dir/tsan/report" -t 1500 "$cmd" 2>"$dir/runner.err"
rc=$?
took=$(($(date +%s) - start))
cat "$dir/runner.err"
if ((rc == 126)); then
    reason=$(grep -v '^run-in-vm: tcg\|^run-in-vm: kvm' "$dir/runner.err" | tail -n 1)
    echo "${reason:-run-in-vm.sh gave no reason}" >"$dir/skipped"
    echo "[  SKIPPED ] the ALSA guest cannot start here: $(cat "$dir/skipped")"
    exit 0
fi
status=0
((rc == 0)) || { echo "the guest did not finish (exit $rc)"; status=1; }
for binary in "$@"; do
    name=$(basename "$binary")
    code=$(cat "$dir/$name.rc" 2>/dev/null || echo none)
    echo "$name in the guest: exit $code; $(cut -f2 "$dir/$name.results" 2>/dev/null | sort | uniq -c | tr '\n' ' ')"
    # 0 or 1 (some test failed) are reported test by test; anything else is a crash.
    [[ $code == 0 || $code == 1 ]] || { tail -n 40 "$dir/$name.log"; status=1; }
done
echo "the guest took ${took} s in all"
exit $status
