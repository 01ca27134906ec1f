#!/usr/bin/env bash
# The mutation check: applies, one at a time, plausible one-line slips in the code that
# protects the instrument (scripts/mutants.list), rebuilds incrementally and runs the tests.
# A slip that the tests do not notice is a survivor: a fault a pilot would pay for that the
# suite lets through. Not part of CI (each slip costs a build and a suite run).
#
#   scripts/mutants.sh                 every slip in the list
#   scripts/mutants.sh 3 7             only the slips on those lines of the list (1-based,
#                                      counting slips, not comments)
#   MUTANTS_DIR=... scripts/mutants.sh the scratch folder (default build-mutants/)
#
# The list has one slip per line, four fields separated by " | ":
#   file | exact text (once in the file) | replacement | the behaviour it breaks
# A text that is no longer found exactly once is reported as stale: the list must follow
# the code when it moves.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh
work=${MUTANTS_DIR:-$top/build-mutants}
tree=$work/tree
# Inside the tree, where build/ is in the checkout: ccache then finds what build/ compiled
# under the same relative paths.
build=$tree/build
mkdir -p "$work"

# A scratch clone of the committed tree plus the working copy's changes, so that slips are
# tried on what is being worked on without touching it.
# The clone and its build are kept between runs: only what changed since is rebuilt.
if [ -d "$tree/.git" ]; then
  git -C "$tree" fetch -q "$top" HEAD
  git -C "$tree" reset -q --hard FETCH_HEAD
  git -C "$tree" clean -fdq
else
  rm -rf "$tree"
  git clone -q --no-hardlinks "$top" "$tree"
fi
git -C "$top" diff HEAD --binary | git -C "$tree" apply --allow-empty -
git -C "$tree" add -A
git -C "$tree" -c user.name=mutants -c user.email=mutants@localhost commit -q --allow-empty -m base

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=1
fi
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_BUILD_TESTS=ON \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
export QT_QPA_PLATFORM=offscreen
# A test that fails on the unchanged tree and passes when run again is flaky: it is named,
# and a slip that it alone kills is marked as doubtful.
flaky=""
if ! ctest --test-dir "$build" -j "$(nproc)" --timeout 240 >"$work/base.log" 2>&1; then
  flaky=$(sed -e 's/^[0-9]*://' "$build/Testing/Temporary/LastTestsFailed.log" | paste -sd' ')
  if ! ctest --test-dir "$build" -j "$(nproc)" --timeout 240 --rerun-failed \
        >>"$work/base.log" 2>&1; then
    echo "The unchanged tree fails its tests (see $work/base.log); no slip can be judged." >&2
    exit 1
  fi
  echo "Flaky on the unchanged tree (failed, then passed): $flaky"
fi

mapfile -t slips < <(grep -v '^[[:space:]]*\(#\|$\)' scripts/mutants.list)
selected=("$@")
if [ ${#selected[@]} -eq 0 ]; then
  selected=($(seq 1 ${#slips[@]}))
fi

# The tests of a slip's build as three lists of ctest's test numbers, one a line: the unit
# tests whose program (or a program named on their command line) the build changed, the
# other tests of those programs, and all the rest. (ctest's -I numbers the tests that its
# label filters leave, so the lists are made here and given to -I alone.)
split_tests() {
  ctest --test-dir "$build" --show-only=json-v1 2>/dev/null | python3 -c '
import json, os, sys
stamp = float(sys.argv[1])
tests = json.load(sys.stdin)["tests"]
def changed(word):
    try:
        return os.path.isfile(word) and os.path.getmtime(word) > stamp
    except OSError:
        return False
def labels(test):
    for p in test.get("properties", []):
        if p.get("name") == "LABELS":
            return p.get("value", [])
    return []
groups = [[], [], []]
for number, test in enumerate(tests, 1):
    hit = any(changed(w) for w in test.get("command", []))
    group = (0 if "unit" in labels(test) else 1) if hit else 2
    groups[group].append(str(number))
for group in groups:
    print(",".join(group))
' "$1"
}

# Runs the given tests (ctest numbers, comma-separated; nothing to do when empty), stopping
# at the first failure; fails when one fails.
run_tests() {
  local numbers=$1 log=$2
  [ -z "$numbers" ] && return 0
  ctest --test-dir "$build" -j "$(nproc)" --timeout 240 --stop-on-failure --no-tests=ignore \
    -I "0,0,0,$numbers" >>"$log" 2>&1
}

# The first test that failed, for the record: a slip killed by a test that fails now and
# then is no slip killed.
first_failure() {
  grep -m1 -E '\*\*\*(Failed|Timeout|Exception)|Not Run' "$1" | sed -e 's/^ *//' || true
}

survivors=0
stale=0
killed=0
for n in "${selected[@]}"; do
  line=${slips[$((n - 1))]}
  # Fields are separated by " | "; a text may hold "||".
  if ! fields=$(python3 -c '
import sys
parts = [p.strip() for p in sys.argv[1].split(" | ")]
if len(parts) != 4 or not all(parts[:2]):
    sys.exit(1)
print("\n".join(parts))
' "$line"); then
    echo "STALE    #$n: not four fields separated by ' | ': $line"
    stale=$((stale + 1))
    continue
  fi
  mapfile -t field <<<"$fields"
  file=${field[0]}
  text=${field[1]}
  replacement=${field[2]}
  behaviour=${field[3]}
  if ! python3 -c '
import sys
path, text, replacement = sys.argv[1:4]
try:
    source = open(path, encoding="utf-8").read()
except OSError:
    sys.exit(1)
if source.count(text) != 1:
    sys.exit(1)
open(path, "w", encoding="utf-8").write(source.replace(text, replacement))
' "$tree/$file" "$text" "$replacement"; then
    echo "STALE    #$n $file: '$text' is not in the file exactly once"
    stale=$((stale + 1))
    continue
  fi
  stamp=$(python3 -c 'import time; print(time.time())')
  sleep 1
  if ! cmake --build "$build" -j "$(nproc)" >"$work/build-$n.log" 2>&1; then
    verdict="killed (does not build)"
  else
    # Every test runs until one fails: first the quick unit tests of the programs the slip
    # changed, then their other tests, then the rest of the suite (programs run by other
    # programs' tests, such as the command-line updater, are judged there).
    mapfile -t groups < <(split_tests "$stamp")
    log=$work/test-$n.log
    : >"$log"
    verdict=SURVIVED
    if ! run_tests "${groups[0]:-}" "$log" || ! run_tests "${groups[1]:-}" "$log" ||
       ! run_tests "${groups[2]:-}" "$log"; then
      verdict="killed by $(first_failure "$log")"
      for name in $flaky; do
        if grep -q -- "$name " <<<"$verdict"; then
          verdict="$verdict (doubtful: that test is flaky)"
        fi
      done
    fi
  fi
  git -C "$tree" checkout -q -- "$file"
  if [ "$verdict" = SURVIVED ]; then
    survivors=$((survivors + 1))
    echo "SURVIVED #$n $file: $behaviour"
  else
    killed=$((killed + 1))
    echo "killed   #$n $file: $behaviour [$verdict]"
  fi
done
# The last slip's file is back as it was; rebuild so that the scratch build matches the tree.
cmake --build "$build" -j "$(nproc)" >/dev/null 2>&1 || true

echo "slips: ${#selected[@]}, killed: $killed, survived: $survivors, stale: $stale"
[ "$survivors" -eq 0 ] && [ "$stale" -eq 0 ]
