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
# complete LINE EXPECTED...: the offers for the end of LINE must be exactly EXPECTED.
complete_line() {
    local line=$1
    shift
    COMP_LINE="$program${line#programator-cli}"
    COMP_POINT=${#COMP_LINE}
    COMP_WORDS=("$program")
    COMPREPLY=()
    _programator_cli
    local got="${COMPREPLY[*]}" want="$*"
    if [[ $got != "$want" ]]; then
        echo "FAILED: '$line' offers '$got', not '$want'"
        failures=$((failures + 1))
    fi
}

chips="24LC01 24LC02 24LC04 24LC08 24LC16 24LC32 24LC64 24LC128 24LC256 24LC512"
complete_line "programator-cli " detect read write verify erase
complete_line "programator-cli --port sim --chip 24LC256 e" erase
complete_line "programator-cli --ch" --chip
complete_line "programator-cli --no-" --no-verify
complete_line "programator-cli -" --port --chip --address --speed --offset --length --format \
    --no-verify --byte-write --only-changed --fill --quiet -q --help -h --version
complete_line "programator-cli --chip " $chips
complete_line "programator-cli --chip 24LC2" 24LC256
complete_line "programator-cli --chip=24LC5" 24LC512
complete_line "programator-cli --format " hex bin
complete_line "programator-cli --speed " ""
complete_line "programator-cli --port sim:24LC1" 24LC16 24LC128
complete_line "programator-cli --port sim" sim $(for c in $chips; do echo "sim:$c"; done)
complete_line "programator-cli --port sim --chip 24LC256 erase " ""

# A file for the commands that take one, and nothing past it.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/firmware.bin"
complete_line "programator-cli --chip 24LC256 --port sim write $folder/firm" "$folder/firmware.bin"
complete_line "programator-cli --chip 24LC256 --port sim write $folder/firmware.bin " ""

[[ $failures -eq 0 ]] && echo "every line completes as expected"
exit $((failures > 0))
