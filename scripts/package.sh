#!/usr/bin/env bash
# Builds the packages a user installs and checks what they hold:
#   dist/vandrel_<version>-1_<arch>.deb   Debian package (Release build in build-package/)
#   dist/vandrel-<version>-win64.zip      Windows programs (MinGW cross build in build-package-windows/)
#   dist/vandrel-<version>-win64.exe      the same programs as a Windows installer
#
#   scripts/package.sh [--firmware FILE --name TEXT] [--contact "NAME <ADDRESS>"] [dist-dir]
#
# --contact names the packages' maintainer, as Debian wants it; the build directories keep it
# for later runs.
# Without --firmware the programs update from a firmware file the user picks (the dialog's
# Browse, vandrel-flash's firmware argument): the maker's published .mot/.moc files.
# With --firmware the programs carry FILE and update with it; TEXT is its header text
# (brand, model and version, "Zevrin MERO V5.03b"), and the packages are named after it.
#
# The .deb is unpacked into a scratch root, checked with lintian and appstreamcli, and its
# programs run from there; the ZIP is unpacked, its programs' DLL imports and version
# information are read and vandrel-flash.exe runs under wine; the installer installs and
# uninstalls silently under wine in a scratch prefix.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/package.sh [--firmware FILE --name TEXT] [--contact \"NAME <ADDRESS>\"] [dist-dir]" >&2
  exit 2
}
firmware=
firmware_name=
contact_args=()
dist_arg=
while [ $# -gt 0 ]; do
  case $1 in
    --firmware) [ $# -ge 2 ] || usage; firmware=$2; shift 2 ;;
    --name) [ $# -ge 2 ] || usage; firmware_name=$2; shift 2 ;;
    --contact) [ $# -ge 2 ] || usage; contact_args=("-DCPACK_PACKAGE_CONTACT=$2"); shift 2 ;;
    -*) usage ;;
    *) [ -z "$dist_arg" ] || usage; dist_arg=$1; shift ;;
  esac
done
if [ -n "$firmware" ] || [ -n "$firmware_name" ]; then
  [ -n "$firmware" ] && [ -n "$firmware_name" ] || {
    echo "package.sh: --firmware and --name go together" >&2
    usage
  }
  [ -f "$firmware" ] || { echo "package.sh: no firmware file $firmware" >&2; exit 2; }
  firmware=$(realpath "$firmware")
  # The same build directories serve both kinds: a firmware build writes elsewhere.
  firmware_args=(-DVANDREL_USE_EMBEDDED_IMAGE=ON "-DVANDREL_FIRMWARE_FILE=$firmware"
                 "-DVANDREL_FIRMWARE_HEADER=$firmware_name")
  linux_dir=build-package-firmware
  windows_dir=build-package-firmware-windows
else
  firmware_args=(-DVANDREL_USE_EMBEDDED_IMAGE=OFF -DVANDREL_FIRMWARE_FILE=)
  linux_dir=build-package
  windows_dir=build-package-windows
fi

scripts/install-deps.sh dpkg-dev file groff-base desktop-file-utils g++-mingw-w64-x86-64 wine wine64 \
  lintian appstream nsis

dist=$(realpath -m "${dist_arg:-dist}")
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$dist"
rm -rf "$dist/deb" "$dist/windows"

# Linux: the dialog and vandrel-flash; its firmware generators also serve the cross build.
# Built with Debian's hardening (fortified functions, read-only relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
deb_cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
deb_cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cmake -S . -B "$linux_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  "-DCMAKE_CXX_FLAGS=$deb_cxxflags" "-DCMAKE_C_FLAGS=$deb_cflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
  -DVANDREL_BUILD_TESTS=OFF -DVANDREL_BUILD_SIM=OFF -DVANDREL_BUILD_GUI=ON "${firmware_args[@]}" \
  "${contact_args[@]}"
cmake --build "$linux_dir" -j "$jobs"
(cd "$linux_dir" && cpack -G DEB -B "$dist/deb")

# Windows: the programs at the top of the ZIP and of the installation folder, beside the README.
cmake -S . -B "$windows_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DVANDREL_HOST_TOOLS_DIR="$PWD/$linux_dir/tools" -DCMAKE_INSTALL_BINDIR=. \
  -DVANDREL_WERROR=ON -DVANDREL_BUILD_GUI=OFF -DVANDREL_BUILD_SIM=OFF -DVANDREL_BUILD_TESTS=OFF \
  "${firmware_args[@]}" "${contact_args[@]}"
cmake --build "$windows_dir" -j "$jobs"
(cd "$windows_dir" && cpack -G "ZIP;NSIS" -B "$dist/windows")

deb=$(ls "$dist"/deb/vandrel*.deb)
zip=$(ls "$dist"/windows/vandrel-*-win64.zip)
installer=$(ls "$dist"/windows/vandrel-*-win64.exe)
mv "$deb" "$zip" "$installer" "$dist"/
rm -rf "$dist/deb" "$dist/windows"
deb="$dist/$(basename "$deb")"
zip="$dist/$(basename "$zip")"
installer="$dist/$(basename "$installer")"
version=$(sed -n 's/^project(vandrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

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
trap '[ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT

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
# The German dialog's own Qt boxes and file dialog take their texts from Qt's translations.
check "Recommends names qt6-translations-l10n" \
  grep -qxF qt6-translations-l10n <<<"$(dpkg-deb --field "$deb" Recommends | tr ',' '\n' | awk '{print $1}')"

files=(
  usr/bin/vandrel usr/bin/vandrel-flash
  usr/share/applications/vandrel-zevrin.desktop usr/share/applications/vandrel-morvanlek.desktop
  usr/share/metainfo/vandrel.metainfo.xml
  usr/share/man/man1/vandrel.1.gz usr/share/man/man1/vandrel-flash.1.gz
  usr/share/doc/vandrel/README.Debian usr/share/doc/vandrel/copyright
  usr/share/doc/vandrel/changelog.Debian.gz
)
for size in 16 32 48 64 128 256; do
  files+=("usr/share/icons/hicolor/${size}x${size}/apps/vandrel.png")
done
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
for size in 16 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/vandrel.png"
  check "the ${size}x${size} icon is $size pixels square" \
    bash -c "file -b '$icon' | grep -q 'PNG image data, $size x $size,'"
done
changelog="$root/usr/share/doc/vandrel/changelog.Debian.gz"
check "changelog.Debian.gz is gzipped without a name" \
  test "$(od -An -tx1 -j3 -N1 "$changelog" | tr -d ' ')" = 00
check "changelog.Debian.gz names the package's version" \
  bash -c "zcat '$changelog' | head -1 | grep -qF '($(dpkg-deb --field "$deb" Version))'"
check "copyright is in the machine-readable format" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/vandrel/copyright"
# The component id is not in reverse-DNS form since the project has no domain of its own to
# name (see the README); every other finding fails the check.
check "the AppStream metainfo validates" \
  appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
  "$root/usr/share/metainfo/vandrel.metainfo.xml"
for desktop in vandrel-zevrin vandrel-morvanlek; do
  check "the metainfo launches $desktop.desktop" \
    grep -qF "<launchable type=\"desktop-id\">$desktop.desktop</launchable>" \
    "$root/usr/share/metainfo/vandrel.metainfo.xml"
done
check "README.Debian names the dialout group" grep -q "usermod -aG dialout" \
  "$root/usr/share/doc/vandrel/README.Debian"
check "the dialog's libraries are all found" \
  bash -c "! ldd '$root/usr/bin/vandrel' | grep -q 'not found'"
check "vandrel-flash --help runs from the package" \
  bash -c "'$root/usr/bin/vandrel-flash' --help | grep -q '^usage: vandrel-flash'"
check "vandrel-flash --list-ports runs from the package" "$root/usr/bin/vandrel-flash" --list-ports
if [ -n "$firmware" ]; then
  check "the package is named after its firmware ($(basename "$deb"))" \
    bash -c "[[ '$(basename "$deb")' == vandrel-*_*.deb ]]"
  check "the package's description names its firmware" \
    grep -qF "firmware $firmware_name" <(dpkg-deb --field "$deb" Description)
fi
# The release updates only with a file the user names: without one vandrel-flash is used
# wrongly (2) and opens no port. A port that does not exist would fail to open (5).
if [ -z "$firmware" ]; then
  status=0
  "$root/usr/bin/vandrel-flash" --port "$scratch/no-such-port" >"$scratch/flash.log" 2>&1 ||
    status=$?
  check "vandrel-flash without a firmware file is a usage error (2, got $status)" test "$status" = 2
  # Nor do the programs carry the generated demo firmware, which is no firmware for an instrument.
  for program in vandrel vandrel-flash; do
    check "$program carries no demo firmware" \
      bash -c "! grep -qa 'MERO DEMO' '$root/usr/bin/$program'"
  done
fi
# The dialog waits for its connect reminder to be confirmed: still running after a few
# seconds means it started.
status=0
QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/fwupdate" >"$scratch/dialog.log" 2>&1 ||
  status=$?
check "the dialog starts from the package (timeout ended it: 124, got $status)" test "$status" = 124

# lintian, Debian's own package checks. The findings the package keeps on purpose are
# listed with their reason; any other fails the check.
lintian_explained=(
  # The package is not uploaded to Debian, so its first changelog entry closes no
  # "intent to package" bug.
  initial-upload-closes-no-bugs
  # CPack strips the programs' symbols and debug sections but keeps the compilers' version
  # notes (.comment), a few hundred bytes.
  binary-has-unneeded-section
)
# Debian asks for "Name <address>" as the maintainer, in the control file and in the
# changelog. The address is the one setting a publisher gives
# (-DCPACK_PACKAGE_CONTACT="Name <address>"); until then lintian names it twice.
if ! dpkg-deb --field "$deb" Maintainer | grep -q '<[^>]*@[^>]*>'; then
  echo "NOTE: the packages name no maintainer's address: set CPACK_PACKAGE_CONTACT" >&2
  lintian_explained+=(malformed-contact syntax-error-in-debian-changelog)
fi
lintian_log="$scratch/lintian.log"
# Findings do not change its status (--fail-on none): only a failure to check does.
status=0
lintian --tag-display-limit 0 --display-info --fail-on none "$deb" >"$lintian_log" 2>&1 ||
  status=$?
sed 's/^/  lintian: /' "$lintian_log"
check "lintian checked the package (status $status)" test "$status" = 0
# "Programm" is German for program, in the German texts of the port's failures; an English
# misspelling would still be reported.
unexplained=$(grep -E '^[EWIXP]: ' "$lintian_log" |
              grep -v ' spelling-error-in-binary Programm Program ' | awk '{print $3}' | sort -u |
              grep -vxF -f <(printf '%s\n' "${lintian_explained[@]}") || true)
check "lintian reports nothing unexplained${unexplained:+ (${unexplained//$'\n'/ })}" \
  test -z "$unexplained"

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
if [ -z "$firmware" ]; then
  for exe in "$top"/*.exe; do
    check "$(basename "$exe") carries no demo firmware" bash -c "! grep -qa 'MERO DEMO' '$exe'"
  done
fi
check "vandrel-flash.exe is a console program" \
  bash -c "x86_64-w64-mingw32-objdump -p '$top/vandrel-flash.exe' | grep -q 'Subsystem.*Windows CUI'"
if [ -f "$top/vandrel.exe" ]; then
  check "vandrel.exe is a GUI program" \
    bash -c "x86_64-w64-mingw32-objdump -p '$top/vandrel.exe' | grep -q 'Subsystem.*Windows GUI'"
  for brand in fwupdate bupdate; do
    check "$brand.exe is a copy of vandrel.exe" cmp -s "$top/vandrel.exe" "$top/$brand.exe"
  done
fi
# The version information that Explorer's properties and Task Manager show: the strings
# of the version resource, key then value.
for exe in "$top"/*.exe; do
  strings -el -n 3 "$exe" >"$scratch/version-strings"
  for field in "CompanyName:Vandrel developers" "ProductName:Vandrel Firmware Update" \
      "FileVersion:$version" "ProductVersion:$version"; do
    check "$(basename "$exe") names its ${field%%:*} (${field#*:})" \
      bash -c "grep -A1 -xF '${field%%:*}' '$scratch/version-strings' | tail -1 | grep -qxF '${field#*:}'"
  done
  check "$(basename "$exe") has a description" \
    bash -c "grep -A1 -xF FileDescription '$scratch/version-strings' | tail -1 | grep -q 'Vandrel .'"
done

# A prefix of its own, so that the installer's checks start from a bare Windows.
export WINEPREFIX="$scratch/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
wineserver -w
check "vandrel-flash.exe --help runs from the ZIP under wine" \
  bash -c "(unset DISPLAY WAYLAND_DISPLAY; wine '$top/vandrel-flash.exe' --help) | grep -q '^usage: vandrel-flash'"

# ---- Windows installer
echo "== $installer ($(du -h "$installer" | cut -f1))"
drive="$WINEPREFIX/drive_c"
# Everything in the prefix but the temporary files, before an installation and after its
# removal.
prefix_files() {
  (cd "$drive" && find . -path '*/Temp' -prune -o -print | sort)
}
registry_key() {  # registry_key ROOT: the installation's uninstall key under HKLM or HKCU
  echo "$1\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vandrel"
}
menu_dir() {  # menu_dir AllUsers|CurrentUser: the Start menu's programs folder
  local base
  if [ "$1" = AllUsers ]; then
    base=$(wine cmd /c echo %ProgramData% | tr -d '\r')
  else
    base=$(wine cmd /c echo %AppData% | tr -d '\r')
  fi
  winepath -u "$base\\Microsoft\\Windows\\Start Menu\\Programs"
}
for mode in AllUsers CurrentUser; do
  if [ "$mode" = AllUsers ]; then
    root_key=HKLM
    windows_folder='C:\Program Files\Vandrel'
  else
    root_key=HKCU
    windows_folder="$(wine cmd /c echo %LocalAppData% | tr -d '\r')\\Programs\\Vandrel"
  fi
  folder=$(winepath -u "$windows_folder")
  before=$(prefix_files)
  wine "$installer" /S "/$mode"
  wineserver -w
  for file in "${windows_files[@]}"; do
    check "$mode: the installer put $file into $folder" test -f "$folder/$file"
  done
  check "$mode: the installer put its uninstaller beside them" test -f "$folder/Uninstall.exe"
  menu=$(menu_dir "$mode")
  for entry in "Zevrin Firmware Update:fwupdate.exe" "Morvanlek Firmware Update:bupdate.exe"; do
    link="$menu/${entry%%:*}.lnk"
    check "$mode: the Start menu holds \"${entry%%:*}\"" test -f "$link"
    # The link holds its target's whole path as ANSI text.
    check "$mode: \"${entry%%:*}\" starts ${entry#*:}" \
      grep -qixF "$windows_folder\\${entry#*:}" <(strings -a "$link")
  done
  check "$mode: the installed vandrel-flash.exe --help runs" \
    bash -c "(unset DISPLAY WAYLAND_DISPLAY; wine '$folder/vandrel-flash.exe' --help) | grep -q '^usage: vandrel-flash'"
  # Removed as Windows' "Apps" removes it silently: by the command the installer registered.
  quiet=$( (wine reg query "$(registry_key $root_key)" /v QuietUninstallString 2>/dev/null || true) |
          sed -n 's/.*QuietUninstallString[[:space:]]*REG_SZ[[:space:]]*//p' | tr -d '\r')
  check "$mode: the installation is registered for removal ($quiet)" \
    bash -c "grep -q 'Uninstall.exe\" /$mode /S\$' <<<'$quiet'"
  uninstaller=$(winepath -u "$(sed 's/^"\([^"]*\)".*/\1/' <<<"$quiet")")
  [ -f "$uninstaller" ] || uninstaller="$folder/Uninstall.exe"
  wine "$uninstaller" "/$mode" /S
  # The uninstaller runs from a copy in the temporary folder and returns at once.
  wineserver -w
  after=$(prefix_files)
  left=$(comm -13 <(echo "$before") <(echo "$after"))
  gone=$(comm -23 <(echo "$before") <(echo "$after"))
  check "$mode: the uninstaller leaves nothing behind${left:+ (${left//$'\n'/ })}" test -z "$left"
  check "$mode: the uninstaller removed nothing else${gone:+ (${gone//$'\n'/ })}" test -z "$gone"
  check "$mode: the uninstaller removed its registry entry" \
    bash -c "! wine reg query '$(registry_key $root_key)' >/dev/null 2>&1"
done

echo "Packages in $dist:"
ls -l "$deb" "$zip" "$installer"
if [ ${#failed[@]} -ne 0 ]; then
  printf 'Failed package checks:\n' >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
