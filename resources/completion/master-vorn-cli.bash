# bash completion for master-vorn-cli: its commands and options, folders where a folder is asked for, and the
# launch targets of the project folder typed before (read by the program itself from its package.json).

# A word as typed, as the shell will pass it: surrounding quotes gone, backslash escapes undone, ~ expanded.
_master_vorn_cli_unquote() {
    local word=$1
    case $word in
        \"*) word=${word#\"} word=${word%\"} ;;
        \'*) word=${word#\'} word=${word%\'} ;;
        *) word=$(printf '%s' "$word" | sed 's/\\\(.\)/\1/g') ;;
    esac
    case $word in
        "~" | "~/"*) word=$HOME${word#\~} ;;
    esac
    printf '%s' "$word"
}

_master_vorn_cli() {
    local program=$1 cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command=${COMP_WORDS[1]} folder= position=0 i name
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W 'launch history rollback bundle request-key --help --version' -- "$cur")
        return
    fi
    # After --team comes a team id, which only the service knows.
    [[ $prev == --team ]] && return

    # Which positional argument is being typed: options and --team's value do not count.
    for ((i = 2; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --team) ((i++)) ;;
            -*) ;;
            *)
                ((position == 0)) && folder=${COMP_WORDS[i]}
                ((position++))
                ;;
        esac
    done

    if [[ $cur == -* ]]; then
        local options=--help
        case $command in
            launch) options='--team --dry-run --help' ;;
            history) options='--json --help' ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi

    case $command:$position in
        launch:0 | history:0 | rollback:0 | bundle:0)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            ;;
        launch:1 | history:1 | rollback:1)
            while IFS= read -r name; do
                [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
            done < <("$program" --list-sites "$(_master_vorn_cli_unquote "$folder")" 2>/dev/null)
            ;;
    esac
}

complete -F _master_vorn_cli master-vorn-cli
