#!/usr/bin/env bash
# Instructions per packet of the packet roads and the baseline, counted by
# callgrind: road_bench's fixed-count mode runs each road twice, for a short
# and a long count, and the difference of the two totals over the difference
# of the counts is the cost of one packet (boot and set-up cancel out).
# With --top N, the functions that cost the most per packet are listed too;
# with --pps, road_bench's own run follows, and each road's packets per
# core-second are shown beside its instructions per packet.
#
#   bench/road_instructions.sh [--build DIR] [--bin PATH] [--top N] [--pps]
#                              [--roads "baseline punt inject"] [--sizes "64 256 1500"]
#
# Builds road_bench (Release, -DRPBOARD_BENCH=ON) in DIR (default build-bench)
# unless --bin names one. Needs valgrind and callgrind_annotate.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-bench"
bin=""
top=0
pps=0
roads="baseline punt inject"
sizes="64 256 1500"
short=64
long=1088
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --top) top="$2"; shift 2 ;;
    --pps) pps=1; shift ;;
    --roads) roads="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --packets) long="$2"; shift 2 ;;
    *) echo "road_instructions.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ "$long" -gt "$short" ] || { echo "road_instructions.sh: --packets must exceed $short" >&2; exit 2; }

if [ -z "$bin" ]; then
  launcher=()
  command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRPBOARD_BENCH=ON "${launcher[@]}" > /dev/null
  ninja -C "$build" road_bench > /dev/null
  bin="$build/bench/road_bench"
fi
# The bench runs from its own folder, where the modules are found.
cd "$(dirname "$bin")"
bin="./$(basename "$bin")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one road for n packets under callgrind; prints the total instructions.
count() {
  local spec=$1 n=$2 out="$work/$1.$2.out"
  out=${out//:/_}
  if ! valgrind --tool=callgrind --callgrind-out-file="$out" "$bin" --count="$spec:$n" > "$out.log" 2>&1; then
    echo "road_instructions.sh: $spec:$n failed:" >&2
    grep -v '^==' "$out.log" | tail -5 >&2
    return 1
  fi
  awk '/^summary:/ { print $2 }' "$out"
}

# The functions whose own instructions grew most from the short run to the
# long one, per packet.
top_functions() {
  local a=$1 b=$2 packets=$3
  python3 - "$a" "$b" "$packets" "$top" << 'EOF'
import re, subprocess, sys
a, b, packets, top = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def costs(f):
    out = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=no", f],
                         capture_output=True, text=True).stdout
    c = {}
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(.*)$", line)
        if m and ":" in m.group(2):
            name = re.sub(r"\s*\[[^\]]*\]\s*$", "", m.group(2).split(":", 1)[1]).strip()
            c[name] = c.get(name, 0) + int(m.group(1).replace(",", ""))
    return c
ca, cb = costs(a), costs(b)
diff = sorted(((cb.get(k, 0) - ca.get(k, 0)) / packets, k) for k in cb)
for per, name in reversed(diff[-top:]):
    print(f"    {per:9.0f}  {name[:110]}")
EOF
}

declare -A instr
printf '%-9s %6s %14s\n' road bytes instr/packet
for road in $roads; do
  for size in $sizes; do
    a=$(count "$road:$size" "$short")
    b=$(count "$road:$size" "$long")
    instr[$road:$size]=$(printf '%.0f' "$(echo "($b - $a) / ($long - $short)" | bc -l)")
    printf '%-9s %6s %14s\n' "$road" "$size" "${instr[$road:$size]}"
    if [ "$top" -gt 0 ]; then
      f="$work/$road:$size"
      top_functions "${f//:/_}.$short.out" "${f//:/_}.$long.out" "$((long - short))"
    fi
  done
done

if [ "$pps" = 1 ]; then
  # The baseline always runs: the bench's closing table sets each road beside it.
  filter="BM_(Baseline|$(echo "$roads" | sed 's/baseline/Baseline/; s/punt/PuntRoad/; s/inject/InjectRoad/; s/ /|/g'))/($(echo "$sizes" | tr ' ' '|'))\$"
  "$bin" --benchmark_filter="$filter" --benchmark_min_time=0.5 > "$work/pps.txt" 2> /dev/null
  printf '\n%-9s %6s %14s %16s %16s\n' road bytes instr/packet pps/core baseline
  # The bench's closing table: road, bytes, pps/core, baseline, ratio.
  awk 'f && NF == 5 { print } /^road / { f = 1 }' "$work/pps.txt" | while read -r road size per base ratio; do
    printf '%-9s %6s %14s %16s %16s\n' "$road" "$size" "${instr[$road:$size]:--}" "$per" "$base"
  done
fi
