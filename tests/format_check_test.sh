#!/usr/bin/env bash
# scripts/format-check on a checkout of its own: it passes a formatted file, fails a misformatted
# one, and fails with the reason where it cannot check (no git, no clang-format, no checkout),
# never passing with nothing checked.
#
#   format_check_test.sh SCRIPTS-FOLDER CLANG-FORMAT-FILE SCRATCH-FOLDER
set -uo pipefail

scripts=$1
style=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# A checkout of the script and one C++ file, listed by git (added, not committed).
checkout() {
    local dir=$1 text=$2
    mkdir -p "$dir/scripts"
    cp "$scripts/format-check" "$dir/scripts/"
    cp "$style" "$dir/.clang-format"
    printf '%s' "$text" >"$dir/a.cpp"
    git -C "$dir" init -q
    git -C "$dir" add a.cpp
}
checkout "$scratch/formatted" $'int f() {\n    return 1;\n}\n'
checkout "$scratch/misformatted" $'int   f( ) {return 1;}\n'
# The script and its file without git's folder: no checkout, and none above it.
mkdir -p "$scratch/plain/scripts"
cp "$scripts/format-check" "$scratch/plain/scripts/"
printf 'int f() { return 1; }\n' >"$scratch/plain/a.cpp"

# A PATH with every command of this one but the one named.
path_without() {
    local bin="$scratch/without-$1" dir tool name
    mkdir -p "$bin"
    IFS=: read -ra dirs <<<"$PATH"
    for dir in "${dirs[@]}"; do
        for tool in "$dir"/*; do
            name=${tool##*/}
            [ -x "$tool" ] && [ "$name" != "$1" ] && [ ! -e "$bin/$name" ] && ln -s "$tool" "$bin/"
        done
    done
    echo "$bin"
}
no_git=$(path_without git)
no_clang_format=$(path_without clang-format)

# case: checkout, PATH, expected exit (0 or failure), words the output must hold
cases=(
    "formatted|$PATH|0|"
    "misformatted|$PATH|1|a.cpp"
    "formatted|$no_git|1|format-check: git is missing"
    "formatted|$no_clang_format|1|format-check: clang-format is missing"
    "plain|$PATH|1|format-check: git cannot list the files of $scratch/plain"
)
for c in "${cases[@]}"; do
    IFS='|' read -r dir path expected words <<<"$c"
    out=$(cd "$scratch/$dir" && GIT_CEILING_DIRECTORIES=$scratch PATH=$path \
        bash scripts/format-check 2>&1)
    code=$?
    echo "$dir, PATH ${path##*/}: exit $code: $out"
    if [ "$expected" = 0 ] && [ "$code" -ne 0 ]; then
        fail "$dir: exit $code, expected success"
    elif [ "$expected" != 0 ] && [ "$code" -eq 0 ]; then
        fail "$dir (PATH ${path##*/}): passed, expected a failure"
    fi
    [[ $out == *"$words"* ]] || fail "$dir (PATH ${path##*/}): the output lacks '$words'"
done
exit $status
