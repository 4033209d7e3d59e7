#!/usr/bin/env bash
# The Windows packages of a Windows build folder, made and tried under Wine.
#
#   scripts/package-windows.sh [BUILD_DIR]     (default build-win)
#
# BUILD_DIR is a mingw-w64 build, configured with -DORV_INSTALL=ON and
# -DORV_TZDATA_DIR, and built (cpack builds what is missing). cpack makes
# varscope-<version>-win64.zip and the NSIS installer varscope-<version>-win64.exe
# in it. The ZIP's list is checked (the programs and tzdata/ at the top, no
# libsh64.dll or plantsim.exe, nothing of the library's development files, the
# programs stripped) and its orvtool.exe run from an unpacked copy. The
# installer is then tried in Wine's prefix BUILD_DIR/wineprefix: a silent
# install into Program Files, the installed programs' --version, orvtool.exe
# reading the demo's batch file (time stamps, so tzdata/ is found), the
# Start-menu entries and the Add/Remove programs entry, a silent reinstall over
# it, a silent uninstall, and nothing left behind. varscope.exe is expected
# when the build has the viewer (ORV_BUILD_VIEWER). The exit status is non-zero
# on any failure, with a line saying which.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

case "${1:-}" in
  -h | --help)
    sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac
[ $# -le 1 ] || { echo "package-windows: one build folder at most (see --help)" >&2; exit 2; }
build=${1:-$root/build-win}
[ -d "$build" ] || { echo "package-windows: no build folder $build" >&2; exit 2; }
build=$(cd "$build" && pwd)

say() { echo "package-windows: $*"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds_since() {  # a now_ms value -> seconds since then, one decimal
  local ms=$(($(now_ms) - $1))
  printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100))
}
failures=0
fail() {
  echo "package-windows: FAILED: $*" >&2
  failures=$((failures + 1))
}
die() {
  echo "package-windows: FAILED: $*" >&2
  exit 1
}

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
[ -f "$build/CMakeCache.txt" ] || die "$build is not a CMake build folder"
[ -f "$build/CPackConfig.cmake" ] || die "$build has no CPack configuration: configure it with -DORV_INSTALL=ON"
cpack_value() { sed -n "s/^set($1 \"\(.*\)\")$/\1/p" "$build/CPackConfig.cmake"; }
[ "$(cpack_value CPACK_SYSTEM_NAME)" = win64 ] || die "$build is not a 64-bit Windows build"
version=$(cache_value CMAKE_PROJECT_VERSION)
name=$(cpack_value CPACK_PACKAGE_FILE_NAME)
if [ -z "$version" ] || [ -z "$name" ]; then die "no project version or package name in $build"; fi
programs=()
[ "$(cache_value ORV_BUILD_TOOLS)" = ON ] && programs+=(orvtool)
[ "$(cache_value ORV_BUILD_VIEWER)" = ON ] && programs+=(varscope)
[ ${#programs[@]} -gt 0 ] || die "$build builds neither orvtool nor varscope"
triplet=x86_64-w64-mingw32
objdump=$triplet-objdump
command -v makensis >/dev/null || die "makensis is missing (Debian's nsis, scripts/install-deps.sh)"
command -v unzip >/dev/null || die "unzip is missing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---------------------------------------------------------------- packages

zip=$build/$name.zip
installer=$build/$name.exe
rm -f "$zip" "$installer"
for generator in ZIP NSIS; do
  t0=$(now_ms)
  if ! (cd "$build" && timeout -k 10 900 cpack -G "$generator") >"$work/cpack-$generator.log" 2>&1; then
    tail -n 30 "$work/cpack-$generator.log" >&2
    die "cpack -G $generator in $build"
  fi
  say "cpack -G $generator: $(seconds_since "$t0") s"
done
[ -f "$zip" ] || die "cpack made no $zip"
[ -f "$installer" ] || die "cpack made no $installer"
say "$(basename "$zip") $(du -k "$zip" | cut -f1) KB, $(basename "$installer") $(du -k "$installer" | cut -f1) KB"

# ---------------------------------------------------------------- the ZIP

unzip -Z1 "$zip" >"$work/zip.list" || die "unzip cannot list $zip"
if grep -v "^$name/" "$work/zip.list" >"$work/outside"; then
  fail "the ZIP has entries outside its folder $name/: $(head -n 3 "$work/outside" | tr '\n' ' ')"
fi
expect_in_zip() {
  grep -qx "$name/$1" "$work/zip.list" || fail "the ZIP lacks $1"
}
for p in "${programs[@]}"; do expect_in_zip "$p.exe"; done
for f in tzdata/europe tzdata/northamerica tzdata/version tzdata/windowsZones.xml; do
  expect_in_zip "$f"
done
# The stand-in control system stays in the build: the plant brings its own
# libsh64.dll, which one beside varscope.exe would shadow.
if grep -iE '/(libsh|plantsim)[^/]*$' "$work/zip.list" >"$work/stand-in"; then
  fail "the ZIP holds the stand-in control system: $(tr '\n' ' ' <"$work/stand-in")"
fi
# The programs link statically: a DLL in the package would be a stray.
if grep -iE "^$name/(lib|include|bin)/|\.(a|h|hpp|cmake|dll)$" "$work/zip.list" >"$work/extra"; then
  fail "the ZIP holds what it should not: $(head -n 5 "$work/extra" | tr '\n' ' ')"
fi
unzip -q "$zip" -d "$work/unzipped" || die "unzip cannot unpack $zip"
for p in "${programs[@]}"; do
  exe=$work/unzipped/$name/$p.exe
  [ -f "$exe" ] || continue
  if "$objdump" -h "$exe" | grep -q '\.debug_'; then
    fail "$p.exe in the ZIP is not stripped"
  fi
done
# The program's icon and version: resource types 14 (GROUP_ICON) and 16
# (VERSION) at the top of its resource tree.
if [ -f "$work/unzipped/$name/varscope.exe" ]; then
  "$objdump" -p "$work/unzipped/$name/varscope.exe" >"$work/varscope.headers"
  for type in 00000e:icon 000010:version; do
    grep -Eq "^[0-9a-f]+   Entry: ID: 0x${type%:*}," "$work/varscope.headers" ||
      fail "varscope.exe has no ${type#*:} resource (orv_windows_resources, packaging/varscope.rc.in)"
  done
fi
say "the ZIP: $(grep -c -v '/$' "$work/zip.list") files under $name/ ($(printf '%s.exe ' "${programs[@]}")tzdata/)"

# ---------------------------------------------------------------- Wine

export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
# No Mono or Gecko prompt in a fresh prefix; no menu entries of the Windows
# Start menu in this machine's own desktop menus.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
command -v wine >/dev/null || die "wine is missing (scripts/install-deps.sh)"

# Every Wine call is bounded: a hung installer must not hang the script. A
# persistent wineserver may serve the prefix, so nothing waits for the server.
wine_run() {  # seconds, program, arguments...
  local seconds=$1
  shift
  timeout -k 5 "$seconds" wine "$@"
}
# The Windows process of a program that outlived its time.
wine_kill() {
  timeout -k 5 30 wine taskkill /F /IM "$1" >/dev/null 2>&1 || true
}
# The exit status of the last wine_run, without tripping set -e.
run_status() {
  local rc=0
  "$@" || rc=$?
  return "$rc"
}

wine_run 300 cmd /c exit >/dev/null 2>&1 || die "wine cannot start a program in $WINEPREFIX"

# The ZIP's orvtool.exe, from where it was unpacked.
if [ -f "$work/unzipped/$name/orvtool.exe" ]; then
  out=$(wine_run 60 "$work/unzipped/$name/orvtool.exe" --version 2>"$work/zip-orvtool.err" | tr -d '\r') ||
    fail "orvtool.exe from the ZIP: --version failed ($(cat "$work/zip-orvtool.err"))"
  [ "$out" = "orvtool $version" ] || fail "orvtool.exe from the ZIP: --version printed '$out', not 'orvtool $version'"
fi

drive_c=$WINEPREFIX/drive_c
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\varscope'
vendor_key='HKLM\Software\varscope developers'
reg_has() { wine_run 60 reg query "$1" >/dev/null 2>&1; }
start_menu_dirs() {
  find "$drive_c" -type d -path '*/Start Menu/Programs/varscope' 2>/dev/null || true
}
install_dir=$(wine_run 60 cmd /c echo %ProgramW6432% 2>/dev/null | tr -d '\r')
[ -n "$install_dir" ] || die "Wine names no 64-bit Program Files folder"
install_dir=$(wine_run 60 winepath -u "$install_dir\\varscope" 2>/dev/null | tr -d '\r')
install_dir=$(realpath -m "$install_dir")
[ -n "$install_dir" ] || die "winepath cannot map Program Files"

# A test that failed part-way may have left an installation: its own
# uninstaller first, then whatever remains.
if [ -e "$install_dir" ] || reg_has "$key"; then
  say "removing an installation left in $WINEPREFIX"
  if [ -f "$install_dir/Uninstall.exe" ]; then
    wine_run 120 "$install_dir/Uninstall.exe" /S "_?=$(wine_run 60 winepath -w "$install_dir" | tr -d '\r')" \
      >/dev/null 2>&1 || true
  fi
  wine_run 60 reg delete "$key" /f >/dev/null 2>&1 || true
  wine_run 60 reg delete "$vendor_key" /f >/dev/null 2>&1 || true
  rm -rf "$install_dir"
  start_menu_dirs | while read -r d; do rm -rf "$d"; done
fi

# A silent install into the default folder, C:\Program Files\varscope.
install() {  # what this install is
  local rc=0
  wine_run 300 "$installer" /S >"$work/install.out" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    [ "$rc" -ge 124 ] && wine_kill "$(basename "$installer")"
    die "the $1 ($(basename "$installer") /S) exited with $rc: $(tail -n 5 "$work/install.out")"
  fi
}

check_installed() {  # what was done
  local p f out
  for p in "${programs[@]}"; do
    [ -f "$install_dir/$p.exe" ] || fail "after the $1: no $p.exe in $install_dir"
  done
  for f in tzdata/europe tzdata/version tzdata/windowsZones.xml Uninstall.exe; do
    [ -f "$install_dir/$f" ] || fail "after the $1: no $f in $install_dir"
  done
  if find "$install_dir" -iname 'libsh*' -o -iname 'plantsim*' | grep -q .; then
    fail "after the $1: the stand-in control system in $install_dir"
  fi
  for p in "${programs[@]}"; do
    out=$(wine_run 60 "$install_dir/$p.exe" --version 2>"$work/$p.err" | tr -d '\r') ||
      fail "after the $1: $p.exe --version failed ($(cat "$work/$p.err"))"
    if [ "$out" = "$p $version" ]; then
      say "after the $1: $p.exe --version: $out"
    else
      fail "after the $1: $p.exe --version printed '$out', not '$p $version'"
    fi
  done
  # Batch time stamps go through the time zones of tzdata/: the installed
  # orvtool.exe must read the demo's batch file as the build's own does.
  if [[ " ${programs[*]} " == *" orvtool "* ]] && [ -f "$root/examples/demo/comm/batch.ini" ]; then
    (cd "$root/examples/demo/bin" &&
      wine_run 60 "$install_dir/orvtool.exe" batch read ../comm/batch.ini >"$work/installed.json" \
        2>"$work/installed.err" &&
      wine_run 60 "$build/orvtool.exe" batch read ../comm/batch.ini >"$work/built.json" \
        2>"$work/built.err") ||
      fail "after the $1: orvtool.exe batch read failed: $(tail -n 1 "$work/installed.err" "$work/built.err")"
    if ! grep -q '"t": [0-9]' "$work/installed.json"; then
      fail "after the $1: the installed orvtool.exe wrote no time stamps: $(head -c 300 "$work/installed.json")"
    elif ! cmp -s "$work/installed.json" "$work/built.json"; then
      fail "after the $1: the installed orvtool.exe reads the demo's batch file unlike $build/orvtool.exe"
    fi
  fi
  # The Start-menu folder: varscope's entry with its icon, and the uninstaller's.
  local menus menu
  menus=$(start_menu_dirs)
  if [ "$(printf '%s\n' "$menus" | grep -c .)" -ne 1 ]; then
    fail "after the $1: not one Start-menu folder varscope but: ${menus:-none}"
  else
    menu=$menus
    [ -f "$menu/Uninstall.lnk" ] || fail "after the $1: no Uninstall.lnk in $menu"
    grep -aq 'Uninstall\.exe' "$menu/Uninstall.lnk" 2>/dev/null ||
      fail "after the $1: Uninstall.lnk does not lead to Uninstall.exe"
    if [[ " ${programs[*]} " == *" varscope "* ]]; then
      [ -f "$menu/varscope.lnk" ] || fail "after the $1: no varscope.lnk in $menu"
      grep -aq 'varscope\\varscope\.exe' "$menu/varscope.lnk" 2>/dev/null ||
        fail "after the $1: varscope.lnk does not lead to ...\\varscope\\varscope.exe"
      # The link's flags (byte 20) say it names an icon (0x40); the icon's
      # place is its last UTF-16 string.
      local flags
      flags=$(od -An -tu1 -j20 -N1 "$menu/varscope.lnk" | tr -d ' ')
      if ! (( ${flags:-0} & 0x40 )) ||
        ! strings -a -el "$menu/varscope.lnk" | tail -n 1 | grep -q 'varscope\\varscope\.exe$'; then
        fail "after the $1: varscope.lnk does not show the icon of varscope.exe"
      fi
    fi
    say "after the $1: Start menu ${menu#"$drive_c"/}: $(find "$menu" -mindepth 1 -printf '%f ')"
  fi
  # Add/Remove programs.
  if wine_run 60 reg query "$key" >"$work/reg.txt" 2>&1; then
    grep -q "DisplayName.*varscope $version" "$work/reg.txt" ||
      fail "after the $1: Add/Remove programs names no 'varscope $version'"
    grep -qi 'UninstallString.*Uninstall\.exe' "$work/reg.txt" ||
      fail "after the $1: Add/Remove programs has no uninstaller"
  else
    fail "after the $1: no entry in Add/Remove programs ($key)"
  fi
}

t0=$(now_ms)
install "install"
check_installed "install"
# An upgrade: the installer finds the installation, removes it silently with
# its uninstaller (which deletes the Add/Remove entry, and so this mark) and
# installs again.
wine_run 60 reg add "$key" /v OrvReinstallMark /d 1 /f >/dev/null 2>&1 ||
  fail "cannot mark the Add/Remove programs entry"
install "reinstall"
check_installed "reinstall"
if wine_run 60 reg query "$key" /v OrvReinstallMark >/dev/null 2>&1; then
  fail "the reinstall did not remove the installation it found first"
fi

# NSIS uninstallers copy themselves to a temporary folder, start the copy and
# return at once: wait for the folder to go, for a bounded time.
wine_run 60 "$install_dir/Uninstall.exe" /S >"$work/uninstall.out" 2>&1 ||
  die "Uninstall.exe /S failed: $(tail -n 5 "$work/uninstall.out")"
for _ in $(seq 1 120); do
  [ -e "$install_dir" ] || break
  sleep 0.5
done
if [ -e "$install_dir" ]; then
  fail "60 s after Uninstall.exe /S, $install_dir is still there: $(find "$install_dir" | head -n 5 | tr '\n' ' ')"
fi
[ -z "$(start_menu_dirs)" ] || fail "the uninstall left the Start-menu folder $(start_menu_dirs)"
reg_has "$key" && fail "the uninstall left $key"
reg_has "$vendor_key\\varscope" && fail "the uninstall left $vendor_key\\varscope"
if find "$drive_c" -ipath '*varscope*' | grep -v '/windows/temp/\|/Temp/' >"$work/left"; then
  fail "the uninstall left: $(head -n 5 "$work/left" | tr '\n' ' ')"
fi
say "installer test: $(seconds_since "$t0") s (install, reinstall, uninstall)"

if [ "$failures" -ne 0 ]; then
  echo "package-windows: $failures check(s) failed" >&2
  exit 1
fi
say "$(basename "$zip") and $(basename "$installer") are good"
