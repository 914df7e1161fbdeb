#!/usr/bin/env bash
# The SFTP hooks on a real incoming directory: sftp-upload-hook as the
# systemd service runs it, and sftp-inotify-hook watching the directory.
# Uploads are files owned by nobody (the SFTP server leaves a file owned by
# its uploader); nobody's GECOS name is looked up with getent like anyone's.
#
# Usage: sftp_hook_test.sh SOURCE_DIR TAVIK
# Exit status: 0 passed, 1 failed, 77 skipped (with the reason on stdout).
set -uo pipefail

src=$1
tavik=$(realpath "$2")
skip() { echo "SKIP: $*"; exit 77; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[[ $(id -u) -eq 0 ]] || skip "making files owned by another user needs root"
entry=$(getent passwd nobody) || skip "no user nobody"
gecos=$(cut -d: -f5 <<<"$entry")
name=${gecos%%,*}
[[ -n $name ]] || name=nobody
first=${name%% *}
last=
[[ $name == *" "* ]] && last=${name#* }

work=$(mktemp -d /tmp/tavik-sftp.XXXXXX)
watcher=
cleanup() {
  [[ -n $watcher ]] && pkill -P "$watcher" 2>/dev/null
  [[ -n $watcher ]] && kill "$watcher" 2>/dev/null
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

ack() {
  local pad=$((41 - 2 * ${#1} - ${#2}))
  ((pad < 0)) && pad=0
  printf ' Uploaded by %s %s..Thanks for the upload, %s%*s.\r\n' "$1" "$2" "$1" "$pad" ''
}
# Written by nobody itself, as an SFTP server writes for its user: the file
# is nobody's from its creation on.
upload() {
  # shellcheck disable=SC2016 # the inner shell expands $1
  setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'printf "data\n" >"$1"' sh "$1"
}

mkdir -p "$work/incoming/sub" "$work/bbs" "$work/state"
chmod 755 "$work"
chmod 777 "$work/incoming" "$work/incoming/sub"
printf 'UPLOAD.LOG\r\nACK.TXT\r\n' >"$work/bbs/Tavik.cfg"
: >"$work/bbs/UPLOAD.LOG"
export TAVIK=$tavik TAVIK_DIR=$work/bbs TAVIK_STATE=$work/state
hook=$src/contrib/sftp-upload-hook

upload "$work/incoming/old file"
"$hook" "$work/incoming" 2>/dev/null || fail "first run: status $?"
[[ ! -e $work/bbs/ACK.TXT ]] || fail "the first run thanked a file that was there before"

upload "$work/incoming/sub/new file"
"$hook" "$work/incoming" || fail "second run: status $?"
# shellcheck disable=SC2016 # the inner shell expands $1
setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'printf more >>"$1"' sh \
  "$work/incoming/sub/new file"
"$hook" "$work/incoming" || fail "third run: status $?"
ack "$first" "$last" >"$work/ack-want"
cmp -s "$work/ack-want" "$work/bbs/ACK.TXT" ||
  fail "ACK.TXT after one new file is '$(cat "$work/bbs/ACK.TXT" 2>/dev/null)'"
[[ $(cat "$work/bbs/UPLOAD.LOG") == "\"$first\",\"$last\""$'\r' ]] ||
  fail "UPLOAD.LOG is '$(od -c <"$work/bbs/UPLOAD.LOG")'"

# A failing tavik: the hook fails and logs the report.
mv "$work/bbs/Tavik.cfg" "$work/bbs/Tavik.off"
upload "$work/incoming/third"
"$hook" "$work/incoming" 2>"$work/err" && fail "a failed record gave status 0"
grep -q "File not found in module TAVIK    at address 1F4A:0010" "$work/err" ||
  fail "the report is not logged: $(cat "$work/err")"
mv "$work/bbs/Tavik.off" "$work/bbs/Tavik.cfg"

# The inotify alternative.  The file whose record failed is tried again,
# and the new one is thanked as well.
if command -v inotifywait >/dev/null; then
  cp "$work/bbs/ACK.TXT" "$work/ack-before"
  "$src/contrib/sftp-inotify-hook" "$work/incoming" 2>"$work/watch.err" &
  watcher=$!
  sleep 0.5
  upload "$work/incoming/fourth"
  for _ in $(seq 50); do
    [[ $(wc -c <"$work/bbs/ACK.TXT") -gt $(($(wc -c <"$work/ack-before") + 83)) ]] && break
    sleep 0.1
  done
  { cat "$work/ack-before"; ack "$first" "$last"; ack "$first" "$last"; } >"$work/ack-want"
  cmp -s "$work/ack-want" "$work/bbs/ACK.TXT" ||
    fail "the inotify hook did not thank the fourth file: $(cat "$work/watch.err")"
else
  echo "inotifywait is missing: the inotify hook is not tried"
fi

((failures == 0)) || exit 1
echo "sftp hooks thanked $name once per new file"
