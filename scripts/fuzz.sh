#!/usr/bin/env bash
# Runs every fuzz target of the fuzz preset's build: first the inputs that once made it fail
# (fuzz/regressions/<target>/), then SECONDS of fuzzing from its seed corpus
# (fuzz/corpus/<target>/). New corpus entries and crash inputs go to a scratch folder; the
# repository is left as it is. Prints each target's final figures; exits non-zero when any
# target failed, after running them all. With FUZZ_RUNS set, a target also stops after that
# many executions (the long run: FUZZ_RUNS=10000000 scripts/fuzz.sh 3600); with FUZZ_OUT set,
# the scratch folder (logs, grown corpus, crash inputs) is that folder and is kept; FUZZ_TIMEOUT
# sets the seconds one input may take (10; give more on a busy machine).
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
bin=build/fuzz/fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

if [ -n "${FUZZ_OUT:-}" ]; then
  scratch=$FUZZ_OUT
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d /tmp/tonefold-fuzz-run.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
fi
failed=()
for t in "${targets[@]}"; do
  exe="$bin/fuzz_$t"
  mkdir -p "$scratch/$t/corpus" "$scratch/$t/crashes"
  log="$scratch/$t/log"
  status=0
  if [ -d "fuzz/regressions/$t" ] && compgen -G "fuzz/regressions/$t/*" >/dev/null; then
    "$exe" -rss_limit_mb=2048 fuzz/regressions/$t/* >"$log" 2>&1 || status=$?
  fi
  if ((status == 0)); then
    "$exe" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} -timeout="${FUZZ_TIMEOUT:-10}" \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$scratch/$t/crashes/" "$scratch/$t/corpus" "fuzz/corpus/$t" \
      >>"$log" 2>&1 || status=$?
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  if ((status == 0)); then
    echo "fuzz_$t: ok, ${runs:-0} runs${secs:+ in $secs s}, $cov, $ft"
  else
    echo "fuzz_$t: FAILED (exit $status)"
    grep -E 'ERROR|SUMMARY|==[0-9]+==|Test unit written|runtime error' "$log" | head -20
    failed+=("$t")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
