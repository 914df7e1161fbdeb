#!/usr/bin/env bash
# Checks the archive of a DOS or Windows build (cmake --build BUILD --target
# archive) as a sysop gets it:
#   - its name is tavik-VERSION-dos.zip or tavik-VERSION-windows.zip, it
#     tests sound (unzip -t), and it holds exactly the program, the manual as
#     text and the example, at its top (DOS: upper-case 8.3 names);
#   - the program is the one built, and the example's files are those of
#     examples/basic byte for byte;
#   - the manual is printable ASCII, so CP437 and Windows-1252 alike, every
#     line ends with CR LF and has at most 79 columns, and it is the whole
#     page: its sections in order, the version in its last line;
#   - with a launcher, the unpacked program run in the unpacked directory
#     prints nothing, exits 0 and leaves the same ACK.TXT as the native tavik
#     run on the example.
#
# Usage: check_archive.sh dos|windows ZIP PROGRAM SOURCE_DIR VERSION
#                         [NATIVE LAUNCHER...]
set -euo pipefail

system=$1 zip=$(realpath "$2") program=$(realpath "$3") src=$(realpath "$4") version=$5
shift 5
native=${1:+$(realpath "$1")}
[[ $# -gt 0 ]] && shift
launcher=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

case $system in
  dos) names=(TAVIK.EXE TAVIK.DOC TAVIK.CFG UPLOAD.LOG ACK.TXT) ;;
  windows) names=(tavik.exe tavik.txt Tavik.cfg UPLOAD.LOG ACK.TXT) ;;
  *) echo "usage: check_archive.sh dos|windows ZIP PROGRAM SOURCE_DIR VERSION [NATIVE LAUNCHER...]" >&2
     exit 2 ;;
esac
exe=${names[0]} manual=${names[1]} config=${names[2]}

echo "== $(basename "$zip")"
[[ $(basename "$zip") == "tavik-$version-$system.zip" ]] ||
  fail "the archive is $(basename "$zip"), not tavik-$version-$system.zip"
unzip -tq "$zip" >/dev/null || fail "unzip -t finds the archive damaged"
held=$(unzip -Z1 "$zip" | sort)
wanted=$(printf '%s\n' "${names[@]}" | sort)
[[ $held == "$wanted" ]] || fail "the archive holds $(echo $held), not $(echo $wanted)"
if [[ $system == dos ]]; then
  while read -r name; do
    [[ $name =~ ^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$ ]] || fail "$name is not an 8.3 DOS name"
  done <<<"$held"
fi

unzip -q "$zip" -d "$work/unpacked"
cd "$work/unpacked"
cmp -s "$exe" "$program" || fail "$exe is not the program built ($program)"
cmp -s "$config" "$src/examples/basic/Tavik.cfg" || fail "$config is not examples/basic/Tavik.cfg"
for f in UPLOAD.LOG ACK.TXT; do
  cmp -s "$f" "$src/examples/basic/$f" || fail "$f is not examples/basic/$f"
done

# The manual.
if LC_ALL=C grep -q '[^ -~'$'\r'']' "$manual"; then
  fail "$manual holds a byte that is not printable ASCII, CR or LF: $(LC_ALL=C grep -n -m1 '[^ -~'$'\r'']' "$manual")"
fi
lines=$(awk 'END { print NR }' "$manual")
crlf=$(LC_ALL=C grep -c $'\r$' "$manual" || true)
[[ $lines -gt 0 && $crlf -eq $lines ]] || fail "$manual: $crlf of its $lines lines end with CR LF"
[[ $(tail -c 2 "$manual" | od -An -c | tr -d ' ') == '\r\n' ]] || fail "$manual does not end with CR LF"
if LC_ALL=C grep -q $'\r.' "$manual"; then fail "$manual holds a CR that does not end a line"; fi
widest=$(LC_ALL=C awk '{ sub(/\r$/, ""); if (length($0) > w) { w = length($0); at = NR } } END { print w " " at }' "$manual")
[[ ${widest% *} -le 79 ]] || fail "$manual: line ${widest#* } has ${widest% *} columns"
sections=$(LC_ALL=C grep -E '^[A-Z][A-Z ]+'$'\r''$' "$manual" | tr -d '\r' | tr '\n' ',' || true)
[[ $sections == NAME,SYNOPSIS,DESCRIPTION,OPTIONS,*,"SEE ALSO", ]] ||
  fail "$manual has the sections $sections"
tail -n 1 "$manual" | grep -q "^tavik $version " || fail "$manual does not end with the page's footer, version $version"

# A run of the unpacked program on the unpacked example.
if ((${#launcher[@]})); then
  mkdir "$work/native"
  cp "$src/examples/basic/"* "$work/native/"
  (cd "$work/native" && "$native" >/dev/null) || fail "the native tavik fails on the example"
  out=$("${launcher[@]}" "$exe" </dev/null) && status=0 || status=$?
  [[ -z $out && $status -eq 0 ]] || fail "$exe in the unpacked directory: status $status, printed '$out'"
  cmp -s ACK.TXT "$work/native/ACK.TXT" || fail "$exe left another ACK.TXT than the native tavik"
fi

if ((failures)); then
  echo "$(basename "$zip"): $failures failed" >&2
  exit 1
fi
echo "$(basename "$zip"): ok"
