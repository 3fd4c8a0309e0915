#!/usr/bin/env bash
# The Windows installer under wine, in a fresh prefix of its own: a silent
# install puts every file, shortcut and registry entry in place; the installed
# kinetta.exe starts and, with no WebView2 runtime under wine, ends with the
# runtime message (so its files and libraries are complete); a silent
# uninstall removes what the installer added and leaves the user's
# configuration folder.
set -euo pipefail
source "$(dirname "$0")/../lib/wine-fixed-layout.sh"
cd "$(dirname "$0")/../.."

# The Windows build (40-windows) and this suite share the build tree.
mkdir -p build/windows
exec 9>build/windows/.suite.lock
flock 9

cmake --preset windows >/dev/null
cmake --build --preset windows --target kinetta_installer

version=$(sed -n 's/^project(kinetta VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
installer="$PWD/build/windows/kinetta-${version}-setup.exe"

export WINEPREFIX="$PWD/build/windows/wine-installer"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
# The installed program makes its windows before it looks for the runtime.
unset WAYLAND_DISPLAY
source scripts/lib/virtual-display.sh
start_virtual_display

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

run() {
  wineboot --init >/dev/null 2>&1
  wineserver --wait

  local drive="$WINEPREFIX/drive_c"
  local folder="$drive/Program Files/Kinetta"
  local menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs"
  local uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kinetta'
  local run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
  local url_key='HKLM\Software\Classes\kinetta'
  reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }

  wine "$installer" /S /ADMINSHORTCUT
  wineserver --wait

  for file in kinetta.exe WebView2Loader.dll WebView2-LICENSE.txt WebView2-NOTICE.txt THIRD-PARTY-NOTICES.txt uninstall.exe; do
    check "installed $file" test -f "$folder/$file"
  done
  check "kinetta.exe is the built one" cmp -s "$folder/kinetta.exe" build/windows/kinetta.exe
  check "browser extension beside the program" diff -r "$folder/browser-extension" build/windows/browser-extension
  check "Start menu entry" test -f "$menu/Kinetta.lnk"
  check "administrator shortcut" test -f "$menu/Kinetta (administrator).lnk"
  # Byte 0x15 of a shell link holds its RunAsUser flag (0x20).
  local flags
  flags=$(od -An -tu1 -j21 -N1 "$menu/Kinetta (administrator).lnk" | tr -d ' ')
  check "administrator shortcut runs as administrator" test $((flags & 32)) -eq 32
  flags=$(od -An -tu1 -j21 -N1 "$menu/Kinetta.lnk" | tr -d ' ')
  check "plain Start menu entry does not" test $((flags & 32)) -eq 0
  check "Add/Remove Programs name" test "$(reg_value "$uninstall_key" DisplayName)" = "Kinetta"
  check "Add/Remove Programs version" test "$(reg_value "$uninstall_key" DisplayVersion)" = "$version"
  check "quiet uninstall command" test "$(reg_value "$uninstall_key" QuietUninstallString)" = '"C:\Program Files\Kinetta\uninstall.exe" /S'
  check "autostart in the tray" test "$(reg_value "$run_key" Kinetta)" = '"C:\Program Files\Kinetta\kinetta.exe" --hidden'
  check "kinetta: addresses are a URL scheme" test -n "$(wine reg query "$url_key" /v 'URL Protocol' 2>/dev/null | tr -d '\r' | grep 'URL Protocol')"
  local open_command
  open_command=$(wine reg query "$url_key\shell\open\command" /ve 2>/dev/null | tr -d '\r' | awk '$1 == "(Default)" { $1 = ""; $2 = ""; sub(/^  */, ""); print }')
  check "kinetta: addresses start the program" test "$open_command" = '"C:\Program Files\Kinetta\kinetta.exe" "%1"'

  # No WebView2 runtime under wine: the installed program says so and fails,
  # which it can only do once its own files and libraries have loaded.
  local status=0
  wine "C:\\Program Files\\Kinetta\\kinetta.exe" >build/windows/installed-app.out 2>build/windows/installed-app.err || status=$?
  check "installed program ends with a failure status" test "$status" -eq 1
  check "installed program names the WebView2 Runtime" grep -q "WebView2 Runtime" build/windows/installed-app.err

  # The user's configuration folder is theirs: the uninstaller leaves it.
  local config="$drive/users/$(whoami)/AppData/Roaming/velmar.tovari.kinetta"
  mkdir -p "$config"
  echo '{"targetReps":12}' >"$config/settings.json"

  wine "C:\\Program Files\\Kinetta\\uninstall.exe" /S
  # The uninstaller runs from a copy in the temporary folder and ends later.
  wineserver --wait
  check "program folder removed" test ! -e "$folder"
  check "Start menu entries removed" test ! -e "$menu/Kinetta.lnk" -a ! -e "$menu/Kinetta (administrator).lnk"
  check "Add/Remove Programs entry removed" test -z "$(reg_value "$uninstall_key" DisplayName)"
  check "autostart removed" test -z "$(reg_value "$run_key" Kinetta)"
  key_gone() { ! wine reg query "$1" >/dev/null 2>&1; }
  check "URL scheme removed" key_gone "$url_key"
  check "configuration folder kept" test "$(cat "$config/settings.json")" = '{"targetReps":12}'
  wineserver --kill 2>/dev/null || true
  wineserver --wait 2>/dev/null || true

  if [ "$failures" -ne 0 ]; then
    echo "41-windows-installer: $failures check(s) failed" >&2
    exit 1
  fi
}

run 9>&-
