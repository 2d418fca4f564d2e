# bash completion for folioshear-cli                             -*- shell-script -*-
# The options as --help lists them, their values, and files and folders to split.

_folioshear_cli() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local options="--output --extension --files-from --null --dry-run --jobs --pages
        --pages-per-file --name --split-at --barcode --barcode-regex --barcode-formats
        --separator --duplex --blank-margin --blank-white --blank-ink --blank-pages
        --no-clobber --json --quiet --help --version"

    case $prev in
        -o | --output)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        -e | --extension)
            COMPREPLY=($(compgen -W 'tif tiff TIF TIFF "*"' -- "$cur"))
            return
            ;;
        --files-from)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur") $(compgen -W '-' -- "$cur"))
            return
            ;;
        -j | --jobs)
            COMPREPLY=($(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 1)")" -- "$cur"))
            return
            ;;
        --pages | --pages-per-file | --name | --split-at | --barcode | --barcode-regex | \
            --barcode-formats | --separator | --blank-margin | --blank-white | --blank-ink | \
            --blank-pages)
            # A value of the user's own: nothing to offer.
            return
            ;;
        -h | --help | --version)
            return
            ;;
    esac

    # After "--" every word is a file or a folder.
    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
} &&
    complete -F _folioshear_cli folioshear-cli
