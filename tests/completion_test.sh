#!/usr/bin/env bash
# The bash completion of programator-cli, over the program built: each line below is completed
# as bash would (the word breaks bash uses by default, ':' and '=' among them), and what it
# offers is compared.
#
#   completion_test.sh <completion script> <programator-cli>
set -uo pipefail
script=$1
program=$2
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
# shellcheck source=/dev/null
source "$script"
compopt() { :; } # only inside a completion bash runs

failures=0
offers() {
    local line=$1
    COMP_LINE="$program${line#programator-cli}"
    COMP_POINT=${#COMP_LINE}
    COMP_WORDS=("$program")
    COMPREPLY=()
    _programator_cli
}
# complete_line LINE EXPECTED...: the offers for the end of LINE are exactly EXPECTED.
complete_line() {
    offers "$1"
    local line=$1
    shift
    local got="${COMPREPLY[*]}" want="$*"
    if [[ $got != "$want" ]]; then
        echo "FAILED: '$line' offers '$got', not '$want'"
        failures=$((failures + 1))
    fi
}
# offers_at_least LINE EXPECTED...: the offers for the end of LINE include each of EXPECTED.
offers_at_least() {
    offers "$1"
    local line=$1 want
    shift
    for want in "$@"; do
        if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$want"; then
            echo "FAILED: '$line' offers '${COMPREPLY[*]}', without '$want'"
            failures=$((failures + 1))
        fi
    done
}

chips="24LC01 24LC02 24LC04 24LC08 24LC16 24LC32 24LC64 24LC128 24LC256 24LC512"
complete_line "programator-cli " detect read write verify erase
complete_line "programator-cli --port sim --chip 24LC256 e" erase
complete_line "programator-cli --ch" --chip
complete_line "programator-cli --no-" --no-verify
offers_at_least "programator-cli -" --port --chip --address --speed --offset --length --format \
    --no-verify --byte-write --only-changed --fill --quiet -q --help -h --version
offers_at_least "programator-cli --chip " $chips
complete_line "programator-cli --chip 24LC25" 24LC256
complete_line "programator-cli --chip=24LC51" 24LC512
offers_at_least "programator-cli --format " hex bin
complete_line "programator-cli --speed " ""
complete_line "programator-cli --port sim:24LC12" 24LC128
offers_at_least "programator-cli --port sim" sim $(for c in $chips; do echo "sim:$c"; done)
complete_line "programator-cli --port sim --chip 24LC256 erase " ""
# Every chip offered is one the program takes.
offers "programator-cli --chip "
for chip in "${COMPREPLY[@]}"; do
    if ! "$program" --port sim --chip "$chip" --help >/dev/null 2>&1 ||
        "$program" --port sim --chip "$chip" --offset x erase 2>&1 | grep -q "unknown chip"; then
        echo "FAILED: '--chip $chip' is offered but refused"
        failures=$((failures + 1))
    fi
done

# A file for the commands that take one, and nothing past it.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/firmware.bin"
complete_line "programator-cli --chip 24LC256 --port sim write $folder/firm" "$folder/firmware.bin"
complete_line "programator-cli --chip 24LC256 --port sim write $folder/firmware.bin " ""
complete_line "programator-cli --log $folder/fi" "$folder/firmware.bin"

[[ $failures -eq 0 ]] && echo "every line completes as expected"
exit $((failures > 0))
