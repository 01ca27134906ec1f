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
build=$work/build
mkdir -p "$work"

# A scratch clone of the committed tree plus the working copy's changes, so that slips are
# tried on what is being worked on without touching it.
rm -rf "$tree"
git clone -q --no-hardlinks "$top" "$tree"
git -C "$top" diff HEAD --binary | git -C "$tree" apply --allow-empty -
git -C "$tree" add -A
git -C "$tree" -c user.name=mutants -c user.email=mutants@localhost commit -q --allow-empty -m base

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_BUILD_TESTS=ON \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
export QT_QPA_PLATFORM=offscreen
if ! ctest --test-dir "$build" -j "$(nproc)" --timeout 240 >"$work/base.log" 2>&1; then
  echo "The unchanged tree fails its tests (see $work/base.log); no slip can be judged." >&2
  exit 1
fi

mapfile -t slips < <(grep -v '^[[:space:]]*\(#\|$\)' scripts/mutants.list)
selected=("$@")
if [ ${#selected[@]} -eq 0 ]; then
  selected=($(seq 1 ${#slips[@]}))
fi

survivors=0
stale=0
killed=0
for n in "${selected[@]}"; do
  line=${slips[$((n - 1))]}
  IFS='|' read -r file text replacement behaviour <<<"$line"
  trim() { sed -e 's/^ //' -e 's/ $//' <<<"$1"; }
  file=$(trim "$file")
  text=$(trim "$text")
  replacement=$(trim "$replacement")
  behaviour=$(trim "$behaviour")
  if ! python3 - "$tree/$file" "$text" "$replacement" <<'EOF'
import sys
path, text, replacement = sys.argv[1:4]
try:
    source = open(path, encoding="utf-8").read()
except OSError:
    sys.exit(1)
if source.count(text) != 1:
    sys.exit(1)
open(path, "w", encoding="utf-8").write(source.replace(text, replacement))
EOF
  then
    echo "STALE    #$n $file: '$text' is not in the file exactly once"
    stale=$((stale + 1))
    continue
  fi
  verdict=killed
  if ! cmake --build "$build" -j "$(nproc)" >"$work/build-$n.log" 2>&1; then
    verdict="killed (does not build)"
  elif ctest --test-dir "$build" -j "$(nproc)" --timeout 240 --stop-on-failure \
        >"$work/test-$n.log" 2>&1; then
    verdict=SURVIVED
  fi
  git -C "$tree" checkout -q -- "$file"
  if [ "$verdict" = SURVIVED ]; then
    survivors=$((survivors + 1))
    echo "SURVIVED #$n $file: $behaviour"
  else
    killed=$((killed + 1))
    echo "killed   #$n $file: $behaviour"
  fi
done
# The last slip's file is back as it was; rebuild so that the scratch build matches the tree.
cmake --build "$build" -j "$(nproc)" >/dev/null 2>&1 || true

echo "slips: ${#selected[@]}, killed: $killed, survived: $survivors, stale: $stale"
[ "$survivors" -eq 0 ] && [ "$stale" -eq 0 ]
