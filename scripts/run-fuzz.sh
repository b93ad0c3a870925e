#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (make fuzz) for the same number of
# seconds, as many at once as there are jobs: each is one process on one
# core, so on a machine of two cores two run side by side.
#
#   scripts/run-fuzz.sh <fuzz build folder> <seconds> <jobs>
#
# A target starts from fuzz/seeds/<target> and fuzz/<target>.dict when they
# exist; the inputs it finds go to <build>/corpus/<target>, and an input that
# fails to <build>/crash-... (or leak-, timeout-). Its own messages
# (parse errors by the thousand) go to <build>/<target>.log, shown only when
# it fails. Each target that ran clean says how many inputs it ran a second,
# from libFuzzer's final stats: the executed units over the seconds it took.
# Ends with status 1 when any target found a failure.
set -euo pipefail

build=$1
seconds=$2
jobs=$3
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# "<target>: <rate> inputs a second" from the log's "Done <units> runs in
# <seconds> second(s)" and stat::number_of_executed_units.
inputs_per_second() {
  awk -v target="$1" '
    /^Done [0-9]+ runs in [0-9]+ second/ { seconds = $5 }
    /^stat::number_of_executed_units:/ { units = $2 }
    END {
      if (seconds > 0) printf "fuzz: %s: %.1f inputs a second (%d in %d s)", target, units / seconds, units, seconds
      else printf "fuzz: %s: %d inputs, no whole second", target, units
    }' "$1.log"
}
export -f inputs_per_second

run_target() {
  local binary=$1 seconds=$2 source_dir=$3 build=$4
  local target=${binary#./}
  local extra=()
  [[ -f $source_dir/fuzz/$target.dict ]] && extra+=("-dict=$source_dir/fuzz/$target.dict")
  # Absolute paths: a target may work in a folder of its own.
  local corpus="$PWD/corpus/$target"
  mkdir -p "$corpus"
  local seeds=()
  [[ -d $source_dir/fuzz/seeds/$target ]] && seeds+=("$source_dir/fuzz/seeds/$target")
  if "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$PWD/" "${extra[@]}" "$corpus" \
      "${seeds[@]}" >"$target.log" 2>&1; then
    # One block per target, written at once, so that targets side by side
    # do not interleave their lines.
    printf 'fuzz: %s for %s s\n%s\n%s\n' "$binary" "$seconds" \
      "$(grep -E '^(Done|stat::number_of_executed_units)' "$target.log")" \
      "$(inputs_per_second "$target")"
  else
    printf 'fuzz: %s for %s s\n%s\nfuzz: %s found a failure (whole output in %s/%s.log)\n' "$binary" "$seconds" \
      "$(tail -n 200 "$target.log")" "$target" "$build" "$target"
    return 1
  fi
}
export -f run_target

cd "$build"
failed=0
printf '%s\n' ./*_fuzz | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} "$seconds" "$source_dir" "$build" || failed=1
exit "$failed"
