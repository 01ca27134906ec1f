#!/usr/bin/env bash
# Builds the packages a user installs and checks what they hold:
#   dist/vandrel_<version>-1_<arch>.deb   Debian package (Release build in build-package/)
#   dist/vandrel-<version>-win64.zip      Windows programs (MinGW cross build in build-package-windows/)
#   scripts/package.sh [dist-dir]
# The .deb is unpacked into a scratch root and its programs run from there; the ZIP is
# unpacked, its programs' DLL imports are read and vandrel-flash.exe runs under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh dpkg-dev file groff-base desktop-file-utils g++-mingw-w64-x86-64 wine wine64

dist=$(realpath -m "${1:-dist}")
linux_dir=build-package
windows_dir=build-package-windows
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$dist"
rm -rf "$dist/deb" "$dist/zip"

# Linux: the dialog and vandrel-flash; its firmware generators also serve the cross build.
cmake -S . -B "$linux_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DVANDREL_BUILD_TESTS=OFF -DVANDREL_BUILD_SIM=OFF -DVANDREL_BUILD_GUI=ON
cmake --build "$linux_dir" -j "$jobs"
(cd "$linux_dir" && cpack -G DEB -B "$dist/deb")

# Windows: the programs at the top of the ZIP, beside the README.
cmake -S . -B "$windows_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DVANDREL_HOST_TOOLS_DIR="$PWD/$linux_dir/tools" -DCMAKE_INSTALL_BINDIR=. \
  -DVANDREL_WERROR=ON -DVANDREL_BUILD_GUI=OFF -DVANDREL_BUILD_SIM=OFF -DVANDREL_BUILD_TESTS=OFF
cmake --build "$windows_dir" -j "$jobs"
(cd "$windows_dir" && cpack -G ZIP -B "$dist/zip")

deb=$(ls "$dist"/deb/vandrel_*.deb)
zip=$(ls "$dist"/zip/vandrel-*-win64.zip)
mv "$deb" "$zip" "$dist"/
rm -rf "$dist/deb" "$dist/zip"
deb="$dist/$(basename "$deb")"
zip="$dist/$(basename "$zip")"

failed=()
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failed+=("$what")
  fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true' EXIT

# ---- Debian package
echo "== $deb ($(du -h "$deb" | cut -f1))"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# The package names in Depends, without their versions.
depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | awk '{print $1}')
for package in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins; do
  check "Depends names $package" grep -qxF "$package" <<<"$depends"
done

files=(
  usr/bin/vandrel usr/bin/vandrel-flash
  usr/share/applications/vandrel-zevrin.desktop usr/share/applications/vandrel-morvanlek.desktop
  usr/share/icons/hicolor/16x16/apps/vandrel.png usr/share/icons/hicolor/32x32/apps/vandrel.png
  usr/share/man/man1/vandrel.1.gz usr/share/man/man1/vandrel-flash.1.gz
  usr/share/doc/vandrel/README.Debian
)
for file in "${files[@]}"; do
  check "/$file is a regular file" test -f "$root/$file" -a ! -L "$root/$file"
done
for program in vandrel vandrel-flash; do
  check "/usr/bin/$program is executable" test -x "$root/usr/bin/$program"
  check "/usr/bin/$program is stripped" \
    bash -c "file -b '$root/usr/bin/$program' | grep -q ', stripped'"
done
for brand in fwupdate bupdate; do
  check "/usr/bin/$brand links to vandrel" test "$(readlink "$root/usr/bin/$brand")" = vandrel
  check "/usr/share/man/man1/$brand.1.gz links to vandrel.1.gz" \
    test "$(readlink "$root/usr/share/man/man1/$brand.1.gz")" = vandrel.1.gz
done
for desktop in "$root"/usr/share/applications/*.desktop; do
  check "$(basename "$desktop") is a valid desktop entry" desktop-file-validate "$desktop"
  exec_name=$(sed -n 's/^Exec=//p' "$desktop")
  check "$(basename "$desktop") starts a program of the package ($exec_name)" \
    test -e "$root/usr/bin/$exec_name"
done
for page in vandrel vandrel-flash; do
  gz="$root/usr/share/man/man1/$page.1.gz"
  # gzip -n leaves the name and time stamp out of the header (its flag byte is 0).
  check "$page.1.gz is gzipped without a name" \
    test "$(od -An -tx1 -j3 -N1 "$gz" | tr -d ' ')" = 00
  check "$page(1) formats without warnings" \
    test -z "$(zcat "$gz" | LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 2>&1)"
  check "$page(1) names the dialout group" bash -c "zcat '$gz' | grep -q dialout"
done
check "README.Debian names the dialout group" grep -q "usermod -aG dialout" \
  "$root/usr/share/doc/vandrel/README.Debian"
check "the dialog's libraries are all found" \
  bash -c "! ldd '$root/usr/bin/vandrel' | grep -q 'not found'"
check "vandrel-flash --help runs from the package" \
  bash -c "'$root/usr/bin/vandrel-flash' --help | grep -q '^usage: vandrel-flash'"
check "vandrel-flash --list-ports runs from the package" "$root/usr/bin/vandrel-flash" --list-ports
# The dialog waits for its connect reminder to be confirmed: still running after a few
# seconds means it started.
status=0
QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/fwupdate" >"$scratch/dialog.log" 2>&1 ||
  status=$?
check "the dialog starts from the package (timeout ended it: 124, got $status)" test "$status" = 124

# ---- Windows ZIP
echo "== $zip ($(du -h "$zip" | cut -f1))"
unpacked="$scratch/zip"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
top="$unpacked/$(basename "$zip" .zip)"
(cd "$top" && find . -type f -printf '%10s  %P\n' | sort -k2)
windows_files=(vandrel-flash.exe README.txt)
dialogs=(vandrel.exe fwupdate.exe bupdate.exe)
if [ -f app/win32/CMakeLists.txt ]; then
  windows_files+=("${dialogs[@]}")
else
  echo "WARNING: this tree has no Win32 dialog (app/win32/): the ZIP holds only" \
    "vandrel-flash.exe and the README, not ${dialogs[*]}." >&2
fi
for file in "${windows_files[@]}"; do
  check "$file at the top of the ZIP" test -f "$top/$file"
done
check "the ZIP holds nothing else" \
  test "$(find "$top" -type f | wc -l)" = "${#windows_files[@]}"
check "README.txt has Windows line ends" bash -c "file -b '$top/README.txt' | grep -q CRLF"
# Windows' own DLLs only: no MinGW runtime, no Qt.
system_dlls='^(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|setupapi|cfgmgr32|shell32|shlwapi|ole32|oleaut32|uxtheme|dwmapi|imm32|version|winmm|ws2_32|bcrypt|ntdll|msvcrt|ucrtbase|api-ms-win-.*)\.dll$'
for exe in "$top"/*.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  echo "$(basename "$exe") imports: $(tr '\n' ' ' <<<"$imports")"
  check "$(basename "$exe") imports only Windows' own DLLs" \
    bash -c "! grep -Eiv '$system_dlls' <<<'$imports' | grep -q ."
  check "$(basename "$exe") is stripped" \
    bash -c "! x86_64-w64-mingw32-objdump -h '$exe' | grep -q '\\.debug'"
done
check "vandrel-flash.exe is a console program" \
  bash -c "x86_64-w64-mingw32-objdump -p '$top/vandrel-flash.exe' | grep -q 'Subsystem.*Windows CUI'"
if [ -f "$top/vandrel.exe" ]; then
  check "vandrel.exe is a GUI program" \
    bash -c "x86_64-w64-mingw32-objdump -p '$top/vandrel.exe' | grep -q 'Subsystem.*Windows GUI'"
  for brand in fwupdate bupdate; do
    check "$brand.exe is a copy of vandrel.exe" cmp -s "$top/vandrel.exe" "$top/$brand.exe"
  done
fi
export WINEPREFIX="$PWD/$windows_dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
check "vandrel-flash.exe --help runs from the ZIP under wine" \
  bash -c "(unset DISPLAY WAYLAND_DISPLAY; wine '$top/vandrel-flash.exe' --help) | grep -q '^usage: vandrel-flash'"

echo "Packages in $dist:"
ls -l "$deb" "$zip"
if [ ${#failed[@]} -ne 0 ]; then
  printf 'Failed package checks:\n' >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
