#!/usr/bin/env bash
# The file formats as other tools write and read them: srec_cat (srecord) and objcopy (binutils)
# make S-record and Intel HEX files that programator-cli writes into a simulated chip, and read
# the files it makes back into the same bytes.
#   formats_interop.sh PROGRAM SREC_CAT OBJCOPY
# in a scratch folder of its own, removed at the end.
set -euo pipefail
program=$1 srec_cat=$2 objcopy=$3
folder=$(mktemp -d "${TMPDIR:-/tmp}/formats_interop.XXXXXXXX")
trap 'cd / && rm -rf "$folder"' EXIT
cd "$folder"
head -c 300 /dev/urandom >image.bin
port=(--port sim:24LC04:chip.bin --chip 24LC04)

fail() {
    echo "formats_interop: $*" >&2
    exit 1
}

# The chip's bytes 0x40.. must be the image's.
check_chip() {
    "$program" "${port[@]}" --offset 0x40 --length 300 --quiet read back.bin
    cmp -s back.bin image.bin || fail "$1: the chip does not hold the image"
}

"$objcopy" -I binary -O srec --change-addresses 0x40 image.bin objcopy.s19
"$srec_cat" image.bin -binary -offset 0x40 -o srec_cat.srec -motorola
"$srec_cat" image.bin -binary -offset 0x40 -o srec_cat.s37 -motorola -address-length=4
"$objcopy" -I binary -O ihex --change-addresses 0x40 image.bin objcopy.ihx
"$srec_cat" image.bin -binary -offset 0x40 -o srec_cat.hex -intel
cp objcopy.s19 named-nothing.dat
cp srec_cat.hex named-nothing.txt
for file in objcopy.s19 srec_cat.srec srec_cat.s37 objcopy.ihx srec_cat.hex named-nothing.dat \
    named-nothing.txt; do
    rm -f chip.bin
    out=$("$program" "${port[@]}" write "$file")
    [[ $out == "wrote 300 bytes to the 24LC04 at 0x0040..0x016B from '$file' ("* ]] ||
        fail "$file: $out"
    case $file in
    *.s19 | *.srec | *.s37 | *.dat) [[ $out == *"(S-records)"* ]] || fail "$file: $out" ;;
    *) [[ $out == *"(Intel HEX)"* ]] || fail "$file: $out" ;;
    esac
    check_chip "$file"
    "$program" "${port[@]}" --quiet verify "$file" || fail "$file: verify"
done

# What read writes, the other tools read as the chip's bytes.
"$program" "${port[@]}" --quiet read whole.bin
"$program" "${port[@]}" --quiet read whole.srec
"$program" "${port[@]}" --quiet read whole.hex
"$program" "${port[@]}" --offset 0x40 --length 300 --quiet read part.s19
"$srec_cat" whole.srec -motorola -o from-srec_cat.bin -binary
"$objcopy" -I srec -O binary whole.srec from-objcopy-srec.bin
"$srec_cat" whole.hex -intel -o from-srec_cat-hex.bin -binary
"$objcopy" -I ihex -O binary whole.hex from-objcopy-hex.bin
for made in from-srec_cat.bin from-objcopy-srec.bin from-srec_cat-hex.bin from-objcopy-hex.bin; do
    cmp -s "$made" whole.bin || fail "$made differs from the chip"
done
"$srec_cat" part.s19 -motorola -offset -0x40 -o part.bin -binary
cmp -s part.bin image.bin || fail "part.s19 is not the image at 0x40"
