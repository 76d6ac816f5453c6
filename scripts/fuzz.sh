#!/usr/bin/env bash
# Runs every libFuzzer target for a fixed time each, starting from its seeds in fuzz/corpus.
#   scripts/fuzz.sh SECONDS [BUILD_DIR]
# Targets run side by side, FUZZ_JOBS at a time (default: one per core), so the whole run
# takes about SECONDS × targets / cores while each target still gets SECONDS of its own.
# New inputs go to BUILD_DIR/fuzz/work/<target> (kept between runs, never into the tree);
# a crash or a broken property leaves BUILD_DIR/fuzz/artifacts/<target>-crash-… and fails.
set -euo pipefail
seconds=${1:?seconds per target}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build-asan}
max_len=${FUZZ_MAX_LEN:-65536}
jobs=${FUZZ_JOBS:-$(nproc)}

mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -name '*_fuzz' -type f -perm -u+x | sort)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets in $build/fuzz (configure with -DOSTREL_FUZZ=ON)" >&2
  exit 1
fi

# One target for its time; its log stays in BUILD_DIR/fuzz/<target>.log.
run_target() {
  local target=$1 name
  name=$(basename "$target")
  local work="$build/fuzz/work/$name" artifacts="$build/fuzz/artifacts"
  mkdir -p "$work" "$artifacts"
  "$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
    "$work" "$root/fuzz/corpus/$name" >"$build/fuzz/$name.log" 2>&1
}

failed=()
declare -A running=()  # pid -> target name

# Waits for one running target to end and reports it.
reap_one() {
  local pid= status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local name=${running[$pid]}
  unset "running[$pid]"
  if ((status != 0)); then
    tail -n 40 "$build/fuzz/$name.log"
    echo "fuzz: $name FAILED"
    failed+=("$name")
  else
    echo "fuzz: $name for ${seconds}s"
    grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz/$name.log" || true
  fi
}

for target in "${targets[@]}"; do
  while ((${#running[@]} >= jobs)); do reap_one; done
  run_target "$target" &
  running[$!]=$(basename "$target")
done
while ((${#running[@]})); do reap_one; done

if ((${#failed[@]})); then
  echo "fuzz: FAILED ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no finding"
