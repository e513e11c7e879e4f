#!/usr/bin/env bash
# programator-cli on what is no regular file: "-" for standard input and output, a FIFO as the
# output of read, and a source that keeps it waiting (a FIFO without a writer, a pipe that stays
# open), which a termination signal ends at once with nothing touched.
#   cli_streams.sh PROGRAM FOLDER
set -euo pipefail
program=$1 folder=$2
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
port=(--port sim:24LC02:chip.bin --chip 24LC02)

fail() {
    echo "cli_streams: $*" >&2
    exit 1
}

# Waits until process $1 has `$2` open (a bounded wait: the program gets there at once).
wait_open() {
    for _ in $(seq 1 500); do
        if ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "$2"; then
            return 0
        fi
        sleep 0.01
    done
    fail "process $1 never opened $2"
}

# Ends process $1 with signal $2 and expects status $3 within a bounded time.
stop_and_expect() {
    kill "-$2" "$1"
    for _ in $(seq 1 500); do
        if ! kill -0 "$1" 2>/dev/null; then
            break
        fi
        sleep 0.01
    done
    if kill -0 "$1" 2>/dev/null; then
        kill -KILL "$1"
        fail "SIG$2 did not end the waiting program"
    fi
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

# The summary's time is the chip's, not the wait for a FIFO's writer (1 s here).
rm -f late.fifo
mkfifo late.fifo
(sleep 1 && cat image.bin >late.fifo) &
"$program" "${port[@]}" --speed 400000 write late.fifo >out.txt
grep -q ", verified in 0\.[0-9]* s" out.txt || fail "the time took the wait: $(cat out.txt)"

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
sleep 0.3 # into its wait; a signal before the handlers are in would end it without the message
stop_and_expect "$waiting" TERM 143
grep -q "interrupted: 'nobody.fifo' cannot be written: interrupted while waiting for a reader; nothing was touched" err.txt ||
    fail "message: $(cat err.txt)"
[ ! -e chip.bin ] || fail "the port was opened"
[ -p nobody.fifo ] || fail "nobody.fifo is no FIFO any more"

# A pipe on "-" whose writer stays: SIGHUP ends it with 129.
exec 5<>in.fifo # holds the FIFO open as a writer
"$program" "${port[@]}" verify - <in.fifo 2>err.txt &
waiting=$!
wait_open "$waiting" in.fifo
stop_and_expect "$waiting" HUP 129
exec 5>&-
[ ! -e chip.bin ] || fail "the port was opened"
cd /
rm -rf "$folder"
