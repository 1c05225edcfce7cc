#!/bin/sh
# Start-up and the first refresh on generated workspaces of 5k, 20k and 100k
# task files, and of 50k pending sheets: one line of figures (milliseconds,
# peak MiB) per workspace. Usage: bench/scale.sh [build folder]
set -e
build=${1:-build}
first=1
for size in "5000 0" "20000 0" "100000 0" "5000 50000"; do
    # shellcheck disable=SC2086
    out=$("$build/bench_scale" $size)
    if [ "$first" = 1 ]; then
        echo "$out" | head -n 1
        first=0
    fi
    echo "$out" | tail -n 1
done
