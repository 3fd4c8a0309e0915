#!/usr/bin/env bash
# The Debian package: built with CPack, its file list compared with the list
# it must hold, checked by lintian, desktop-file-validate and appstreamcli, and
# the packaged program, unpacked with dpkg-deb, started by the end-to-end
# harness until it answers on the status endpoint.
set -euo pipefail
cd "$(dirname "$0")/../.."

make --no-print-directory build
cmake --build --preset default --target package

version=$(sed -n 's/^project(kinetta VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="build/kinetta_${version}_amd64.deb"
echo "checking $deb"

# Every file the package installs, and nothing else.
diff -u tests/packaging/deb-files.txt \
  <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|p' | grep -v '/$' | LC_ALL=C sort)

# Library dependencies come from the binaries, the rest is recommended.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libayatana-appindicator3-1 libc6; do
  case "$depends" in *"$library "*|*"$library,"*|*"$library") ;; *) echo "Depends lacks $library: $depends" >&2; exit 1 ;; esac
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "pkexec, gstreamer1.0-plugins-good" ]

lintian --fail-on error --tag-display-limit 0 "$deb"

root=build/package-root
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/velmar.tovari.kinetta.desktop"
desktop-file-validate "$root/etc/xdg/autostart/velmar.tovari.kinetta.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/velmar.tovari.kinetta.metainfo.xml"
xmllint --noout "$root/usr/share/polkit-1/actions/velmar.tovari.kinetta.hosts.policy"
# The menu entry also opens kinetta: addresses (the browser extension's link),
# handing the address over as the one argument.
grep -qx 'Exec=kinetta %u' "$root/usr/share/applications/velmar.tovari.kinetta.desktop"
grep -qx 'MimeType=x-scheme-handler/kinetta;' "$root/usr/share/applications/velmar.tovari.kinetta.desktop"
# The browser extension as the build made it.
diff -r "$root/usr/share/kinetta/browser-extension" build/browser-extension
# The autostart entry starts the program in the tray.
grep -qx 'Exec=kinetta --hidden' "$root/etc/xdg/autostart/velmar.tovari.kinetta.desktop"
# pkexec runs the helper by the path the polkit action names.
helper=$(sed -n 's|.*"org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' \
  "$root/usr/share/polkit-1/actions/velmar.tovari.kinetta.hosts.policy")
[ "$helper" = /usr/libexec/kinetta/kinetta-hosts-helper ] && [ -x "$root$helper" ]

source scripts/lib/own-network.sh
source scripts/lib/virtual-display.sh
start_virtual_display
KINETTA_PACKAGED_APP="$PWD/$root/usr/bin/kinetta" \
  run_on_own_network timeout 600 build/tests/desktop/desktop_e2e_tests --gtest_filter='PackagedApp.*'
