#!/usr/bin/env bash
# Builds the benchmarks in Release, makes the demo archive they read (once,
# cached), runs every benchmark program and prints a summary.
#
#   tools/bench.sh [--regenerate] [-- extra Google Benchmark flags]
#
#   --regenerate  write the demo archive again even when a cached one exists
#                 (needed after the generator changes what it writes)
#
# Build: <repo>/build-bench. Archive: build-bench/archives/demo-1m.db.
# Results: build-bench/results/<program>.json, one per program.
#
# Summary: the median wall time of every benchmark and its peak_rss_mb
# counter where it has one. A benchmark named NAME_floor is the least NAME
# can cost (the same SQLite work without the product around it); for each
# such pair the summary prints NAME / NAME_floor against the goal of 1.2.
set -euo pipefail

readonly RATIO_GOAL=1.2
readonly DEMO_MESSAGES=1000000
readonly DEMO_SEED=7

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-bench"
archives="$build/archives"
results="$build/results"
archive="$archives/demo-1m.db"

regenerate=false
extra_flags=()
while (($# > 0)); do
  case "$1" in
    --regenerate) regenerate=true ;;
    --) shift; extra_flags=("$@"); break ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "bench.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done

note() { printf '\n== %s\n' "$*" >&2; }

# --- Build ------------------------------------------------------------------
note "configuring $build (Release)"
generator=()
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$repo" -B "$build" ${generator[@]+"${generator[@]}"} -DCMAKE_BUILD_TYPE=Release -DTHREADMERE_TESTS=OFF \
  -DTHREADMERE_BENCH=ON >/dev/null

shopt -s nullglob
bench_names=()
for source in "$repo"/bench/*_bench.cc; do bench_names+=("$(basename "$source" .cc)"); done
if ((${#bench_names[@]} == 0)); then
  echo "bench.sh: no bench/*_bench.cc found" >&2
  exit 1
fi
if [[ ! -f "$repo/tools/make_demo_archive.cc" ]]; then
  echo "bench.sh: tools/make_demo_archive.cc is missing; cannot make the demo archive" >&2
  exit 1
fi

jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
note "building make_demo_archive ${bench_names[*]}"
cmake --build "$build" --parallel "$jobs" --target make_demo_archive "${bench_names[@]}"

# --- Demo archive -------------------------------------------------------------
mkdir -p "$archives" "$results"
if $regenerate || [[ ! -f "$archive" ]]; then
  note "writing the demo archive ($DEMO_MESSAGES messages, seed $DEMO_SEED)"
  # The generator writes PATH.partial and renames it, so a cached file is whole.
  "$build/tools/make_demo_archive" --messages "$DEMO_MESSAGES" --seed "$DEMO_SEED" --output "$archive" --force
else
  note "using the cached demo archive $archive (--regenerate to write it again)"
fi

# --- Run ----------------------------------------------------------------------
ran=()
for name in "${bench_names[@]}"; do
  program="$build/bench/$name"
  if [[ ! -x "$program" ]]; then
    echo "bench.sh: $program was not built; skipping it" >&2
    continue
  fi
  out="$results/$name.json"
  rm -f "$out"  # a program that skips itself must not leave an old result behind
  note "running $name"
  THREADMERE_BENCH_ARCHIVE="$archive" "$program" \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out" --benchmark_out_format=json ${extra_flags[@]+"${extra_flags[@]}"}
  if [[ -s "$out" ]]; then ran+=("$out"); fi
done

# --- Summary ------------------------------------------------------------------
note "summary (median of 3 repetitions)"
if ((${#ran[@]} == 0)); then
  echo "no benchmark produced results"
  exit 1
fi
python3 - "$RATIO_GOAL" "${ran[@]}" <<'PY'
import json
import os
import sys

goal = float(sys.argv[1])
to_ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
medians = {}  # benchmark name -> (program, milliseconds, peak MB or None)
peak_overall = 0.0
for path in sys.argv[2:]:
    program = os.path.splitext(os.path.basename(path))[0]
    with open(path) as handle:
        report = json.load(handle)
    rows = [b for b in report.get("benchmarks", []) if b.get("aggregate_name") == "median"]
    if not rows:  # a run without repetitions reports single iterations
        rows = [b for b in report.get("benchmarks", []) if b.get("run_type") == "iteration"]
    for row in rows:
        if row.get("error_occurred"):
            print(f"{program:24} {row['run_name']:40} ERROR: {row.get('error_message', '')}")
            continue
        ms = row["real_time"] * to_ms[row.get("time_unit", "ns")]
        peak = row.get("peak_rss_mb")
        medians[row["run_name"]] = (program, ms, peak)
        if peak is not None:
            peak_overall = max(peak_overall, peak)

for name, (program, ms, peak) in medians.items():
    peak_text = f"  peak RSS {peak:8.1f} MB" if peak is not None else ""
    print(f"{program:24} {name:44} {ms:12.3f} ms{peak_text}")

pairs = [(name[: -len("_floor")], name) for name in medians if name.endswith("_floor")]
for subject, floor in pairs:
    if subject not in medians:
        continue
    ratio = medians[subject][1] / medians[floor][1]
    verdict = "ok" if ratio <= goal else "ABOVE GOAL"
    print(f"ratio {subject} / {floor} = {ratio:.3f} (goal <= {goal}): {verdict}")
if peak_overall:
    print(f"largest peak RSS of any benchmark: {peak_overall:.1f} MB")
PY
