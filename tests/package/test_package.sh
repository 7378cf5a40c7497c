#!/usr/bin/env bash
# test_package.sh BUILD_DIR VERSION APP_ID: builds the Debian package from BUILD_DIR, lists it,
# unpacks it into a scratch root and checks what it installs: the validators accept the desktop
# entry, the AppStream metadata, the MIME package and the manual pages, the completion
# completes, and the installed shelvarium-cli and program run from the scratch root.
set -euo pipefail
build=$(realpath "$1")
version=$2
app_id=$3

scratch=$(mktemp -d)
program_pid=
cleanup() {
    if [ -n "$program_pid" ]; then kill -KILL "$program_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== $*"; }

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli \
    update-mime-database man; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (tools/setup.sh installs it)"
done

step "building the package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb="$scratch/package/shelvarium_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls -l "$scratch/package"; fail "no $deb"; }
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb --field "$deb"

step "its files"
dpkg-deb --contents "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' | grep -v '/$' | sort >"$scratch/files"
cat "$scratch/files"
expected=(
    /usr/bin/shelvarium
    /usr/bin/shelvarium-cli
    "/usr/share/applications/$app_id.desktop"
    "/usr/share/mime/packages/$app_id.xml"
    "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    "/usr/share/metainfo/$app_id.metainfo.xml"
    /usr/share/man/man1/shelvarium.1
    /usr/share/man/man1/shelvarium-cli.1
    /usr/share/bash-completion/completions/shelvarium-cli
)
for file in "${expected[@]}"; do
    grep -qxF "$file" "$scratch/files" || fail "the package lacks $file"
done
[ "$(wc -l <"$scratch/files")" -eq "${#expected[@]}" ] || fail "the package holds other files"

step "its dependencies"
depends=$(dpkg-deb --field "$deb" Depends)
echo "$depends"
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libpugixml1v5 zlib1g; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
        fail "Depends lacks $library"
done

step "unpacking into a scratch root"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

step "desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" 2>&1 | tee "$scratch/out"
[ ! -s "$scratch/out" ] || fail "desktop-file-validate complained"

step "appstreamcli validate --no-net"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "appstreamcli validate failed"

step "update-mime-database"
mkdir -p "$scratch/mime/packages"
cp "$root/usr/share/mime/packages/$app_id.xml" "$scratch/mime/packages/"
# A folder outside the data folders gets a long note; this one is the data folder here.
XDG_DATA_HOME="$scratch" update-mime-database "$scratch/mime"
grep -qE '^[0-9]+:application/x-shelvarium:\*\.shv(:|$)' "$scratch/mime/globs2" ||
    { cat "$scratch/mime/globs2"; fail "the MIME package does not give *.shv its type"; }

step "man --warnings"
for page in shelvarium shelvarium-cli; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1" \
        >"$scratch/$page.txt" 2>"$scratch/warnings" || fail "man $page failed"
    [ ! -s "$scratch/warnings" ] || { cat "$scratch/warnings"; fail "man $page warned"; }
    grep -q "^NAME" "$scratch/$page.txt" || fail "$page.1 has no NAME section"
done
for command in add list ls search find cat pack; do
    grep -qE "shelvarium-cli +$command " "$scratch/shelvarium-cli.txt" ||
        fail "shelvarium-cli.1 does not describe $command"
done

step "bash completion"
completions=$(
    cd "$scratch" && mkdir -p discs/d1 && touch a.shv b.xml discs.shv
    # shellcheck disable=SC1091
    source "$root/usr/share/bash-completion/completions/shelvarium-cli"
    # The candidates for the last word, sorted (a folder's listing has no order).
    complete_words() {
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _shelvarium_cli
        printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '
    }
    complete_words shelvarium-cli se
    complete_words shelvarium-cli add --media-type DVD+
    complete_words shelvarium-cli search a.shv text --in title,vendor,fi
    complete_words shelvarium-cli add --title T a.shv dis
    complete_words shelvarium-cli list dis
    complete_words shelvarium-cli pack b
)
echo "$completions"
[ "$completions" = "search
DVD+R DVD+RW
title,vendor,file
discs
discs discs.shv
b.xml" ] || fail "unexpected completions"

step "the installed shelvarium-cli"
work="$scratch/work"
mkdir -p "$work/disc/sub" "$scratch/home"
echo x >"$work/disc/sub/file.txt"
(cd "$work" && "$root/usr/bin/shelvarium-cli" add catalogue.shv disc --title "Disc one" \
    --media-type CD-R) || fail "shelvarium-cli add failed"
listed=$(cd "$work" && "$root/usr/bin/shelvarium-cli" list catalogue.shv)
echo "$listed"
# Directories, files, and the total size of the one two-byte file.
[[ $listed == $'Disc one\tCD-R\t'*$'\t1\t1\t2' ]] || fail "shelvarium-cli list printed '$listed'"
found=$(cd "$work" && "$root/usr/bin/shelvarium-cli" search catalogue.shv file --in file)
[ "$found" = $'Disc one\t/sub/file.txt' ] || fail "shelvarium-cli search printed '$found'"

step "the installed program, offscreen"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config"
export XDG_RUNTIME_DIR="$scratch/home/runtime" QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
(cd "$work" && exec "$root/usr/bin/shelvarium" "$work/catalogue.shv") >"$scratch/program.log" 2>&1 &
program_pid=$!
# The start binds the datafiles under the installed entry's id, with this copy's path.
entry="$XDG_DATA_HOME/applications/$app_id.desktop"
for _ in $(seq 1 300); do
    [ -f "$entry" ] && [ -f "$XDG_CONFIG_HOME/mimeapps.list" ] && break
    kill -0 "$program_pid" 2>/dev/null || { cat "$scratch/program.log"; fail "the program ended"; }
    sleep 0.1
done
[ -f "$entry" ] || fail "the program wrote no $entry"
ls "$XDG_DATA_HOME/applications"
[ "$(find "$XDG_DATA_HOME/applications" -name '*.desktop' | wc -l)" -eq 1 ] ||
    fail "more than one desktop entry"
grep -qxF "Exec=$root/usr/bin/shelvarium %f" "$entry" || { cat "$entry"; fail "Exec of $entry"; }
diff <(grep -v '^Exec=' "$root/usr/share/applications/$app_id.desktop") <(grep -v '^Exec=' "$entry") ||
    fail "the entry written at start differs from the installed one"
grep -qxF "application/x-shelvarium=$app_id.desktop;" "$XDG_CONFIG_HOME/mimeapps.list" ||
    fail "mimeapps.list does not name $app_id.desktop"
sleep 1
kill -0 "$program_pid" 2>/dev/null || { cat "$scratch/program.log"; fail "the program ended"; }
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 143 ] || { cat "$scratch/program.log"; fail "the program ended with $status"; }
if grep -v '^$' "$scratch/program.log"; then fail "the program printed the lines above"; fi

echo "package test passed"
