# bash completion for korvane-manager-cli: commands, options, and the package
# identifiers of the last listing (kept by the program in the user's cache).
_korvane_manager_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="status list install download uninstall library"
    local command="" sub="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --key-file | --from | --to) ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                elif [[ $command == library && -z $sub ]]; then
                    sub=${words[i]}
                fi
                ;;
        esac
    done

    case "$prev" in
        --key-file)
            _filedir
            return
            ;;
        --from | --to)
            _filedir -d
            return
            ;;
    esac

    local options="--json --key-file --help"
    case "$command" in
        "") options+=" --version"
            if [[ $cur != -* ]]; then
                COMPREPLY=($(compgen -W "$commands" -- "$cur"))
                return
            fi ;;
        list) options+=" --from" ;;
        install) options+=" --all --updates --from --trust-unvouched --allow-downgrade" ;;
        download) options+=" --to --all --updates" ;;
        uninstall) options+=" --yes" ;;
        library)
            if [[ -z $sub ]]; then
                COMPREPLY=($(compgen -W "move verify" -- "$cur"))
                return
            fi
            [[ $sub == verify ]] && options+=" --repair"
            if [[ $sub == move && $cur != -* ]]; then
                _filedir -d
                return
            fi ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case "$command" in
        install | download | library)
            local cache=${XDG_CACHE_HOME:-$HOME/.cache}/korvane-manager/package-ids
            [[ -r $cache ]] && COMPREPLY=($(compgen -W "$(<"$cache")" -- "$cur"))
            ;;
    esac
}
complete -F _korvane_manager_cli korvane-manager-cli
