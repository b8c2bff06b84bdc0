#!/usr/bin/env bash
# The setup program under Wine, as a user and the updater run it: a first
# install, an install over it of a newer version, a copy of the same version
# still running, and the uninstaller. Setups of a stand-in program are made
# here from the same script as the real one.
#   setup_test.sh MAKENSIS SCRIPT PROBE WORK
set -uo pipefail
makensis=$1 script=$2 probe=$3 work=$4
: "${WINEPREFIX:?run through scripts/win-test}"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

rm -rf "$work" && mkdir -p "$work" || exit 1
make_setup() { # version
  local payload=$work/payload-$1
  mkdir -p "$payload/Lang" && cp "$probe" "$payload/quellbeck.exe" &&
    printf 'lang.name=English\n' >"$payload/Lang/en.txt" && printf '%s\n' "$1" >"$payload/VERSION" &&
    "$makensis" -V1 -DVERSION="$1" -DPAYLOAD="$payload" -DOUTFILE="$work/Quellbeck_Setup_$1.exe" \
      "$script" || { echo "cannot make the setup of $1"; exit 1; }
}
make_setup 1.43
make_setup 1.44

unix_of() { winepath -u "$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
root=$(unix_of LOCALAPPDATA)/Programs/Quellbeck
appdata=$(unix_of APPDATA)
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Quellbeck.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quellbeck'
[ -n "$appdata" ] && [ -d "$appdata" ] || { echo "no application data folder in $WINEPREFIX"; exit 1; }
registered() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {print $3}'; }
setup() { # version, parameters...
  local version=$1; shift
  wine "$work/Quellbeck_Setup_$version.exe" "$@" </dev/null >/dev/null 2>&1
}
silent=(/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS)
# Waits for a condition the Windows side brings about on its own time; the
# bound only ends a test that would otherwise hang.
eventually() { local i; for ((i = 0; i < 600; ++i)); do "$@" && return 0; sleep 0.1; done; return 1; }
# The user's own data, which no install or uninstall may touch.
mkdir -p "$appdata/Quellbeck" && echo '{"musicPercent":40}' >"$appdata/Quellbeck/settings.json"

echo "-- a first install, silent as the updater starts it"
setup 1.43 "${silent[@]}"
check "the first install ends with 0" [ $? -eq 0 ]
check "the program is in versions/1.43" [ -f "$root/versions/1.43/quellbeck.exe" ]
check "Lang/ beside it" [ -f "$root/versions/1.43/Lang/en.txt" ]
check "1.43 is current" [ "$(cat "$root/current" 2>/dev/null)" = 1.43 ]
check "a Start menu entry" [ -f "$shortcut" ]
check "listed as 1.43 in the installed programs" [ "$(registered DisplayVersion)" = 1.43 ]
check "with its quiet uninstaller" [ "$(registered QuietUninstallString)" = "\"$(winepath -w "$root")\\uninstall.exe\"" ]
check "a silent first install starts nothing" [ ! -e "$root/versions/1.43/started.txt" ]

echo "-- a newer version over it"
setup 1.44 "${silent[@]}"
check "the update ends with 0" [ $? -eq 0 ]
check "1.44 beside 1.43" [ -f "$root/versions/1.44/quellbeck.exe" ] && [ -f "$root/versions/1.43/quellbeck.exe" ]
check "1.43 stays current until 1.44 runs" [ "$(cat "$root/current")" = 1.43 ]
check "1.44 is on trial" [ "$(cat "$root/trying" 2>/dev/null)" = 1.44 ]
check "the current program is started to watch 1.44 take over" eventually grep -q -- "--watch-update 1.44" "$root/versions/1.43/started.txt"
check "the new one is not started by the setup" [ ! -e "$root/versions/1.44/started.txt" ]
check "the installed programs still list 1.43" [ "$(registered DisplayVersion)" = 1.43 ]

echo "-- the same version again while it runs"
rm -f "$root/versions/1.44/started.txt" "$root/versions/1.44/release"
wine "$(winepath -w "$root/versions/1.44/quellbeck.exe")" --hold </dev/null >/dev/null 2>&1 &
held=$!
check "the copy runs" eventually grep -q -- "--hold" "$root/versions/1.44/started.txt"
setup 1.44 /VERYSILENT /SUPPRESSMSGBOXES /NORESTART
check "without /CLOSEAPPLICATIONS it gives up at once with 2" [ $? -eq 2 ]
(sleep 2 && touch "$root/versions/1.44/release") &
setup 1.44 "${silent[@]}"
check "with /CLOSEAPPLICATIONS it waits for the copy to end and installs" [ $? -eq 0 ]
wait "$held"

echo "-- the uninstaller, as the installed programs list runs it quietly"
wine "$(winepath -w "$root/uninstall.exe")" /S </dev/null >/dev/null 2>&1
check "the program folder goes" eventually [ ! -e "$root" ]
check "the Start menu entry goes" eventually [ ! -e "$shortcut" ]
check "the installed programs list forgets it" eventually [ -z "$(registered DisplayName)" ]
check "the user's data stays" [ -f "$appdata/Quellbeck/settings.json" ]
rm -rf "$appdata/Quellbeck"

[ $failures -eq 0 ] && echo "setup_test: all cases passed"
[ $failures -eq 0 ]
