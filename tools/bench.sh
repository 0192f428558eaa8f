#!/usr/bin/env bash
# Builds the benchmarks in Release, makes the demo archives they read (once,
# cached), runs every benchmark program and prints a summary.
#
#   tools/bench.sh [--regenerate] [-- extra Google Benchmark flags]
#
#   --regenerate  write the demo archives again even when cached ones exist
#                 (needed after the generator changes what it writes)
#
# Build: <repo>/build-bench. Archives: build-bench/archives/demo-1m.db, and
# demo-250k.db from the same seed, for programs that compare two sizes (peak
# memory that should not follow the message count). Programs get them as
# THREADMERE_BENCH_ARCHIVE and THREADMERE_BENCH_SMALL_ARCHIVE.
# Results: build-bench/results/<program>.json, one per program.
#
# Each benchmark runs 5 times, its repetitions shuffled among the other
# benchmarks of its program so that a change in machine load hits all alike.
# Summary: the median wall and CPU time of every benchmark, its fastest
# repetition where it computes a "min" statistic, and its peak_rss_mb counter
# where it has one. A benchmark named NAME_floor is the least NAME can cost
# (the same SQLite work without the product around it); for each such pair
# the summary prints NAME / NAME_floor against the goal the floor reports in
# its ratio_goal counter, or 1.2 when it reports none; a ratio_goal of 0
# means the ratio is only reported, without a verdict. A benchmark that
# reports a time_goal_ms counter is judged against that wall time alone. The fastest
# repetitions decide when both have them, since they are the runs least
# disturbed by other work on the machine; otherwise the medians do.
# Last comes one table of the speed and memory goals: each goal, what was
# measured, and the ratio (1.00 or less meets the goal); the figures without
# a goal (the conversation list) are reported in it too.
set -euo pipefail

readonly RATIO_GOAL=1.2
readonly DEMO_MESSAGES=1000000
readonly DEMO_SMALL_MESSAGES=250000
readonly DEMO_SEED=7

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-bench"
archives="$build/archives"
results="$build/results"
archive="$archives/demo-1m.db"
small_archive="$archives/demo-250k.db"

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
cmake --build "$build" --parallel "$jobs" --target threadmere make_demo_archive "${bench_names[@]}"

# --- Demo archives ------------------------------------------------------------
mkdir -p "$archives" "$results"
make_archive() {  # PATH MESSAGES
  if $regenerate || [[ ! -f "$1" ]]; then
    note "writing the demo archive $1 ($2 messages, seed $DEMO_SEED)"
    # The generator writes PATH.partial and renames it, so a cached file is whole.
    "$build/tools/make_demo_archive" --messages "$2" --seed "$DEMO_SEED" --output "$1" --force
  else
    note "using the cached demo archive $1 (--regenerate to write it again)"
  fi
}
make_archive "$archive" "$DEMO_MESSAGES"
make_archive "$small_archive" "$DEMO_SMALL_MESSAGES"
# The same demo as a phone's backup, unencrypted and encrypted with a made-up
# password (a phone's rounds), for the program that opens an encrypted backup.
backups="$archives/demo-1m-backups"
if $regenerate || [[ ! -f "$backups/encrypted/Manifest.plist" ]]; then
  note "writing the demo backups $backups ($DEMO_MESSAGES messages, seed $DEMO_SEED)"
  rm -rf "$backups"
  mkdir -p "$backups"
  printf 'bench-password\n' > "$backups/password"
  "$build/tools/make_demo_archive" --messages "$DEMO_MESSAGES" --seed "$DEMO_SEED" --ios-backup "$backups/plain"
  "$build/tools/make_demo_archive" --messages "$DEMO_MESSAGES" --seed "$DEMO_SEED" --ios-backup "$backups/encrypted" \
    --ios-password-file "$backups/password"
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
  THREADMERE_BENCH_ARCHIVE="$archive" THREADMERE_BENCH_SMALL_ARCHIVE="$small_archive" \
    THREADMERE_BENCH_BACKUPS="$backups" "$program" \
    --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$out" --benchmark_out_format=json ${extra_flags[@]+"${extra_flags[@]}"}
  if [[ -s "$out" ]]; then ran+=("$out"); fi
done

# The home page in a headless browser, against the same build.
page_out="$results/page_load_bench.json"
rm -f "$page_out"
note "running page_load_bench (headless Chromium)"
if THREADMERE_UI_NO_BROWSER= "$repo/tools/ui_setup.sh" >/dev/null && \
  THREADMERE_BIN="$build/threadmere" THREADMERE_DEMO_TOOL="$build/tools/make_demo_archive" \
    node "$repo/bench/page_load_bench.mjs" --out "$page_out" && [[ -s "$page_out" ]]; then
  ran+=("$page_out")
else
  echo "bench.sh: page_load_bench did not run (see above)" >&2
fi

# --- Summary ------------------------------------------------------------------
note "summary (5 repetitions of each benchmark, run interleaved)"
if ((${#ran[@]} == 0)); then
  echo "no benchmark produced results"
  exit 1
fi
python3 - "$RATIO_GOAL" "${ran[@]}" <<'PY'
import json
import os
import re
import sys


def base_name(run_name):
    # How a benchmark is timed or how often it runs is not part of the name
    # its floor and its goal know it by.
    name = re.sub(r"/(iterations|repeats):\d+", "", run_name)
    for suffix in ("/real_time", "/process_time"):
        name = name[: -len(suffix)] if name.endswith(suffix) else name
    return name

goal = float(sys.argv[1])
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def shown(ns):
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= size:
            return f"{ns / size:9.3f} {unit:2}"
    return f"{ns:9.3f} ns"


aggregates = {}  # name -> {"median": row, "min": row, ...}
goals = {}  # floor name -> the ratio goal it reports
time_goals = {}  # name -> the wall time in milliseconds it should stay within
order = []
programs = {}
busy = []
for path in sys.argv[2:]:
    program = os.path.splitext(os.path.basename(path))[0]
    with open(path) as handle:
        report = json.load(handle)
    context = report.get("context", {})
    load, cpus = context.get("load_avg", [0])[0], context.get("num_cpus", 1)
    if load > 0.5 * cpus:
        busy.append(f"{program} (load {load:.1f} on {cpus} CPUs)")
    for row in report.get("benchmarks", []):
        name = base_name(row["run_name"])
        if row.get("error_occurred"):
            print(f"{program:24} {name:46} ERROR: {row.get('error_message', '')}")
            continue
        # A run without repetitions reports single iterations: use those as the median.
        kind = row.get("aggregate_name", "median") if row.get("run_type") == "aggregate" else "median"
        if name not in aggregates:
            aggregates[name] = {}
            order.append(name)
            programs[name] = program
        scale = TO_NS[row.get("time_unit", "ns")]
        aggregates[name][kind] = (row["real_time"] * scale, row["cpu_time"] * scale, row.get("peak_rss_mb"))
        if "ratio_goal" in row:
            goals[name] = float(row["ratio_goal"])
        if "time_goal_ms" in row:
            time_goals[name] = float(row["time_goal_ms"])

print(f"{'program':24} {'benchmark':46} {'wall':>12}  {'cpu':>12}  {'fastest':>12}  peak RSS")
for name in order:
    real, cpu, peak = aggregates[name]["median"]
    fastest = aggregates[name].get("min")
    fastest_text = shown(fastest[0]) if fastest else " " * 12
    peak_text = f"  {peak:6.1f} MB" if peak is not None else ""
    print(f"{programs[name]:24} {name:46} {shown(real)}  {shown(cpu)}  {fastest_text}{peak_text}")

for floor in [name for name in order if name.endswith("_floor")]:
    subject = floor[: -len("_floor")]
    if subject not in aggregates:
        continue
    wall = aggregates[subject]["median"][0] / aggregates[floor]["median"][0]
    cpu = aggregates[subject]["median"][1] / aggregates[floor]["median"][1]
    text = f"ratio {subject} / {floor}: median wall {wall:.3f}, median cpu {cpu:.3f}"
    decisive = wall
    if "min" in aggregates[subject] and "min" in aggregates[floor]:
        decisive = aggregates[subject]["min"][0] / aggregates[floor]["min"][0]
        text += f", fastest wall {decisive:.3f}"
    pair_goal = goals.get(floor, goal)
    if pair_goal <= 0:
        print(f"{text} (no goal: reported only)")
        continue
    verdict = "ok" if decisive <= pair_goal else "ABOVE GOAL"
    print(f"{text} (goal <= {pair_goal}): {verdict}")
for name, limit_ms in time_goals.items():
    row = aggregates[name].get("min") or aggregates[name]["median"]
    wall_ms = row[0] / 1e6
    verdict = "ok" if wall_ms <= limit_ms else "ABOVE GOAL"
    print(f"time {name}: fastest wall {wall_ms:.1f} ms (goal <= {limit_ms:g} ms): {verdict}")
# A benchmark run on both archives is named NAME and small_NAME after its last "/".
for name in order:
    head, _, tail = name.rpartition("/")
    if not tail.startswith("small_"):
        continue
    large = f"{head}/{tail[len('small_'):]}" if head else tail[len("small_"):]
    if large not in aggregates:
        continue
    small_peak, large_peak = aggregates[name]["median"][2], aggregates[large]["median"][2]
    if small_peak is not None and large_peak is not None:
        print(f"peak RSS {large}: {large_peak:.1f} MB, {small_peak:.1f} MB on the small archive "
              f"({large_peak - small_peak:+.1f} MB)")
peaks = [row[2] for rows in aggregates.values() for row in rows.values() if row[2] is not None]
if peaks:
    print(f"largest peak RSS of any benchmark: {max(peaks):.1f} MB")

# --- The goals at a glance ---------------------------------------------------
# One row per goal: what was measured, the goal, and measured / goal turned so
# that 1.00 or less meets it (goal / measured for rates). Pairs compare their
# fastest repetitions where both have them, as above; single figures are
# medians. A row whose benchmarks did not run is left out.
counters = {}  # name -> the median row's counters
for path in sys.argv[2:]:
    with open(path) as handle:
        for row in json.load(handle).get("benchmarks", []):
            name = base_name(row["run_name"])
            if row.get("run_type") != "aggregate" or row.get("aggregate_name") == "median":
                counters[name] = row


def wall(name):
    return aggregates[name]["median"][0] if name in aggregates else None


def pair(subject, base):
    if subject not in aggregates or base not in aggregates:
        return None
    if "min" in aggregates[subject] and "min" in aggregates[base]:
        return aggregates[subject]["min"][0] / aggregates[base]["min"][0]
    return aggregates[subject]["median"][0] / aggregates[base]["median"][0]


def counter(name, field):
    value = counters.get(name, {}).get(field)
    return float(value) if value is not None else None


def ms(ns):
    return f"{ns / 1e6:.1f} ms"


rows = []  # (what, measured text, goal text, ratio or None)


def at_most(what, measured, limit, shown, goal_text):
    if measured is not None:
        rows.append((what, shown(measured), goal_text, measured / limit if limit > 0 else None))


def at_least(what, measured, floor, shown, goal_text):
    if measured:
        rows.append((what, shown(measured), goal_text, floor / measured))


big = "large_conversation"
at_most("Quick Take asked again (cache hit / cold)", pair(f"QuickTake/{big}_warm", f"QuickTake/{big}_cold"), 0.1,
        lambda r: f"{r:.3f}x ({ms(wall(f'QuickTake/{big}_warm'))})", "<= 0.1x")
for page, label in (("first", "first"), ("deep", "200 deep"), ("last", "last")):
    at_most(f"message page, {label}", wall(f"MessagePage/{big}_{page}"), 50e6, ms, "<= 50 ms")
at_least("export end to end over loopback", counter(f"ExportRoute/{big}", "items_per_second"), 500000,
         lambda r: f"{r:,.0f} rows/s", ">= 500,000 rows/s")
at_least("VADER scorer, one core", counter("Vader/archive_texts", "items_per_second"), 860000,
         lambda r: f"{r:,.0f} texts/s", ">= 860,000 texts/s")
legacy = "LegacyRoute/messages_unbounded"
at_most("legacy unbounded messages, time / aggregate pass", pair(legacy, f"{legacy}_floor"), 2.0,
        lambda r: f"{r:.2f}x ({ms(wall(legacy))})", "<= 2x")
peak, body = counter(legacy, "peak_rss_mb"), counter(legacy, "body_mb")
at_most("legacy unbounded messages, peak memory / body", peak / body if peak and body else None, 1.5,
        lambda r: f"{r:.2f}x ({peak:.0f} / {body:.0f} MB)", "<= 1.5x")
at_most("cold Quick Take / cold overview", pair(f"QuickTake/{big}_cold", f"Overview/{big}_cold"), 1.2,
        lambda r: f"{r:.2f}x ({ms(wall(f'QuickTake/{big}_cold'))})", "<= 1.2x")
for name, label in (("ConversationList/cold", "conversation list, cold"),
                    ("ConversationList/warm", "conversation list, from the cache"),
                    (f"ConversationEntry/{big}_cold", "one conversation's list entry, cold")):
    at_most(label, wall(name), 0, ms, "reported")
reactions = "ReactionInsights/archive"
at_most("archive reaction insights / bare pass over the reactions", pair(reactions, f"{reactions}_floor"), 1.3,
        lambda r: f"{r:.2f}x ({ms(wall(reactions))})", "<= 1.3x")
at_most("archive reaction insights asked again (cache hit)", wall(f"{reactions}_cached"), 0, ms, "reported")
includes = "MessagePage/includes"
at_most("message page with reactions, replies, edits / without", pair(includes, f"{includes}_floor"), 1.5,
        lambda r: f"{r:.2f}x ({ms(wall(includes))})", "<= 1.5x")
unlock = "UnlockBackup/phone_rounds"
at_most("encrypted backup unlock, phone's rounds / bare PBKDF2", pair(unlock, f"{unlock}_floor"), 1.1,
        lambda r: f"{r:.3f}x ({ms(wall(unlock))})", "<= 1.1x")
decrypt = "DecryptMessages/archive"
at_most("sms.db decryption time / EVP AES-256-CBC of the file", pair(decrypt, f"{decrypt}_floor"), 1.25,
        lambda r: f"{r:.3f}x ({1 / r:.2f}x the throughput)", "<= 1.25x (>= 0.8x rate)")
at_most("sms.db decryption peak memory beyond the clear database", counter(decrypt, "peak_over_clear_mb"), 64.0,
        lambda v: f"{v:.1f} MB", "<= 64 MB")
for kind in ("JPEG", "HEIC"):
    thumbnail = f"Thumbnail/{kind.lower()}_12mp"
    at_most(f"small thumbnail of a 12 MP {kind} / vipsthumbnail's work", pair(thumbnail, f"{thumbnail}_floor"), 1.2,
            lambda r, t=thumbnail: f"{r:.2f}x ({ms(wall(t))})", "<= 1.2x")
at_most("thumbnail from the cache, over loopback", wall("ThumbnailCacheHit/route"), 2e6,
        lambda v: f"{v / 1e6:.2f} ms", "<= 2 ms")
photos = "MessagePagePhotos/page_of_50"
at_most("page of 50, 10 cold photos / (10 thumbnails / 2)", pair(photos, f"{photos}_floor"), 1.3,
        lambda r: f"{r:.2f}x ({ms(wall(photos))})", "<= 1.3x")
soak = "ServerMemory/soak_then_unbounded_lists"
for field, label in (("soak_peak_mb", "server peak memory after the soak"),
                     ("peak_rss_mb", "server peak memory after ten unbounded lists"),
                     ("beyond_largest_response_mb", "  of which beyond the largest response")):
    limit = 150.0 if field == "beyond_largest_response_mb" else 0
    at_most(label, counter(soak, field), limit, lambda v: f"{v:.1f} MB", "< 150 MB" if limit else "reported")

if rows:
    print()
    print(f"{'goal':52} {'measured':>28}  {'goal':>18}  {'ratio':>6}")
    for what, measured, goal_text, ratio in rows:
        verdict = "" if ratio is None else ("  ok" if ratio <= 1.0 else "  MISSED")
        ratio_text = f"{ratio:6.2f}" if ratio is not None else " " * 6
        print(f"{what:52} {measured:>28}  {goal_text:>18}  {ratio_text}{verdict}")
for note in busy:
    print(f"warning: the machine was busy during {note}; wall times are noisy")
PY
