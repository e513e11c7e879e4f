# Bash completion for programator-cli: its commands, options, chip names and ports, and file
# names for the commands that take a file. The commands, options and chips are read from the
# program's own --help, so that the completion follows the program it completes.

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
    local files=0
    # The chips and the file formats, as the program lists them when it refuses a name; that
    # happens before any port is opened.
    if [[ $prev == --chip || $prev == --port ]]; then
        mapfile -t chips < <("$program" --port sim --chip '?' detect 2>&1 |
            sed -n "s/.*unknown chip '?': one of \([^(]*\).*/\1/p" | tr -s ', ' '\n\n')
    fi
    case $prev in
    --chip) candidates=("${chips[@]}") ;;
    --port)
        candidates=(sim)
        local c d
        for c in "${chips[@]}"; do
            candidates+=("sim:$c")
        done
        # Only the names in /dev: nothing is opened.
        for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
            [[ -e $d ]] && candidates+=("$d")
        done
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
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return 0
    fi
    mapfile -t COMPREPLY < <(compgen -W "${candidates[*]}" -- "$cur")
    # Bash replaces only what follows the last ':' or '=' that it splits words at.
    if [[ $COMP_WORDBREAKS == *:* && $cur == *:* ]]; then
        local cut=${cur%"${cur##*:}"}
        COMPREPLY=("${COMPREPLY[@]#"$cut"}")
    elif [[ -n $given && $COMP_WORDBREAKS != *=* ]]; then
        COMPREPLY=("${COMPREPLY[@]/#/$given}")
    fi
    return 0
}
complete -F _programator_cli programator-cli
