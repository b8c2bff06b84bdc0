#!/bin/sh
# Installs this program folder for the current user, without root:
#   ~/.local/lib/quellbeck/versions/<version>   the program
#   ~/.local/lib/quellbeck/current              a link to the version that runs
#   ~/.local/bin/quellbeck                      a link to start it
# and the desktop menu entry. The program updates this install itself.
#   install.sh --uninstall   removes all of it again (the settings and scores
#                            in ~/.local/share/Quellbeck stay)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root="$HOME/.local/lib/quellbeck"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
app=net.quellbeck.Quellbeck

if [ "${1:-}" = "--uninstall" ]; then
  launcher="$HOME/.local/bin/quellbeck"
  # Only a launcher of this install goes, never someone else's program.
  case $(readlink "$launcher" 2>/dev/null || true) in
    */lib/quellbeck/current/quellbeck) rm -f "$launcher" ;;
  esac
  rm -f "$data/applications/$app.desktop" \
    "$data/icons/hicolor/scalable/apps/$app.svg" \
    "$data/metainfo/$app.metainfo.xml"
  rm -rf "$root"
  command -v update-desktop-database >/dev/null 2>&1 &&
    update-desktop-database -q "$data/applications" 2>/dev/null || true
  echo "Quellbeck is uninstalled. Your settings and scores are kept in $data/Quellbeck."
  exit 0
fi
if [ $# -gt 0 ]; then
  echo "usage: install.sh [--uninstall]" >&2
  exit 2
fi

version=$(cat "$here/VERSION")
case $version in
  ''|*[!0-9A-Za-z._-]*|.*) echo "install.sh: not a version: $version" >&2; exit 1 ;;
esac
mkdir -p "$root/versions" "$HOME/.local/bin"

# Copied beside the other versions, then put in place and made current with
# renames, so that an interrupted install leaves the previous one working.
partial=$(mktemp -d "$root/versions/.partial-$version-XXXXXX")
cp -R "$here/." "$partial/"
if [ -e "$root/versions/$version" ]; then
  rm -rf "$root/versions/.partial-$version-old"
  mv "$root/versions/$version" "$root/versions/.partial-$version-old"
fi
mv "$partial" "$root/versions/$version"
ln -sfn "versions/$version" "$root/current.new"
mv -T "$root/current.new" "$root/current"
ln -sfn "../lib/quellbeck/current/quellbeck" "$HOME/.local/bin/quellbeck"

mkdir -p "$data/applications" "$data/icons/hicolor/scalable/apps" "$data/metainfo"
sed "s|^Exec=.*|Exec=$root/current/quellbeck|" \
  "$here/share/applications/net.quellbeck.Quellbeck.desktop" \
  > "$data/applications/net.quellbeck.Quellbeck.desktop"
cp "$here/share/icons/hicolor/scalable/apps/net.quellbeck.Quellbeck.svg" \
  "$data/icons/hicolor/scalable/apps/"
cp "$here/share/metainfo/net.quellbeck.Quellbeck.metainfo.xml" "$data/metainfo/"
command -v update-desktop-database >/dev/null 2>&1 &&
  update-desktop-database -q "$data/applications" 2>/dev/null || true
echo "Quellbeck $version is installed. Start it from the Games menu or with: $HOME/.local/bin/quellbeck"
