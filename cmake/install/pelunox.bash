# bash completion of pelunox: its mode words, their flags and the cli's
# subcommands.
_pelunox()
{
    local cur prev words cword
    _init_completion || return

    case "$prev" in
        --port | --hostname | --model | --provider | --api-key | --api-base | --agent | --max | --every)
            return
            ;;
        --dir)
            _filedir -d
            return
            ;;
        --guard)
            COMPREPLY=($(compgen -W 'allow confirm deny' -- "$cur"))
            return
            ;;
        --mode)
            COMPREPLY=($(compgen -W 'plan build debug' -- "$cur"))
            return
            ;;
    esac

    local mode="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            web | cli | manager | stop | upgrade) mode=${words[i]}; break ;;
        esac
    done

    case "$mode" in
        cli)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--help --version --command --agent --mode --model --provider --api-key --api-base --dir --guard --port' -- "$cur"))
            else
                COMPREPLY=($(compgen -W 'app repl agent job loop flow memory models sessions mcp auth version help' -- "$cur"))
            fi
            ;;
        web)
            COMPREPLY=($(compgen -W '--hostname --port --no-browser --help --version' -- "$cur"))
            ;;
        manager)
            COMPREPLY=($(compgen -W '--hostname --port --help --version' -- "$cur"))
            ;;
        stop)
            COMPREPLY=($(compgen -W '--port --help --version' -- "$cur"))
            ;;
        upgrade)
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
            ;;
        *)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--hostname --port --no-browser --help --version' -- "$cur"))
            else
                COMPREPLY=($(compgen -W 'web cli manager stop upgrade' -- "$cur"))
            fi
            ;;
    esac
} && complete -F _pelunox pelunox
