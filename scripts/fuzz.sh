#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang 14 (libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each one for a
# bounded time from its committed seed corpus, fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [TARGET...]      every target when none is named
#
# FUZZ_SECONDS  seconds per target (60)
# FUZZ_DIR      build directory (build-fuzz); new corpus entries go to
#               FUZZ_DIR/corpus/<target>/, crash inputs to
#               FUZZ_DIR/artifacts/<target>/, logs to FUZZ_DIR/logs/. The
#               committed corpus is only read.
# FUZZ_JOBS     targets run at the same time (the number of CPUs)
#
# Exits 1 when any target finds a fault; its log tail and input are shown.
# A found input belongs, once mended, in a *_test.cpp beside the code, and
# in fuzz/corpus/<target>/ when it is a good seed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

all_targets=(flags dsn url decrypt png cos_error json json_read before_record bucket_endpoint)
seconds="${FUZZ_SECONDS:-60}"
dir="${FUZZ_DIR:-build-fuzz}"
jobs="${FUZZ_JOBS:-$(nproc)}"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=("${all_targets[@]}")
fi
for t in "${targets[@]}"; do
  if [[ ! " ${all_targets[*]} " == *" $t "* ]]; then
    echo "fuzz: unknown target $t (targets: ${all_targets[*]})" >&2
    exit 2
  fi
done
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: FUZZ_SECONDS must be a positive number of seconds" >&2
  exit 2
fi

bash scripts/install-deps.sh
# The fuzzing compiler, its sanitizer runtimes and the independent JSON parser
# the JSON targets check against are needed here only, so they are not in
# install-deps.sh.
missing=()
for p in clang-14 libclang-rt-14-dev nlohmann-json3-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "fuzz: installing ${missing[*]}" >&2
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DENABLE_SANITIZERS=ON -DFUZZ=ON >/dev/null
fuzzers=()
for t in "${targets[@]}"; do fuzzers+=("${t}_fuzzer"); done
cmake --build "$dir" --target "${fuzzers[@]}"

mkdir -p "$dir/logs"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

run_one() {
  local t="$1"
  local dict=()
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t"
  rm -f "$dir/artifacts/$t"/*
  [ -f "fuzz/dict/$t.dict" ] && dict=("-dict=fuzz/dict/$t.dict")
  set +e
  "$dir/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t/" "${dict[@]}" \
    "$dir/corpus/$t" "fuzz/corpus/$t" >"$dir/logs/$t.log" 2>&1
  echo $? >"$dir/logs/$t.rc"
  set -e
}

echo "fuzz: ${targets[*]} for ${seconds}s each, $jobs at a time" >&2
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
wait

# One line per target from libFuzzer's final statistics.
stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }
failed=0
printf '%-15s %-7s %12s %9s %9s %8s\n' target result executions "exec/s" "new units" corpus
for t in "${targets[@]}"; do
  log="$dir/logs/$t.log"
  rc="$(cat "$dir/logs/$t.rc")"
  result=ok
  if [ "$rc" -ne 0 ]; then
    result=FAULT
    failed=1
  fi
  corpus="$(find "$dir/corpus/$t" -type f | wc -l)"
  printf '%-15s %-7s %12s %9s %9s %8s\n' "$t" "$result" \
    "$(stat number_of_executed_units "$log")" "$(stat average_exec_per_sec "$log")" \
    "$(stat new_units_added "$log")" "$corpus"
done
for t in "${targets[@]}"; do
  [ "$(cat "$dir/logs/$t.rc")" -eq 0 ] && continue
  echo >&2
  echo "fuzz: $t found a fault; the end of $dir/logs/$t.log:" >&2
  tail -n 40 "$dir/logs/$t.log" >&2
  for a in "$dir/artifacts/$t"/*; do
    [ -e "$a" ] && echo "fuzz: input kept in $a (replay: $dir/fuzz/${t}_fuzzer $a)" >&2
  done
done
exit "$failed"
