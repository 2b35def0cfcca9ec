#!/bin/sh
# The thread sanitizer build's first and last test (tests/tsan/CMakeLists.txt):
#   reports.sh clear DIR...   empties the folders the run's reports go to
#   reports.sh check DIR...   shows every report there and fails when there is one
set -u
what=$1
shift
if [ "$what" = clear ]; then
    for dir in "$@"; do rm -rf "$dir" && mkdir -p "$dir" || exit 1; done
    exit 0
fi
found=0
for dir in "$@"; do
    for report in "$dir"/*; do
        [ -f "$report" ] || continue
        found=$((found + 1))
        echo "== $report"
        cat "$report"
    done
done
if [ "$found" -gt 0 ]; then
    echo "the thread sanitizer reported in $found processes"
    exit 1
fi
echo "no thread sanitizer reports"
