#!/usr/bin/env bash
# End-to-end tests: the real application under Xvfb, driven through
# WebKitWebDriver by the node tests in tests/e2e/tests/. Screenshots go to
# tests/e2e/out/. Test files given as arguments (relative to tests/e2e, as
# tests/exit.test.js) run alone.
#
# The files are independent of each other: KELVRA_E2E_JOBS of them (default:
# one per two cores, at least two) run at once, each in its own node process
# under its own Xvfb. A file's output is printed whole when it ends, and a
# summary of all of them at the end. KELVRA_E2E_JOBS=1 runs them one by one
# in a single node run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$repo/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
if [ ! -x "$KELVRA_APP" ]; then
  echo "e2e: $KELVRA_APP is missing (build the app first)" >&2
  exit 1
fi
if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
mkdir -p "$here/out"
cd "$here"
files=("$@")
[ "${#files[@]}" -gt 0 ] || files=(tests/*.test.js)
# A bound on a hung test (a describe block counts as one), far beyond any
# test's time on a busy machine: the longest blocks took 4.5 min at a load
# average of 60 on 8 cores, and 15 min was once not enough there.
node_test=(node --test --test-concurrency=1 --test-timeout=2700000)
cores="${KELVRA_JOBS:-$(nproc)}"
jobs="${KELVRA_E2E_JOBS:-$(( cores / 2 > 2 ? cores / 2 : 2 ))}"
if [ "${#files[@]}" -eq 1 ] || [ "$jobs" -le 1 ]; then
  exec env KELVRA_XVFB_LOG="$here/out/xvfb.log" "$here/lib/with-xvfb.sh" "${node_test[@]}" "${files[@]}"
fi

logs="$(mktemp -d "${TMPDIR:-/tmp}/kelvra-e2e-logs.XXXXXX")"
trap 'rm -rf "$logs"' EXIT
run_one() {
  local file="$1" name
  name="$(basename "$file" .test.js)"
  local start=$SECONDS status=0
  KELVRA_XVFB_LOG="$here/out/xvfb-$name.log" "$here/lib/with-xvfb.sh" "${node_test[@]}" "$file" \
    >"$logs/$name.out" 2>&1 || status=$?
  echo "$status $(( SECONDS - start ))" >"$logs/$name.status"
  {
    echo "---- $file (exit $status, $(( SECONDS - start )) s)"
    cat "$logs/$name.out"
  } >"$logs/$name.done"
  # One file's whole output at a time.
  flock "$logs" cat "$logs/$name.done"
}

# The longest files first, so that the last to start are short ones: by
# their time in the last run here (out/durations.txt), else by their number
# of tests as if each took ten seconds.
durations="$here/out/durations.txt"
estimate() {
  local f="$1" d=""
  [ -f "$durations" ] && d="$(awk -v f="$f" '$2 == f { print $1 }' "$durations" | tail -n 1)"
  [ -n "$d" ] || d=$(( $(grep -c "test(" "$f" || true) * 10 ))
  echo "$d"
}
mapfile -t files < <(for f in "${files[@]}"; do printf '%s %s\n' "$(estimate "$f")" "$f"; done |
  sort -rn | cut -d' ' -f2-)
running=0
for f in "${files[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$f" &
  running=$((running + 1))
done
wait || true

failed=() tests=0 pass=0 fail=0
: >"$durations.new"
for f in "${files[@]}"; do
  name="$(basename "$f" .test.js)"
  read -r status took <"$logs/$name.status" || { status=1 took=0; }
  echo "$took $f" >>"$durations.new"
  [ "$status" -eq 0 ] || failed+=("$f")
  # The closing lines of node's reporters: "# pass 3" (TAP) or "ℹ pass 3" (spec).
  count() { sed -n "s/^\(# \|ℹ \)$1 \([0-9]*\)\$/\2/p" "$logs/$name.out" | tail -n 1; }
  t="$(count tests)" p="$(count pass)" x="$(count fail)"
  tests=$((tests + ${t:-0})) pass=$((pass + ${p:-0})) fail=$((fail + ${x:-0}))
done
# Times of the files not run this time stay as they were.
[ -f "$durations" ] && awk 'NR == FNR { seen[$2] = 1; next } !($2 in seen)' "$durations.new" "$durations" >>"$durations.new"
mv "$durations.new" "$durations"
echo "== end-to-end: ${#files[@]} files, $jobs at a time; $tests tests"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}"
fi
echo "$pass passed, $fail failed"
[ "${#failed[@]}" -eq 0 ]
