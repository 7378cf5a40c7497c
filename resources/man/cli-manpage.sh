#!/usr/bin/env bash
# cli-manpage.sh CLI VERSION DATE EXTRA OUTPUT: the manual page of shelvarium-cli, made by
# help2man from the tool's general --help and a COMMANDS section from each command's --help, so
# that the page says what the tool says. EXTRA holds the sections that --help lacks.
set -euo pipefail
cli=$1 version=$2 date=$3 extra=$4 output=$5

include=$(mktemp)
trap 'rm -f "$include"' EXIT

# One command's help as roff: "Usage:" becomes the subsection's title, an option line a tagged
# paragraph (its wrapped lines join the tag's text), a blank line a new paragraph.
format_command() {
    awk '
        function roff(text) {
            gsub(/\\/, "\\e", text)
            gsub(/-/, "\\-", text)
            if (text ~ /^[.\x27]/) text = "\\&" text
            return text
        }
        NR == 1 { sub(/^Usage: shelvarium-cli /, ""); print ".SS \"" roff($0) "\""; next }
        /^$/ { print ".PP"; in_option = 0; next }
        /^  -/ {
            line = $0; sub(/^  /, "", line)
            tag = line; sub(/  +.*/, "", tag)
            text = substr(line, length(tag) + 1); sub(/^ +/, "", text)
            print ".TP"; print "\\fB" roff(tag) "\\fR"; print roff(text)
            in_option = 1; next
        }
        in_option && /^      / { line = $0; sub(/^ +/, "", line); print roff(line); next }
        { in_option = 0; print roff($0) }
    '
}

# The general help: its command lines become the synopsis, its other text the description.
general_help() {
    awk '
        function roff(text) {
            gsub(/\\/, "\\e", text)
            gsub(/-/, "\\-", text)
            if (text ~ /^[.\x27]/) text = "\\&" text
            return text
        }
        /^Usage:/ || /^$/ { next }
        /^  shelvarium-cli / {
            sub(/^  shelvarium-cli /, "")
            synopsis = synopsis ".B shelvarium\\-cli\n" roff($0) "\n.br\n"
            next
        }
        { sub(/ Commands:$/, ""); description = description roff($0) "\n" }
        END { printf "[=SYNOPSIS]\n%s\n[=DESCRIPTION]\n%s\n", synopsis, description }
    '
}

{
    "$cli" --help | general_help
    echo "[COMMANDS]"
    for command in $("$cli" --help | awk '$1 == "shelvarium-cli" { print $2 }'); do
        "$cli" "$command" --help | format_command
    done
    echo
    cat "$extra"
} > "$include"

SOURCE_DATE_EPOCH=$(date -u -d "$date" +%s) help2man --no-info --section=1 \
    --name="catalogue CDs and DVDs from the command line" \
    --version-string="$version" --include="$include" --output="$output" "$cli"
