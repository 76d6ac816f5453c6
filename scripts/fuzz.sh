#!/usr/bin/env bash
# Runs every libFuzzer target for a fixed time each, starting from its seeds in fuzz/corpus.
#   scripts/fuzz.sh SECONDS [BUILD_DIR]
# New inputs go to BUILD_DIR/fuzz/work/<target> (kept between runs, never into the tree);
# a crash or a broken property leaves BUILD_DIR/fuzz/artifacts/<target>-crash-… and fails.
set -euo pipefail
seconds=${1:?seconds per target}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build-asan}
max_len=${FUZZ_MAX_LEN:-65536}

mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -name '*_fuzz' -type f -perm -u+x | sort)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets in $build/fuzz (configure with -DOSTREL_FUZZ=ON)" >&2
  exit 1
fi

failed=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  seeds="$root/fuzz/corpus/$name"
  work="$build/fuzz/work/$name"
  artifacts="$build/fuzz/artifacts"
  mkdir -p "$work" "$artifacts"
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
      "$work" "$seeds" >"$build/fuzz/$name.log" 2>&1; then
    tail -n 40 "$build/fuzz/$name.log"
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz/$name.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: FAILED ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no finding"
