#!/usr/bin/env bash
# Builds the message body fuzzer with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for the given number of seconds
# (default 60) on a corpus seeded from the encoder and the sample bodies in
# tests/data/typedstream.
#   fuzz/build_and_run.sh [seconds]
# FUZZ_WORK names the folder for the binaries, corpus and crash files
# (default /tmp/threadmere-typedstream-fuzz); the corpus grows across runs.
set -euo pipefail

seconds="${1:-60}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${FUZZ_WORK:-/tmp/threadmere-typedstream-fuzz}"
cxx="${CXX_FUZZ:-clang++}"

mkdir -p "$work/corpus" "$work/seeds" "$work/artifacts"
sources=("$repo/src/store/typedstream_decoder.cc" "$repo/tools/typedstream_encoder.cc"
         "$repo/fuzz/typedstream_fuzz.cc")
flags=(-std=c++20 -g -O1 -I"$repo/src" -I"$repo/tools" -Wall -Wextra)

"$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "${sources[@]}" -o "$work/typedstream_fuzz"
"$cxx" "${flags[@]}" -DTHREADMERE_FUZZ_SEED_WRITER "${sources[@]}" -o "$work/seed_writer"

"$work/seed_writer" "$work/seeds"
cp "$repo"/tests/data/typedstream/*.typedstream "$work/seeds/"

# Words of the format, so mutations can splice in tags, names and type encodings.
cat > "$work/typedstream.dict" <<'WORDS'
"\x04\x0Bstreamtyped\x81\xE8\x03"
"\x84"
"\x85"
"\x86"
"\x81"
"\x82"
"\x83"
"\x92"
"NSAttributedString"
"NSMutableAttributedString"
"NSString"
"NSMutableString"
"NSObject"
"NSDictionary"
"NSNumber"
"iI"
"[4c]"
"{CGSize=dd}"
"*"
"+"
"@"
"#"
":"
WORDS

exec "$work/typedstream_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -dict="$work/typedstream.dict" -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$work/seeds"
