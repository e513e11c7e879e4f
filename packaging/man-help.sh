#!/bin/sh
# Runs programator-cli (the first argument) with the other arguments, for help2man: its help's
# exit statuses become a section of the manual page, and its examples lines set as commands;
# in --version, a blank line after the copyright line, which help2man would otherwise run into
# the licence line as one sentence.
program=$1
shift
"$program" "$@" | sed -e 's/^Exit status:$/*Exit status*/' \
    -e 's/^  programator-cli /  $ programator-cli /' -e '/^Copyright /G'
