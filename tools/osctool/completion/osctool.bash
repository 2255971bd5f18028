# bash completion for osctool                              -*- shell-script -*-
#
# Completes the commands (send, dump) and their options, the fixed values of
# --framing and --forward-framing, the time tags of send -b, files after
# send -f/--file and -r/--read and dump -w, interfaces after --interface,
# host names and osc.udp:// / osc.tcp:// before a destination, and after
# "send HOST PORT ADDRESS" (or "send osc.udp://HOST:PORT/ ADDRESS") the OSC
# type letters that may come next in the TYPES word.
#
# Works in plain bash and with the bash-completion package, whose
# _init_completion and _filedir it uses when they are loaded. Installed as
# $(pkg-config --variable=completionsdir bash-completion)/osctool, or read
# with "source osctool.bash".
#
# The option lists are those of 'osctool send --help' and 'osctool dump
# --help'; tests/tools/completion_test.cpp fails when they part.

# Adds to COMPREPLY each argument that begins with the word being completed.
_osctool_add()
{
    local candidate
    for candidate; do
        [[ $candidate == "$cur"* ]] && COMPREPLY+=("$candidate")
    done
}

# True when every candidate ends with / or :, a word that goes on (a URL's
# scheme, a host before its port): then no space is added after it.
_osctool_nospace_when_open()
{
    local candidate
    ((${#COMPREPLY[@]})) || return
    for candidate in "${COMPREPLY[@]}"; do
        [[ $candidate == */ || $candidate == *: ]] || return
    done
    compopt -o nospace 2>/dev/null
}

# The names of files (and directories) that begin with $2, each after $1: what
# the word holds before the file name ("--file=", "@" or nothing).
_osctool_files()
{
    local before=$1 first=${#COMPREPLY[@]} k
    if declare -F _filedir >/dev/null; then
        # _filedir reads $cur and adds to COMPREPLY (quoting, ~ and
        # directories as bash-completion does them everywhere).
        local cur=$2
        _filedir
    else
        local names
        mapfile -t names < <(compgen -f -- "$2")
        ((${#names[@]})) && compopt -o filenames 2>/dev/null
        COMPREPLY+=("${names[@]}")
    fi
    [[ $before ]] || return
    for ((k = first; k < ${#COMPREPLY[@]}; k++)); do
        # Bash marks a directory only when the whole word names it.
        [[ -d ${COMPREPLY[k]} ]] && COMPREPLY[k]+=/
        COMPREPLY[k]=$before${COMPREPLY[k]}
    done
    _osctool_nospace_when_open
}

# Network interfaces, after --interface (which also takes an address).
_osctool_interfaces()
{
    local before=$1 path
    for path in /sys/class/net/*; do
        [[ -e $path ]] && _osctool_add "$before${path##*/}"
    done
}

# A destination, cur being "$1" followed by it: osc.udp:// and osc.tcp://,
# the host names after them, and (with $2 set) the host names alone, as the
# HOST of "HOST PORT". Host names come from $HOSTFILE or /etc/hosts.
_osctool_destination()
{
    local before=$1 plain=$2 typed=${cur#"$1"} scheme host names name
    case $typed in
        osc.udp://* | osc.tcp://*)
            scheme=${typed:0:10} host=${typed:10}
            # A bracketed IPv6 address or the port: nothing to offer.
            [[ $host == *:* || $host == */* || $host == *\[* ]] && return
            mapfile -t names < <(compgen -A hostname -- "$host")
            for name in "${names[@]}"; do
                COMPREPLY+=("$before$scheme$name:")
            done
            ;;
        *)
            _osctool_add "${before}osc.udp://" "${before}osc.tcp://"
            if [[ $plain ]]; then
                mapfile -t names < <(compgen -A hostname -- "$typed")
                COMPREPLY+=("${names[@]/#/$before}")
            fi
            ;;
    esac
    _osctool_nospace_when_open
}

# The rest of the TYPES word: each letter that may follow what it holds (a
# "]" only while an array is open); nothing when it holds a letter that is no
# type. No space is added, so that more letters can follow.
_osctool_type_letters()
{
    # The letters as the command will get them: without quotes or escapes.
    local letters=${cur//[\\\'\"]/} depth=0 k letter
    letters=${letters#,}
    for ((k = 0; k < ${#letters}; k++)); do
        case ${letters:k:1} in
            [ihfdsScmrbtTFNI]) ;;
            '[') ((depth++)) ;;
            ']') ((--depth < 0)) && return ;;
            *) return ;;
        esac
    done
    for letter in i h f d s S c m r b t T F N I '['; do
        COMPREPLY+=("$cur$letter")
    done
    ((depth > 0)) && COMPREPLY+=("$cur]")
    compopt -o nospace 2>/dev/null
}

# The word after an ADDRESS of send, at positional word $1 (of the array
# positional, the words from HOST on) onwards: an ADDRESS, the TYPES or one
# of their values. Offers the type letters in the TYPES word, now and
# immediately for a time tag (t) and files for a blob's @FILE (b).
_osctool_message()
{
    local j=$1 word state=address pending='' k letter
    for ((; j < ${#positional[@]}; j++)); do
        word=${positional[j]//[\\\'\"]/}
        case $state in
            address)
                [[ $word == /* ]] || return
                state=types
                ;;
            types)
                # Another ADDRESS right after one: a message without values.
                [[ $word == /* ]] && continue
                pending=''
                for ((k = 0; k < ${#word}; k++)); do
                    letter=${word:k:1}
                    case $letter in
                        [ihfdsScmrbt]) pending+=$letter ;;
                        [TFNI,'[]']) ;;
                        *) return ;;
                    esac
                done
                [[ $pending ]] && state=values || state=address
                ;;
            values)
                pending=${pending:1}
                [[ $pending ]] || state=address
                ;;
        esac
    done
    case $state in
        types) [[ $cur == /* ]] || _osctool_type_letters ;;
        values)
            case ${pending:0:1} in
                t) _osctool_add now immediately ;;
                b) [[ $cur == @* ]] && _osctool_files @ "${cur#@}" ;;
            esac
            ;;
    esac
}

# The value of option $1 of command $2, cur being "$3" followed by it ($3 is
# "--option=" when the value is written with "=", else empty).
_osctool_value()
{
    local option=$1 command=$2 before=$3
    case $command:$option in
        send:--framing | dump:--forward-framing) _osctool_add "${before}size" "${before}slip" ;;
        dump:--framing) _osctool_add "${before}size" "${before}slip" "${before}auto" ;;
        send:-f | send:--file | send:-r | send:--read | dump:-w | dump:--cert | dump:--key) _osctool_files "$before" "${cur#"$before"}" ;;
        *:--interface) _osctool_interfaces "$before" ;;
        dump:--forward) _osctool_destination "$before" ;;
        # The value of -b is optional: without one, the next word is the HOST.
        send:-b | send:--bundle)
            _osctool_add "${before}now" "${before}immediately"
            [[ $before ]] || _osctool_destination '' plain
            ;;
        send:-w | send:--wait | send:--loop) [[ $before ]] || _osctool_destination '' plain ;;
    esac
}

# Whether $1 is what send reads as a number of seconds, a port, a time tag
# (as main.cpp decides where an optional value ends).
_osctool_is_seconds() { [[ $1 =~ ^[0-9]*\.?[0-9]*$ && $1 != . && $1 ]]; }
_osctool_is_port() { [[ $1 =~ ^[0-9]+$ ]]; }
_osctool_is_time_tag()
{
    [[ $1 == now || $1 == immediately || $1 =~ ^[0-9A-Fa-f]{8}\.[0-9A-Fa-f]{8}$ || $1 == +?* ]]
}

# osctool send [options] HOST PORT ADDRESS [TYPES [VALUES...]]...: the
# options come before HOST; from HOST on every word is a destination, an
# ADDRESS, TYPES or a value (-1 included).
_osctool_send()
{
    local long='--help --wait --bundle --bind --repeat --rate --hex --raw --file --read --filter --speed --max-gap
                --max-size --tcp --framing --broadcast --ttl --loop --no-loop --interface --insecure'
    local short='-h -w -n -b -4 -6 -f -r'
    local with_value=' -n --bind --repeat --rate --raw -f --file -r --read --filter --speed --max-gap --max-size '
    with_value+='--framing --ttl --interface '
    local i=$1 word next options=1 replay='' positional=()
    for (( ; i < cword; i++)); do
        word=${words[i]} next=${words[i + 1]-}
        if ((!options)) || [[ $word != -?* ]]; then
            options=0
            positional+=("$word")
            continue
        fi
        case $word in
            --) options=0 ;;
            -f | --file | -r | --read | --raw | -f?* | --file=* | -r?* | --read=* | --raw=*) replay=1 ;;&
            -w | --wait | -b | --bundle | --loop)
                # An optional value: taken when it looks like one (as
                # osctool itself decides), else the next word is the HOST.
                if ((i + 1 == cword)); then
                    _osctool_value "$word" send ''
                    return
                fi
                case $word in
                    -w | --wait)
                        _osctool_is_seconds "$next" &&
                            ! { ((i + 2 < cword)) && _osctool_is_port "${words[i + 2]}"; } && ((i++))
                        ;;
                    -b | --bundle) _osctool_is_time_tag "$next" && ((i++)) ;;
                    --loop) _osctool_is_port "$next" && ((i++)) ;;
                esac
                ;;
            *)
                if [[ $with_value == *" $word "* ]]; then
                    if ((i + 1 == cword)); then
                        _osctool_value "$word" send ''
                        return
                    fi
                    ((i++))
                fi
                ;;
        esac
    done

    if ((options)) && [[ $cur == -* ]]; then
        if [[ $cur == --*=* ]]; then
            _osctool_value "${cur%%=*}" send "${cur%%=*}="
        else
            # shellcheck disable=SC2086 # the lists are split on purpose
            _osctool_add $short $long
        fi
        return
    fi
    if ((${#positional[@]} == 0)); then
        _osctool_destination '' plain
        return
    fi
    # A replay (-f, -r) or --raw: HOST PORT and nothing after them.
    [[ $replay ]] && return
    case ${positional[0]} in
        osc.udp://* | osc.tcp://* | ws://* | wss://*) _osctool_message 1 ;;
        *) ((${#positional[@]} >= 2)) && _osctool_message 2 ;;
    esac
}

# osctool dump [options] PORT|osc.udp://...|osc.tcp://... [PATTERN], the
# options before, between or after the two.
_osctool_dump()
{
    local long='--help --liblo --timeout --framing --group --interface --stall --idle --max-size --stats --buffer
                --forward --forward-framing --cert --key'
    local short='-h -v -w -s -B -x -j -c -4 -6 -q'
    local with_value=' -w -c --timeout --framing --group --interface --stall --idle --max-size --buffer --forward '
    with_value+='--forward-framing --cert --key '
    local i=$1 word options=1 positionals=0
    for (( ; i < cword; i++)); do
        word=${words[i]}
        if ((options)) && [[ $word == -?* ]]; then
            if [[ $word == -- ]]; then
                options=0
            elif [[ $with_value == *" $word "* ]]; then
                if ((i + 1 == cword)); then
                    _osctool_value "$word" dump ''
                    return
                fi
                ((i++))
            fi
        else
            ((positionals++))
        fi
    done

    if ((options)) && [[ $cur == -* ]]; then
        if [[ $cur == --*=* ]]; then
            _osctool_value "${cur%%=*}" dump "${cur%%=*}="
        else
            # shellcheck disable=SC2086 # the lists are split on purpose
            _osctool_add $short $long
        fi
    elif ((positionals == 0)); then
        _osctool_add osc.udp:// osc.tcp:// ws:// wss://
        _osctool_nospace_when_open
    fi
}

# Without bash-completion: words, cword, cur and prev from COMP_WORDS as
# _init_completion -n =:@ gives them. Bash splits a word at each character of
# COMP_WORDBREAKS, so osc.udp://host:9000/ arrives in five pieces and
# --framing=slip in three; the pieces that touch (no blank between them in
# COMP_LINE) at a ":", "=" or "@" (a blob's @FILE) are joined again. A
# redirection and its target are left out, and after one files are
# completed. Returns 1 when nothing is left to do.
_osctool_split_line()
{
    local line=$COMP_LINE piece rest k count
    words=() cword=0 cur=''
    for ((k = 0; k < ${#COMP_WORDS[@]}; k++)); do
        piece=${COMP_WORDS[k]}
        rest=${line#"${line%%[![:blank:]]*}"}
        count=$((${#line} - ${#rest}))
        if ((k > 0 && count == 0)) && [[ ${words[-1]} == *[:=@] || $piece == [:=@]* ]]; then
            words[-1]+=$piece
        else
            words+=("$piece")
        fi
        if ((k == COMP_CWORD)); then
            cword=$((${#words[@]} - 1))
            # The current word up to the cursor.
            local at=$((${#COMP_LINE} - ${#rest}))
            cur=${words[-1]}
            local left=$((COMP_POINT - at))
            ((left < ${#piece})) && cur=${cur:0:${#cur}-${#piece}+(left > 0 ? left : 0)}
        fi
        line=${rest:${#piece}}
    done
    prev=${words[cword - 1]-}

    # A redirection (<, >, >>, 2>, &>, >&) and its target.
    local redirect='^([0-9]?<|[0-9&]?>>?|>&)$'
    if [[ $prev =~ $redirect ]]; then
        _osctool_files '' "$cur"
        return 1
    fi
    for ((k = 1; k < ${#words[@]}; )); do
        if [[ ${words[k]} =~ $redirect ]]; then
            words=("${words[@]:0:k}" "${words[@]:k+2}")
            ((k <= cword)) && ((cword -= 2))
        else
            ((k++))
        fi
    done
    prev=${words[cword - 1]-}
    return 0
}

# The part of cur that bash does not replace: up to its last ":" or "=" when
# COMP_WORDBREAKS splits there (bash replaces an "@" with the rest, as its
# own host name completion needs; inside quotes it does not split). Taken
# off every candidate, which holds the whole word.
_osctool_trim()
{
    local breaks=${COMP_WORDBREAKS//[^:=]/} head k
    [[ $breaks && $cur == *["$breaks"]* && ! $quoted ]] || return
    head=${cur%"${cur##*["$breaks"]}"}
    for ((k = 0; k < ${#COMPREPLY[@]}; k++)); do
        COMPREPLY[k]=${COMPREPLY[k]#"$head"}
    done
}

_osctool()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n =:@ || return
    else
        COMPREPLY=()
        _osctool_split_line || return
    fi

    # Inside an open quote readline completes what follows the quote.
    local quoted=''
    if [[ $cur == [\'\"]* && ${cur:1} != *"${cur:0:1}"* ]]; then
        cur=${cur:1} quoted=1
    fi

    local i command=''
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            send | dump)
                command=${words[i]}
                break
                ;;
            -*) ;;
            *) return ;;
        esac
    done
    if [[ $command ]]; then
        "_osctool_$command" $((i + 1))
    elif [[ $cur == -* ]]; then
        _osctool_add -h --help --version
    else
        _osctool_add send dump
    fi
    _osctool_trim
} &&
    complete -F _osctool osctool

# ex: filetype=sh
