#!/usr/bin/env bash
# Fuzzing campaign: builds the harnesses of tests/fuzz/ with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/ and runs each for
# SECONDS (default 60) on a fresh copy of its seed corpus. Exits non-zero when any
# harness finds a crash, a sanitizer report, a leak, a hang or a broken check; the input
# is then in build-fuzz/findings/.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build_dir=build-fuzz
harnesses=(firmware_image firmware_cipher firmware_loader m32c87_protocol tova_protocol update)

scripts/install-deps.sh clang libclang-rt-14-dev

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
flags+=" -fsanitize-coverage-ignorelist=$PWD/tests/fuzz/coverage-ignore.txt"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVANDREL_BUILD_GUI=OFF -DVANDREL_BUILD_TESTS=ON -DVANDREL_FUZZ=ON
targets=()
for harness in "${harnesses[@]}"; do
  targets+=("vandrel_fuzz_$harness")
done
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings="$build_dir/findings"
mkdir -p "$findings"
failed=()
for harness in "${harnesses[@]}"; do
  work="$build_dir/corpus/$harness"
  rm -rf "$work"
  mkdir -p "$work"
  cp tests/fuzz/corpus/"$harness"/* "$work"/
  dictionary=()
  if [ -f "tests/fuzz/dict/$harness.dict" ]; then
    dictionary=(-dict="tests/fuzz/dict/$harness.dict")
  fi
  echo "== $harness: ${seconds} s"
  if ! "$build_dir/tests/fuzz/vandrel_fuzz_$harness" "${dictionary[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$harness-" "$work"; then
    failed+=("$harness")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings in: ${failed[*]} (inputs in $findings/)" >&2
  exit 1
fi
echo "No findings."
