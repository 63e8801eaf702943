# Bash completion for kelpo, kelpo-dump, kelpo-batch and kelpo-render.
#
# The options come from the program's own --help (read once per shell), so
# they are always those of the program installed: a line of the help that
# starts with two spaces and a dash names options, as in
#   "  -o FILE, --output FILE  text"   or   "  -midi ARG     text".
# An option's value is completed by the name the help gives it: FILE as a
# file name, DIR as a folder; "-midi ARG" as "-" (the argument is ignored).
# Everything else is a song (*.mdx in any case) or, for kelpo-batch, a folder.

# Fills _kelpo_opts ("-x" or "--name") and _kelpo_vals (the value's name,
# "" for none) for program $1.
_kelpo_read_help() {
    local program=$1 line label part name
    _kelpo_opts=() _kelpo_vals=()
    while IFS= read -r line; do
        [[ $line == "  -"* ]] || continue
        label=${line#  }
        label=${label%%  *}
        while [[ -n $label ]]; do
            part=${label%%, *}
            [[ $part == "$label" ]] && label= || label=${label#*, }
            name=${part%% *}
            # "--name[=KIND]": an option whose value is only ever attached.
            [[ $name == *"["* ]] && { name=${name%%\[*}; part=$name; }
            _kelpo_opts+=("$name")
            [[ $part == *" "* ]] && _kelpo_vals+=("${part#* }") || _kelpo_vals+=("")
        done
    done < <("$program" --help 2>/dev/null)
}

# Songs and folders below what is typed; kelpo-batch takes folders too,
# the others descend into them.
_kelpo_songs() {
    local cur=$1 entry
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    for entry in $(compgen -f -- "$cur"); do
        if [[ -d $entry ]]; then
            COMPREPLY+=("$entry")
        else
            case ${entry,,} in *.mdx) COMPREPLY+=("$entry") ;; esac
        fi
    done
}

_kelpo_value() {
    local kind=$1 cur=$2
    local IFS=$'\n'
    case $kind in
        FILE) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")) ;;
        DIR) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")) ;;
        ARG) COMPREPLY=($(compgen -W "-" -- "$cur")) ;;
        HZ) COMPREPLY=($(compgen -W $'48000\n44100' -- "$cur")) ;;
        *) COMPREPLY=() ;;
    esac
}

_kelpo() {
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev= i
    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # Read once per program and shell.
    local key=_kelpo_help_${program//[^A-Za-z0-9]/_}
    if [[ -z ${!key+set} ]]; then
        _kelpo_read_help "$program"
        local joined= n
        for n in "${!_kelpo_opts[@]}"; do joined+="${_kelpo_opts[n]}=${_kelpo_vals[n]} "; done
        printf -v "$key" '%s' "$joined"
    fi
    local -a opts=() vals=()
    local pair
    for pair in ${!key}; do
        opts+=("${pair%%=*}")
        vals+=("${pair#*=}")
    done

    # The value of the option before, or after "--name=".
    for i in "${!opts[@]}"; do
        if [[ -n ${vals[i]} && $prev == "${opts[i]}" ]]; then
            _kelpo_value "${vals[i]}" "$cur"
            return 0
        fi
        if [[ -n ${vals[i]} && ${opts[i]} == --* && $cur == "${opts[i]}="* ]]; then
            _kelpo_value "${vals[i]}" "${cur#*=}"
            return 0
        fi
    done
    # After "--" everything is a song or folder.
    for (( i = 1; i < COMP_CWORD; i++ )); do
        [[ ${COMP_WORDS[i]} == "--" && ${program##*/} != kelpo ]] && { _kelpo_songs "$cur"; return 0; }
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${opts[*]}" -- "$cur"))
        return 0
    fi
    _kelpo_songs "$cur"
    return 0
}

complete -F _kelpo kelpo kelpo-dump kelpo-batch kelpo-render
