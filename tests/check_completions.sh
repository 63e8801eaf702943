#!/bin/bash
# The shell completions against the built programs: bash completes a
# partial option, an option's value and a song's file name as a user's TAB
# would (the completion function called with COMP_WORDS and COMP_CWORD set),
# and offers every option each program's --help lists; zsh's script parses,
# hands _arguments every option, and completes the same on an
# interactive zsh's command line.
#   check_completions.sh COMPLETIONS_DIR KELPO KELPO_DUMP KELPO_BATCH KELPO_RENDER
set -u
export LC_ALL=C
completions=$(realpath "$1")
declare -A path=([kelpo]=$(realpath "$2") [kelpo-dump]=$(realpath "$3") [kelpo-batch]=$(realpath "$4")
                 [kelpo-render]=$(realpath "$5"))
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub"
touch "$work/song.mdx" "$work/Other.MDX" "$work/notes.txt" "$work/sub/deep.mdx"

# What bash offers for the words after the program, the last one being
# completed; sorted, one line.
complete_bash() {
    local program=$1
    shift
    (cd "$work" && bash -c '
        [ -n "$FRAMEWORK" ] && [ -f "$FRAMEWORK" ] && source "$FRAMEWORK"
        source "$0"
        COMP_WORDS=("$@")
        COMP_CWORD=$(( $# - 1 ))
        _kelpo
        (( ${#COMPREPLY[@]} )) && printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
        "$completions/kelpo.bash" "${path[$program]}" "$@")
}

# program | words after it (the last one is being completed; "" for an empty word) | offered
cases=(
    "kelpo-dump|--j|--json"
    "kelpo-dump|--li|--lines"
    "kelpo-batch|--no|--no-dc-filter --no-midi --normalize"
    "kelpo-batch|-|--chip-level --fade --force --format --gain --help --jobs --json --max-seconds --no-dc-filter --no-midi --normalize --output --quiet --rate --report --stems --svg --tail --trim --version --wav -f -h -j -o -q"
    "kelpo-render|--max|--max-seconds"
    "kelpo-render|--out|--output"
    "kelpo|-mi|-midi"
    "kelpo|--h|--help"
    "kelpo||Other.MDX song.mdx sub"
    "kelpo|so|song.mdx"
    "kelpo-dump|--json|sub/|sub/deep.mdx"
    "kelpo|-midi||-"
    "kelpo|-o|n|notes.txt"
    "kelpo-render|-o||Other.MDX notes.txt song.mdx sub"
    "kelpo-render|--output=no|notes.txt"
    "kelpo-render|--rate||44100 48000"
    "kelpo-render|--bank|so|song.mdx"
    "kelpo-batch|-o||sub"
    "kelpo-batch|--|-|"
    "kelpo-batch|-q|s|song.mdx sub"
)
for framework in "" /usr/share/bash-completion/bash_completion; do
    export FRAMEWORK=$framework
    for c in "${cases[@]}"; do
        IFS='|' read -r program rest <<<"$c"
        words=()
        while [[ $rest == *"|"* ]]; do
            words+=("${rest%%|*}")
            rest=${rest#*|}
        done
        want=$rest
        [ -n "$want" ] && want="$want "
        got=$(complete_bash "$program" "${words[@]}")
        [ "$got" = "$want" ] || fail "bash${framework:+ (with bash-completion)}: $program ${words[*]}: offered '$got', not '$want'"
    done
done

# Every option a program's help lists is offered after "-", and nothing else.
for program in "${!path[@]}"; do
    listed=$("${path[$program]}" --help | grep -E '^  -' | sed -E 's/^  //; s/  .*//' |
             grep -oE '(^|, )--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^, //' | sort | tr '\n' ' ')
    [ -n "$listed" ] || fail "$program --help lists no option"
    got=$(FRAMEWORK= complete_bash "$program" -)
    [ "$got" = "$listed" ] || fail "bash: $program -: offered '$got', the help lists '$listed'"
done

# zsh: the script parses, and gives _arguments every option the
# help lists (with its value where the option takes one).
zsh -n "$completions/_kelpo" || fail "zsh: _kelpo does not parse"
for program in "${!path[@]}"; do
    described=$(zsh -c '_arguments() { print -rl -- "$@" }; words=($1 ""); service=${1:t}; source $2' \
                x "${path[$program]}" "$completions/_kelpo")
    for option in $("${path[$program]}" --help | grep -E '^  -' | sed -E 's/^  //; s/  .*//' |
                    grep -oE '(^|, )--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^, //'); do
        grep -qE -- "^$option([=+]?\\[)" <<<"$described" || fail "zsh: $program: $option not described"
    done
    case $program in
        kelpo | kelpo-render) grep -qE -- '^-o\+\[.*\]:file:_files$' <<<"$described" || fail "zsh: $program: -o takes no file" ;;
        kelpo-batch) grep -qE -- '^-o\+\[.*\]:folder:_files -/$' <<<"$described" || fail "zsh: $program: -o takes no folder" ;;
    esac
    grep -qF -- '*:song' <<<"$described" || fail "zsh: $program: no song operand"
done

# zsh for real: an interactive zsh on a pseudo-terminal (zpty) with the
# completions in its fpath gets the words and a TAB; a key bound to a widget
# then prints the line as completion left it.
cat >"$work/zpty.zsh" <<'ZSH'
zmodload zsh/zpty || exit 1
zpty -b z 'zsh -f -i'
zpty -w z "PS1='%% '; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D; zstyle ':completion:*' menu no"
zpty -w z "cd ${(q)2}; m=@; _show() { print -r -- \"\$m\$m\$BUFFER\$m\$m\" }; zle -N _show; bindkey '^X' _show"
zpty -w -n z "$3"$'\t'$'\x18'
out=
for i in {1..400}; do
  zpty -r -t z chunk && out+=$chunk
  [[ $out == *@@*@@* ]] && break
  sleep 0.05
done
zpty -d z
[[ $out == *@@*@@* ]] && print -r -- "${${out#*@@}%%@@*}"
ZSH
# program | what is typed before the TAB | the line after it (where no song
# matches, zsh's own file completion offers every file: not tested)
zsh_cases=(
    "kelpo-dump|--j|--json "
    "kelpo-batch|--no-m|--no-midi "
    "kelpo|-mid|-midi "
    "kelpo|so|song.mdx "
    "kelpo-render|-o no|-o notes.txt "
    "kelpo-render|--output=no|--output=notes.txt "
    "kelpo-render|--rate 44|--rate 44100 "
    "kelpo-batch|-o s|-o sub/"
)
for c in "${zsh_cases[@]}"; do
    IFS='|' read -r program typed want <<<"$c"
    got=$(zsh -f "$work/zpty.zsh" "$completions" "$work" "${path[$program]} $typed")
    [ "$got" = "${path[$program]} $want" ] || fail "zsh: $program $typed<TAB>: '${got#"${path[$program]} "}', not '$want'"
done

[ "$failures" -eq 0 ] && echo "completions: bash and zsh agree with the programs"
exit $((failures > 0))
