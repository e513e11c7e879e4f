# Bash completion for programator-cli: its commands, options, chip names (the makers' names
# too), ports with a simulated port's file and cable options, and file names for the commands
# that take a file. All the names are read from the program itself (its --help and what it says
# when it refuses a name), so that the completion follows the program it completes.

# Offers for a word that is no option's value: options, the command, or the command's file.
# Uses the caller's words, cur, valued, options, commands, candidates and files.
_programator_cli_word() {
    local command="" file="" i v w
    for ((i = 1; i < ${#words[@]}; i++)); do
        w=${words[i]}
        if [[ $w == -* ]]; then
            for v in "${valued[@]}"; do
                [[ $w == "$v" ]] && ((i++))
            done
        elif [[ -z $command ]]; then
            command=$w
        else
            file=$w
        fi
    done
    if [[ $cur == -* ]]; then
        candidates=("${options[@]}")
    elif [[ -z $command ]]; then
        candidates=("${commands[@]}")
    elif [[ -z $file && $command =~ ^(read|write|verify)$ ]]; then
        files=1
    fi
}

_programator_cli() {
    local program=${COMP_WORDS[0]}
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -ra words <<<"$line"
    # The word being completed, whole: bash splits words at ':' and '=', a port has colons.
    local cur="" prev=""
    if [[ $line == *[[:space:]] ]]; then
        prev=${words[-1]-}
    else
        cur=${words[-1]-}
        [[ ${#words[@]} -ge 2 ]] && prev=${words[-2]}
        unset 'words[-1]'
    fi
    local given=""
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
        given="$prev="
    fi

    local help
    help=$("$program" --help 2>/dev/null) || return 0
    local -a commands options valued chips formats
    mapfile -t commands < <(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p' <<<"$help")
    mapfile -t options < <(grep -oE '^  --[a-z-]+(, -[a-z])?' <<<"$help" | grep -oE -- '-{1,2}[a-z-]+')
    mapfile -t valued < <(sed -nE 's/^  (--[a-z-]+) [^ ,].*/\1/p' <<<"$help")
    local -a file_valued
    mapfile -t file_valued < <(sed -nE 's/^  (--[a-z-]+) FILE( .*)?$/\1/p' <<<"$help")
    local -a candidates=()
    local files=0 file_prefix=""
    # The chips and the file formats, as the program lists them when it refuses a name; that
    # happens before any port is opened.
    local refusal=""
    if [[ $prev == --chip || $prev == --port ]]; then
        refusal=$("$program" --port sim --chip '?' detect 2>&1)
        mapfile -t chips < <(sed -n "s/.*unknown chip '?': one of \([^(]*\).*/\1/p" \
            <<<"$refusal" | tr -s ', ' '\n\n')
    fi
    case $prev in
    --chip)
        candidates=("${chips[@]}")
        # A maker's name: the refusal lists the makers' prefixes (24AA.., M24..), --help a few
        # whole names (AT24C1024); each prefix, with or without a C, goes before each size these
        # names show, and what the program takes is offered. Not for a 24LC name: the program's
        # own names are those.
        if [[ -n $cur && $cur != 24LC* && 24LC != "$cur"* ]]; then
            local -a prefixes sizes
            mapfile -t prefixes < <(sed -n "s/.*maker's name for one: \([^)]*\)).*/\1/p" \
                <<<"$refusal" | tr -s ', .' '\n\n\n')
            mapfile -t sizes < <({
                printf '%s\n' "${chips[@]}"
                tr '\n' ' ' <<<"$help" | sed -n "s/.*a maker's name *for *one *(\([^)]*\)).*/\1/p" |
                    tr -s ', ' '\n\n'
            } | sed -E 's/^[A-Z]*24(LC|AA|FC|C)?//' | awk '!seen[$0]++')
            local -A seen=()
            local p x s n c said
            for c in "${chips[@]}"; do
                seen[$c]=1
            done
            for p in "${prefixes[@]}"; do
                for x in "" C; do
                    for s in "${sizes[@]}"; do
                        n=$p$x$s
                        [[ -n $p && -n $s && $n == "$cur"* && -z ${seen[$n]-} ]] || continue
                        seen[$n]=1
                        # "--offset x" stops the program at its argument checks, before any
                        # port: past a name it takes, at the offset. Its words are read from
                        # a variable, not through a pipe, whose status depends on the
                        # caller's pipefail.
                        said=$("$program" --port sim --chip "$n" --offset x erase 2>&1)
                        [[ $said == *"--offset 'x' is not a number"* ]] && candidates+=("$n")
                    done
                done
            done
        fi
        ;;
    --port)
        if [[ $cur == sim*,* ]]; then
            # After a comma, a cable option of the simulated port, as the program lists them
            # when it refuses an unknown one: "adapter=NAME (ideal, uart, ..), unplug=CALLS,
            # hold=scl, wiring=direct".
            local head=${cur%,*} options_text o
            options_text=$("$program" --port 'sim,hold=?' detect 2>&1 |
                sed -n 's/.*is no option of a simulated port (\(.*\))$/\1/p')
            if [[ ${cur##*,} == adapter=* ]]; then
                for o in $(sed -n 's/^adapter=[A-Z]* *(\([^)]*\)).*/\1/p' <<<"$options_text" |
                    tr ',' ' '); do
                    candidates+=("$head,adapter=$o")
                done
            else
                for o in $(sed 's/([^)]*)//g; s/,/ /g' <<<"$options_text"); do
                    if [[ ${o#*=} == *[a-z]* ]]; then
                        candidates+=("$head,$o") # hold=scl
                    else
                        candidates+=("$head,${o%%=*}=") # a name or a number follows
                    fi
                done
            fi
        elif [[ $cur == sim:*:* ]]; then
            # sim:TYPE:FILE: the file that keeps the chip's contents.
            file_prefix=${cur%"${cur#sim:*:}"}
            files=1
        else
            candidates=(sim)
            local c d
            for c in "${chips[@]}"; do
                candidates+=("sim:$c")
            done
            # Only the names in /dev: nothing is opened.
            for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
                [[ -e $d ]] && candidates+=("$d")
            done
            # The Linux I2C buses as sysfs lists them (PROGRAMATOR_SYSFS stands for /sys in the
            # completion's test), and the CH341A board.
            for d in "${PROGRAMATOR_SYSFS:-/sys}"/class/i2c-dev/i2c-*; do
                [[ -e $d ]] && candidates+=("i2c:${d##*/i2c-}")
            done
            candidates+=(ch341a)
        fi
        ;;
    --wiring)
        # The wirings, as the program lists them when it refuses one.
        local wirings
        wirings=$("$program" --port sim --wiring '?' detect 2>&1 |
            sed -n "s/.*--wiring '?' is not \(.*\)/\1/p" | sed 's/([^)]*)//g; s/,\| or / /g')
        read -ra candidates <<<"$wirings"
        ;;
    --format)
        mapfile -t formats < <("$program" --port sim --chip "${chips[0]:-24LC256}" --format '?' \
            read - 2>&1 | sed -n "s/.*--format '?' is not \(.*\)/\1/p" | sed 's/,\| or / /g' |
            tr -s ' ' '\n')
        candidates=("${formats[@]}")
        ;;
    *)
        local v
        for v in "${file_valued[@]}"; do
            [[ $prev == "$v" ]] && files=1
        done
        if ((files == 0)); then
            for v in "${valued[@]}"; do
                [[ $prev == "$v" && -z $given ]] && return 0 # a number: nothing to offer
            done
            given=""
            _programator_cli_word
        fi
        ;;
    esac

    if ((files)); then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "${cur#"$file_prefix"}")
        [[ -n $file_prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$file_prefix}")
    else
        mapfile -t COMPREPLY < <(compgen -W "${candidates[*]}" -- "$cur")
        # An option that a value follows: no space after it.
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    fi
    # Bash replaces only what follows the last ':' or '=' that it splits words at.
    local breaks=${COMP_WORDBREAKS//[^:=]/}
    if [[ -n $breaks && $cur == *["$breaks"]* ]]; then
        local cut=${cur%"${cur##*["$breaks"]}"}
        COMPREPLY=("${COMPREPLY[@]#"$cut"}")
    elif [[ -n $given && $COMP_WORDBREAKS != *=* ]]; then
        COMPREPLY=("${COMPREPLY[@]/#/$given}")
    fi
    return 0
}
complete -F _programator_cli programator-cli
