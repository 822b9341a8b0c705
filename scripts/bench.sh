#!/usr/bin/env bash
# Benchmarks the command's avatar preparation (fixturelinks::LoadAssets) over three sets
# of ten PNGs, against the floor (decode, digest and JPEG work only) and two
# peers doing the whole job (libvips with a full Lanczos-3 on one thread,
# and Pillow). Every run is one process; the contestants take turns within
# each round, so that a machine that speeds up or slows down during the
# benchmark shifts them all alike, and the ratios are the medians of each
# round's own ratios.
#
#   scripts/bench.sh           one line per set on standard output:
#     bench SET: project P s, floor F s, best peer B s (NAME), project/floor R,
#                project/peer Q, peak RSS M MiB
#   scripts/bench.sh --check   the SHA-256 of every thumbnail of the three
#                              sets, compared with bench/thumbs.sha256
#
# Settings from the environment: RUNS (rounds per set, default 7),
# SETS (default "typical mixed max"), BENCH_BUILD_DIR (default build-bench).
# The build uses the project's default build type, as the shipped binary
# does. Every time of every run is kept in $BENCH_BUILD_DIR/bench/runs.txt.
set -euo pipefail
export LC_ALL=C

cd "$(dirname "$0")/.."
root=$PWD
build=${BENCH_BUILD_DIR:-build-bench}
case $build in
  /*) ;;
  *) build=$root/$build ;;
esac
runs=${RUNS:-7}
read -r -a sets <<<"${SETS:-typical mixed max}"
mode=bench
case "${1:-}" in
  "") ;;
  --check) mode=check ;;
  *)
    echo "usage: scripts/bench.sh [--check]" >&2
    exit 2
    ;;
esac
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "bench: RUNS must be a positive number" >&2
  exit 2
fi
for set in "${sets[@]}"; do
  case $set in
    typical | mixed | max) ;;
    *)
      echo "bench: unknown set $set (typical, mixed, max)" >&2
      exit 2
      ;;
  esac
done

# The peers are only needed here, so they are not among the build's
# dependencies (scripts/install-deps.sh) and CI never installs them.
peer_packages=(libvips-dev libvips-tools python3-pil)
missing=()
for p in "${peer_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ] && [ "$mode" = bench ]; then
  sudo=
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "bench: installing ${missing[*]}" >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

echo "bench: building in $build" >&2
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_PROJECT_migrate_test_avatars_cos_INCLUDE="$root/bench/project_include.cmake" >/dev/null
targets=(bench_make_sets bench_assets bench_compare_thumbs bench_floor)
[ "$mode" = bench ] && targets+=(bench_peer_vips)
cmake --build "$build" --target "${targets[@]}" >/dev/null
bin=$build/bench

# The sets are made again only when what decides their bytes has changed.
setdir=$bin/sets
stamp=$({
  sha256sum bench/make_sets.cpp internal/testusers/fixtures.cpp
  dpkg-query -W -f='${Version}\n' libspng0 zlib1g 2>/dev/null || true
} | sha256sum | cut -d' ' -f1)
if [ "$(cat "$setdir/stamp" 2>/dev/null || true)" != "$stamp" ] ||
  [ "$(find "$setdir" -name '*.png' 2>/dev/null | wc -l)" -ne 30 ]; then
  echo "bench: making the sets in $setdir" >&2
  rm -rf "$setdir"
  "$bin/bench_make_sets" "$setdir" >"$bin/sets.txt"
  echo "$stamp" >"$setdir/stamp"
fi

if [ "$mode" = check ]; then
  "$bin/bench_compare_thumbs" "$setdir/typical" "$setdir/max" "$setdir/mixed" >"$bin/thumbs.sha256"
  cat "$bin/thumbs.sha256"
  if diff -u bench/thumbs.sha256 "$bin/thumbs.sha256" >&2; then
    echo "check: all $(wc -l <"$bin/thumbs.sha256") thumbnails identical to bench/thumbs.sha256" >&2
    exit 0
  fi
  echo "check: thumbnails differ from bench/thumbs.sha256 (diff above)" >&2
  exit 1
fi

python=/usr/bin/python3
vips_version=$(pkg-config --modversion vips)
pillow_version=$($python -c 'import PIL; print(PIL.__version__)')
names=(project floor libvips Pillow)
labels=(project floor "libvips $vips_version" "Pillow $pillow_version")

# Runs contestant $1 over set directory $2 once and prints its wall time in
# seconds; the project's run also leaves its peak RSS in $bin/last_rss and
# its own report (time inside LoadAssets, CPU time) in $bin/runs.txt.
run_one() {
  local who=$1 dir=$2 out=$bin/last.out t0 t1
  local files=("$dir"/*.png)
  local cmd
  case $who in
    project) cmd=("$bin/bench_assets" "$dir") ;;
    floor) cmd=("$bin/bench_floor" "${files[@]}") ;;
    libvips) cmd=("$bin/bench_peer_vips" "${files[@]}") ;;
    Pillow) cmd=("$python" bench/peer_pillow.py "${files[@]}") ;;
  esac
  t0=$EPOCHREALTIME
  if ! "${cmd[@]}" >"$out" 2>"$bin/last.err"; then
    echo "bench: $who failed on $dir:" >&2
    cat "$bin/last.err" >&2
    exit 1
  fi
  t1=$EPOCHREALTIME
  if [ "$who" = project ]; then
    awk '$1 == "peak_rss_kib" { print $2 }' "$out" >"$bin/last_rss"
    if [ "$recording" = yes ]; then
      awk -v s="${dir##*/}" '{ printf "%s   project %s %s\n", s, $1, $2 }' "$out" >>"$bin/runs.txt"
    fi
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

# The times of contestant $1 in the current set, one a line.
times_of() { tr ' ' '\n' <<<"${times[$1]}" | grep .; }

# The ratio of $1 to $2 in each round, then their median: drift within the
# benchmark moves both sides of a round alike.
ratio() { paste <(times_of "$1") <(times_of "$2") | awk '{ printf "%.6f\n", $1 / $2 }' | median; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "bench: $runs rounds per set, $(nproc) cores" >&2
: >"$bin/runs.txt"
for set in "${sets[@]}"; do
  dir=$setdir/$set
  # One unrecorded round first: page cache, dynamic loader, Python's caches.
  recording=no
  for who in "${names[@]}"; do run_one "$who" "$dir" >/dev/null; done
  recording=yes
  declare -A times=()
  rss_max=0
  for ((r = 0; r < runs; r++)); do
    # Each round starts with the next contestant, so that none always
    # follows the same one.
    for ((k = 0; k < ${#names[@]}; k++)); do
      who=${names[$(((r + k) % ${#names[@]}))]}
      t=$(run_one "$who" "$dir")
      times[$who]+="$t "
      echo "$set $((r + 1)) $who $t" >>"$bin/runs.txt"
      if [ "$who" = project ]; then
        rss=$(cat "$bin/last_rss")
        [ "$rss" -gt "$rss_max" ] && rss_max=$rss
      fi
    done
  done

  declare -A med=()
  for who in "${names[@]}"; do
    med[$who]=$(times_of "$who" | median)
  done
  best=libvips
  best_label=${labels[2]}
  if awk -v a="${med[Pillow]}" -v b="${med[libvips]}" 'BEGIN { exit !(a < b) }'; then
    best=Pillow
    best_label=${labels[3]}
  fi
  r_floor=$(ratio project floor)
  r_peer=$(ratio project "$best")
  echo "$set medians: project ${med[project]} floor ${med[floor]} libvips ${med[libvips]} Pillow ${med[Pillow]}" >>"$bin/runs.txt"
  awk -v set="$set" -v p="${med[project]}" -v f="${med[floor]}" -v b="${med[$best]}" \
    -v name="$best_label" -v rf="$r_floor" -v rp="$r_peer" -v rss="$rss_max" 'BEGIN {
      printf "bench %s: project %.3f s, floor %.3f s, best peer %.3f s (%s), project/floor %.2f, project/peer %.2f, peak RSS %.1f MiB\n",
        set, p, f, b, name, rf, rp, rss / 1024
    }'
  unset times med
done
