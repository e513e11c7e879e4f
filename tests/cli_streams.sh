#!/usr/bin/env bash
# programator-cli on what is no regular file: "-" for standard input and output, a FIFO as the
# output of read, and a source that keeps it waiting (a FIFO without a writer, a pipe that stays
# open), which a termination signal ends at once with nothing touched. Every wait is for an
# event (a file open, the handlers in place, a process gone), none for a time.
#   cli_streams.sh PROGRAM
# in a scratch folder of its own, removed at the end.
set -euo pipefail
program=$1
folder=$(mktemp -d "${TMPDIR:-/tmp}/cli_streams.XXXXXXXX")
trap 'cd / && rm -rf "$folder"' EXIT
cd "$folder"
port=(--port sim:24LC02:chip.bin --chip 24LC02)

fail() {
    echo "cli_streams: $*" >&2
    exit 1
}

# Waits until process $1 has `$2` open; it fails if the process ends first.
wait_open() {
    # Not through a pipe: with pipefail, grep -q leaving early would fail ls (SIGPIPE).
    until [[ $(ls -l "/proc/$1/fd" 2>/dev/null) == *"$2"* ]]; do
        kill -0 "$1" 2>/dev/null || fail "process $1 ended without opening $2"
        sleep 0.01
    done
}

# Waits until process $1 is the program and catches signal $2: its handlers are in place. The
# program first: between fork and exec the process is a copy of this shell, which catches SIGTERM
# and SIGHUP too (for its EXIT trap) and which such a signal would end with the status the
# program gives, before the program ever ran.
wait_handlers() {
    local number caught
    number=$(kill -l "$2")
    until [[ /proc/$1/exe -ef $program ]] &&
        caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null) &&
        [ -n "$caught" ] && (((0x$caught >> (number - 1)) & 1)); do
        kill -0 "$1" 2>/dev/null || fail "process $1 ended before its handlers were in place"
        sleep 0.01
    done
}

# Ends process $1 with signal $2 and expects status $3 (a program that does not end keeps the
# test waiting, and the test runner's limit reports it).
stop_and_expect() {
    kill "-$2" "$1"
    local status=0
    wait "$1" || status=$?
    [ "$status" -eq "$3" ] || fail "SIG$2 gave status $status, not $3"
}

# "-": standard input for write and verify, standard output for read.
head -c 256 /dev/urandom >image.bin
"$program" "${port[@]}" --quiet write - <image.bin
"$program" "${port[@]}" --quiet verify - <image.bin
"$program" "${port[@]}" --quiet read - | cmp -s - image.bin || fail "read - differs"
[ ! -e ./- ] || fail "a file named '-' was made"
"$program" "${port[@]}" read - 2>/dev/null | cmp -s - image.bin ||
    fail "read - mixed its summary into the data"
# Standard output by another name, or the file it goes to: the summary goes to stderr as for "-".
for name in /dev/stdout /proc/self/fd/1; do
    "$program" "${port[@]}" read "$name" 2>err.txt | cmp -s - image.bin ||
        fail "read $name mixed its summary into the data"
    grep -q "^read 256 bytes of the 24LC02 into '$name'" err.txt || fail "message: $(cat err.txt)"
done
# --json beside data on standard output goes to stderr; a log there would go into the data.
"$program" "${port[@]}" --json read - 2>err.txt | cmp -s - image.bin ||
    fail "read - --json mixed its JSON into the data"
grep -q '^{"port":"sim:24LC02:chip.bin",.*"crc32":"0x' err.txt || fail "JSON: $(cat err.txt)"
status=0
"$program" "${port[@]}" --log /dev/stdout read - >out.bin 2>err.txt || status=$?
[ "$status" -eq 5 ] || fail "--log /dev/stdout with read - gave status $status"
grep -q "is standard output, where read writes its data" err.txt || fail "message: $(cat err.txt)"
"$program" "${port[@]}" read to-out.bin 2>err.txt >to-out.bin
cmp -s to-out.bin image.bin || fail "read FILE >FILE mixed its summary into the data"

# Output that cannot be written is a failure: the help into a full device.
status=0
"$program" --help >/dev/full 2>err.txt || status=$?
[ "$status" -eq 5 ] || fail "--help >/dev/full gave status $status"
grep -q "the output cannot be written" err.txt || fail "message: $(cat err.txt)"
# A reader that goes early (| head -1) is output that cannot be written too, not SIGPIPE (141):
# the whole 24LC256 as Intel HEX is more than a pipe holds.
status=0
"$program" --port sim:24LC256 --chip 24LC256 --speed 400000 --format hex read - 2>err.txt \
    > >(head -1 >/dev/null) ||
    status=$?
[ "$status" -eq 5 ] || fail "read - | head -1 gave status $status"
grep -q "^programator-cli: error: '-' cannot be written: " err.txt || fail "message: $(cat err.txt)"
[ "$(wc -l <err.txt)" -eq 1 ] || fail "more than one line: $(cat err.txt)"

# The summary's time is the chip's, not the wait for a FIFO's writer: at most the time from
# the moment the writer begins to the program's end, as measured here (the summary's two
# decimals rounded, 0.005 s more), never the wait before it.
rm -f late.fifo
mkfifo late.fifo
"$program" "${port[@]}" --speed 400000 write late.fifo >out.txt &
writing=$!
wait_open "$writing" late.fifo
sleep 0.5 # a wait the summary must not count
began=$(date +%s%N)
cat image.bin >late.fifo
wait "$writing" || fail "write late.fifo failed: $(cat out.txt)"
ended=$(date +%s%N)
took=$(sed -n 's/.*, verified in \([0-9]*\.[0-9]*\) s.*/\1/p' out.txt)
[ -n "$took" ] || fail "no time in: $(cat out.txt)"
awk -v took="$took" -v ns=$((ended - began)) 'BEGIN { exit !(took <= ns / 1e9 + 0.005) }' ||
    fail "the time took the wait: $(cat out.txt), the writer began $(((ended - began) / 1000000)) ms before the end"

# read into a FIFO: written in place for its reader, and still a FIFO.
mkfifo out.fifo
cat out.fifo >from-fifo.bin &
reader=$!
"$program" "${port[@]}" --quiet read out.fifo
wait "$reader"
cmp -s from-fifo.bin image.bin || fail "the FIFO's reader got other bytes"
[ -p out.fifo ] || fail "out.fifo is no FIFO any more"

# A FIFO without a writer: waiting for it, SIGTERM ends the program with 143 and the chip's file
# is not even looked at.
rm chip.bin
mkfifo in.fifo
"$program" "${port[@]}" write in.fifo 2>err.txt &
waiting=$!
wait_open "$waiting" in.fifo
stop_and_expect "$waiting" TERM 143
grep -q "interrupted: 'in.fifo' was not read to its end; nothing was touched" err.txt ||
    fail "message: $(cat err.txt)"
[ ! -e chip.bin ] || fail "the port was opened"

# read into a FIFO without a reader: SIGTERM ends the wait, and the port was never opened.
mkfifo nobody.fifo
"$program" "${port[@]}" read nobody.fifo 2>err.txt &
waiting=$!
wait_handlers "$waiting" TERM # once they are in, the wait for a reader sees the signal
stop_and_expect "$waiting" TERM 143
grep -q "interrupted: 'nobody.fifo' cannot be written: interrupted while waiting for a reader; nothing was touched" err.txt ||
    fail "message: $(cat err.txt)"
[ ! -e chip.bin ] || fail "the port was opened"
[ -p nobody.fifo ] || fail "nobody.fifo is no FIFO any more"

# A pipe on "-" whose writer stays: SIGHUP ends it with 129.
exec 5<>in.fifo # holds the FIFO open as a writer
"$program" "${port[@]}" verify - <in.fifo 2>err.txt &
waiting=$!
wait_handlers "$waiting" HUP # in.fifo is open from the start: the shell opened it
stop_and_expect "$waiting" HUP 129
exec 5>&-
grep -q "interrupted: '-' was not read to its end; nothing was touched" err.txt ||
    fail "message: $(cat err.txt)"
[ ! -e chip.bin ] || fail "the port was opened"
