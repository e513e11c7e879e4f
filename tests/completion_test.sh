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
        # Not through a pipe: with pipefail, grep -q leaving early fails printf (SIGPIPE), and
        # under load that reads as a missing offer.
        if ! grep -qxF -- "$want" <<<"$(printf '%s\n' "${COMPREPLY[@]}")"; then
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
offers_at_least "programator-cli -" --port --chip --address --speed --wiring --offset --length \
    --format --no-verify --byte-write --only-changed --fill --quiet -q --help -h --version
offers_at_least "programator-cli --chip " $chips
complete_line "programator-cli --chip 24LC25" 24LC256
complete_line "programator-cli --chip=24LC51" 24LC512
offers_at_least "programator-cli --format " hex bin
complete_line "programator-cli --speed " ""
complete_line "programator-cli --port sim:24LC12" 24LC128
offers_at_least "programator-cli --port sim" sim $(for c in $chips; do echo "sim:$c"; done)
complete_line "programator-cli --port sim --chip 24LC256 erase " ""
# The I2C buses sysfs lists, and the CH341A board.
sysfs=$(mktemp -d)
mkdir -p "$sysfs/class/i2c-dev/i2c-1" "$sysfs/class/i2c-dev/i2c-12"
PROGRAMATOR_SYSFS=$sysfs offers_at_least "programator-cli --port " i2c:1 i2c:12 ch341a sim
PROGRAMATOR_SYSFS=$sysfs complete_line "programator-cli --port i2c:1" 1 12
PROGRAMATOR_SYSFS=$sysfs complete_line "programator-cli --port ch" ch341a
rm -rf "$sysfs"
# The makers' names that --help advertises, and only names the program takes.
offers_at_least "programator-cli --chip M24" M24C256 M24256 M24M02 M24C01
offers_at_least "programator-cli --chip CAT" CAT24C256 CAT24M01
offers_at_least "programator-cli --chip AT" AT24C1024 AT24C256 AT24CM01
offers_at_least "programator-cli --chip 24A" 24AA256 24AA1025
complete_line "programator-cli --chip M24M" M24M01 M24M02
complete_line "programator-cli --chip=CAT24M0" CAT24M01 CAT24M02
complete_line "programator-cli --chip M24C25" M24C256
# A simulated port's cable options after a comma, the cables after adapter=.
complete_line "programator-cli --port sim:24LC256," \
    24LC256,adapter= 24LC256,unplug= 24LC256,hold=scl 24LC256,wiring=direct
complete_line "programator-cli --port sim,h" sim,hold=scl
complete_line "programator-cli --port sim,w" sim,wiring=direct
# The wirings the program takes.
complete_line "programator-cli --wiring " inverting direct
complete_line "programator-cli --wiring=d" direct
complete_line "programator-cli --port sim:24LC256,adapter=c" cp210x ch341 cdc_acm
complete_line "programator-cli --port=sim:24LC256,unp" 24LC256,unplug=
# Every chip offered is one the program takes. "--offset x" stops the program at its argument
# checks, before any port opens, and a chip it takes is the only way past the name: a refused one
# says "unknown chip" instead. Both end with status 2, so the text tells them apart.
takes_chip() {
    local said
    said=$("$program" --port sim --chip "$1" --offset x erase 2>&1)
    [[ $said == *"--offset 'x' is not a number"* ]]
}
offered_chips() {
    local start
    for start in "" M C A 24A 24F 24C; do
        offers "programator-cli --chip $start"
        printf '%s\n' "${COMPREPLY[@]}"
    done
}
mapfile -t offered < <(offered_chips)
for chip in "${offered[@]}"; do
    if ! takes_chip "$chip"; then
        echo "FAILED: '--chip $chip' is offered but refused"
        failures=$((failures + 1))
    fi
done
# A shell with pipefail set or not: the same offers.
mapfile -t without_pipefail < <(set +o pipefail && offered_chips)
if [[ "${without_pipefail[*]}" != "${offered[*]}" ]]; then
    echo "FAILED: without pipefail '--chip' offers '${without_pipefail[*]}', with it '${offered[*]}'"
    failures=$((failures + 1))
fi
# The check itself: a name the program refuses is found out.
if takes_chip M2400 || ! takes_chip M24C64; then
    echo "FAILED: a chip the program refuses is not told from one it takes"
    failures=$((failures + 1))
fi

# A file for the commands that take one, and nothing past it.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/firmware.bin"
complete_line "programator-cli --chip 24LC256 --port sim write $folder/firm" "$folder/firmware.bin"
complete_line "programator-cli --chip 24LC256 --port sim write $folder/firmware.bin " ""
complete_line "programator-cli --log $folder/fi" "$folder/firmware.bin"
# The file of a simulated chip, and its cable options after it.
complete_line "programator-cli --port sim:24LC256:$folder/fi" "$folder/firmware.bin"
complete_line "programator-cli --port sim:AT24CM02:$folder/firmware.bin,a" \
    "$folder/firmware.bin,adapter="

[[ $failures -eq 0 ]] && echo "every line completes as expected"
exit $((failures > 0))
