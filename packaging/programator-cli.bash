# Bash completion for programator-cli: its commands, options, chip names and ports, and file
# names for the commands that take a file. The commands, options and chips are read from the
# program's own --help, so that the completion follows the program it completes.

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
    local -a commands options valued chips
    mapfile -t commands < <(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p' <<<"$help")
    mapfile -t options < <(grep -oE '^  --[a-z-]+(, -[a-z])?' <<<"$help" | grep -oE -- '-{1,2}[a-z-]+')
    mapfile -t valued < <(sed -nE 's/^  (--[a-z-]+) [^ ,].*/\1/p' <<<"$help")
    # The chip names, from the description of --chip.
    mapfile -t chips < <(awk '/^  --/ { on = $1 == "--chip" } on' <<<"$help" |
        grep -oE '\<24[A-Z]{2}[0-9]+\>')

    local -a candidates=()
    local files=0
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
    --format) candidates=(hex bin) ;;
    *)
        local v
        for v in "${valued[@]}"; do
            [[ $prev == "$v" && -z $given ]] && return 0 # a number: nothing to offer
        done
        given=""
        # The command and its file so far, past the options and their values.
        local command="" file="" i w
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
