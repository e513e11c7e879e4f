#!/usr/bin/env bash
# scripts/wine-sandbox: runs with other folders, one after another on one state folder (one
# wineserver), each see their own. A program and its file lie in a folder under /tmp, which the
# sandbox hides unless the folder is passed; each run passes only its own folder.
#
#   wine_sandbox_folders.sh WINE-SANDBOX OPEN-PROBE.exe STATE-FOLDER
set -uo pipefail

sandbox=$1
probe=$2
state=$3
rm -rf "$state"
scratch=$(mktemp -d /tmp/wine-sandbox-folders.XXXXXX)
# The processes of this state folder's Wine (the wineserver and Wine's services).
ours() {
    local p
    for p in /proc/[0-9]*; do
        { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$state/prefix" &&
            echo "${p#/proc/}"
    done
}
finish() {
    bash "$sandbox" --state "$state" --stop
    rm -rf "$scratch"
}
trap finish EXIT

status=0
for name in first second; do
    mkdir "$scratch/$name"
    cp "$probe" "$scratch/$name/open_probe.exe"
    echo "$name" >"$scratch/$name/$name.bin"
done
# The first folder again after the second: the server follows each run's folders.
for name in first second first; do
    folder=$scratch/$name
    # From the folder itself: a working folder of the caller's under /tmp would be hidden too.
    out=$(cd "$folder" && bash "$sandbox" --state "$state" --readable "$folder" \
        "$folder/open_probe.exe" "Z:${folder//\//\\}\\$name.bin" 2>&1)
    code=$?
    echo "$name: exit $code $out"
    # open_probe: 0 opened the file, 2 could not
    [ "$code" -eq 0 ] || { echo "FAIL: the run with --readable $folder" >&2; status=1; }
done
# --stop ends them all, also from a working folder the sandbox cannot see (ctest's own, in a
# build tree under /tmp).
hidden=$(mktemp -d /tmp/wine-sandbox-cwd.XXXXXX)
(cd "$hidden" && bash "$sandbox" --state "$state" --stop)
rmdir "$hidden"
for _ in $(seq 50); do
    left=$(ours)
    [ -z "$left" ] && break
    sleep 0.1
done
if [ -n "$left" ]; then
    echo "FAIL: --stop left Wine running: $(ps -o pid=,args= -p $left | tr '\n' ';')" >&2
    kill $left 2>/dev/null
    status=1
fi
exit $status
