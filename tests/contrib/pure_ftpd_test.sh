#!/usr/bin/env bash
# Real uploads through the shipped pure-ftpd hook: pure-ftpd on a free
# loopback port with PureDB virtual users, pure-uploadscript running
# contrib/pure-ftpd-upload-hook through a symlink, and curl uploading:
#   - each line thanks its uploader by the full name pure-pw keeps for it,
#     made recordable and the change logged: double quotes and a blank
#     before the name, two blanks between its words, and a blank and 0x1A
#     after it;
#   - hostile names (blanks before and after, a leading dash, bytes that are
#     not UTF-8, a hidden file) and a second upload of one name are each
#     thanked once;
#   - twenty uploads side by side give twenty lines;
#   - a new file on a deleted file's inode is thanked;
#   - the hook run as a user who cannot read pure-pw's file thanks the
#     login, says why, and exits 1.
#
# Usage: pure_ftpd_test.sh SOURCE_DIR TAVIK
# Exit status: 0 passed, 1 failed, 77 skipped (with the reason on stdout).
set -uo pipefail

src=$1
tavik=$(realpath "$2")
# shellcheck source=lib.sh
. "$src/tests/contrib/lib.sh"

[[ $(id -u) -eq 0 ]] || skip "pure-uploadscript needs root for its pipe"
need /usr/sbin/pure-ftpd pure-ftpd
need /usr/sbin/pure-uploadscript pure-ftpd
need pure-pw pure-ftpd
need curl curl
need setpriv util-linux
need openssl openssl

# pure-ftpd and pure-uploadscript meet at one fixed pipe: one test at a time,
# and none while another pure-uploadscript reads it.  A pure-ftpd of the
# system itself is no conflict: it uses the pipe only when started with -o.
exec 9>/tmp/tavik-pure-ftpd-test.lock
flock -w 60 9 || die "another run of this test holds /tmp/tavik-pure-ftpd-test.lock"
if pgrep -f '^/usr/sbin/pure-uploadscript' >/dev/null; then
  skip "a pure-uploadscript is already running on this machine"
fi

work=$(mktemp -d /tmp/tavik-ftp.XXXXXX)
chmod 755 "$work"
pids=()
# The pipe, its lock file and the run directory that this test's pure-ftpd
# makes, when they are not there yet.
made=()
for f in /var/run/pure-ftpd.upload.pipe /var/run/pure-ftpd.upload.lock; do
  [[ -e $f ]] || made+=("$f")
done
made_dir=
[[ -e /var/run/pure-ftpd ]] || made_dir=/var/run/pure-ftpd
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  remove_mounts
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
  ((${#made[@]} == 0)) || rm -f "${made[@]}"
  [[ -z $made_dir ]] || rmdir "$made_dir" 2>/dev/null
}
trap cleanup EXIT

# The hook as installed, reached through a symlink.
mkdir -p "$work/share" "$work/bin" "$work/bbs" "$work/state"
private_fs "$work/home"
cp "$src/contrib/hook-common.sh" "$src/contrib/pure-ftpd-upload-hook" "$work/share/"
ln -s "$work/share/pure-ftpd-upload-hook" "$work/bin/hook"
printf 'UPLOAD.LOG\r\nACK.TXT\r\n' >"$work/bbs/Tavik.cfg"
printf '"Jo","Doe"\r\n\032' >"$work/bbs/UPLOAD.LOG"
ack_file=$work/bbs/ACK.TXT
chown 65534:65534 "$work/home"

# Virtual users mapped to nobody (above Debian's MinUID of 1000), with
# full names.  pure-pw would hash the password with argon2id, about three
# seconds a login here; the lines of its file are written with a SHA-512
# crypt hash instead, which pure-ftpd takes as well.
hash=$(openssl passwd -6 secret) || die "openssl passwd"
adduser_pure() {
  printf '%s:%s:65534:65534:%s:%s/./::::::::::::\n' "$1" "$hash" "$2" "$work/home/$1" \
    >>"$work/pureftpd.passwd"
  mkdir -p "$work/home/$1"
  chown 65534:65534 "$work/home/$1"
}
adduser_pure ada ' Ada "Countess" Lovelace'
adduser_pure bob $'Bob  Smith \x1a'
pure-pw mkdb "$work/pureftpd.pdb" -f "$work/pureftpd.passwd" >/dev/null || die "pure-pw mkdb"

TAVIK=$tavik TAVIK_DIR=$work/bbs TAVIK_STATE=$work/state PURE_PASSWDFILE=$work/pureftpd.passwd \
  /usr/sbin/pure-uploadscript -r "$work/bin/hook" >"$work/uploadscript.log" 2>&1 &
pids+=($!)

port=
for _ in 1 2 3 4 5; do
  candidate=$(free_port)
  /usr/sbin/pure-ftpd -S "127.0.0.1,$candidate" -l "puredb:$work/pureftpd.pdb" -E -o -A \
    -p "$((candidate + 1)):$((candidate + 200))" >"$work/ftpd.log" 2>&1 &
  pid=$!
  if wait_port "$candidate" "$pid"; then
    port=$candidate
    pids+=("$pid")
    break
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done
[[ -n $port ]] || die "pure-ftpd could not bind a local port: $(tail -n 3 "$work/ftpd.log")"
echo "pure-ftpd on 127.0.0.1:$port"

printf 'the upload\n' >"$work/file"
# upload USER NAME (URL-encoded).
upload() {
  curl -sS --max-time 10 -T "$work/file" --user "$1:secret" "ftp://127.0.0.1:$port/$2" ||
    fail "curl upload of $2 as $1: $(tail -n 3 "$work/ftpd.log")"
}
lines() { { wc -l <"$ack_file" || echo 0; } 2>/dev/null; }

# --- hostile names, a second upload of one name, a deleted file's inode -------
for name in %20leading trailing%20 -dash not-utf-8%FF%FE .hidden same same; do
  upload ada "$name"
done
wait_lines "$ack_file" 7 20 || fail "7 uploads gave $(lines) lines: $(cat "$work/uploadscript.log")"
inode=$(stat -c %i "$work/home/ada/-dash")
curl -sS --max-time 10 -o /dev/null -Q 'DELE -dash' --user ada:secret "ftp://127.0.0.1:$port/" ||
  fail "DELE -dash"
upload ada "after%20delete"
wait_lines "$ack_file" 8 20 || fail "the upload after a delete gave no line"
[[ $(stat -c %i "$work/home/ada/after delete") == "$inode" ]] ||
  fail "the new file did not get the deleted file's inode $inode: the case is not shown"
[[ $(thanks "$ack_file" Ada) -eq 8 ]] || fail "Ada is thanked $(thanks "$ack_file" Ada) times, not 8"
cmp -s <(ack Ada "'Countess' Lovelace") <(head -n 1 "$ack_file") ||
  fail "the first line is $(head -n 1 "$ack_file" | od -c)"
if [[ ! -S /dev/log ]]; then
  grep -q "is recorded as \"Ada 'Countess' Lovelace\"" "$work/state/tavik-hook.log" ||
    fail "without a syslog socket, the change of Ada's name is not in tavik-hook.log"
fi

# --- twenty uploads side by side ---------------------------------------------
uploads=()
for i in $(seq 10); do
  upload ada "side$i" &
  uploads+=($!)
  upload bob "side$i" &
  uploads+=($!)
done
wait "${uploads[@]}"
wait_lines "$ack_file" 28 30 || fail "twenty uploads side by side gave $(($(lines) - 8)) lines"
[[ $(thanks "$ack_file" Ada) -eq 18 ]] || fail "Ada is thanked $(thanks "$ack_file" Ada) times, not 18"
[[ $(thanks "$ack_file" Bob) -eq 10 ]] || fail "Bob is thanked $(thanks "$ack_file" Bob) times, not 10"
cmp -s <(ack Bob Smith) <(grep -m1 Bob "$ack_file") || fail "Bob's line is $(grep -m1 Bob "$ack_file" | od -c)"
[[ $(head -c 13 "$work/bbs/UPLOAD.LOG") == '"Jo","Doe"'$'\r\n''"' ]] ||
  fail "UPLOAD.LOG starts with $(head -c 13 "$work/bbs/UPLOAD.LOG" | od -c)"

# --- pure-pw's file unreadable to the hook's user ---------------------------
# The hook as pure-uploadscript -u runs it, as nobody, with a BBS directory
# and a state directory of nobody's own.
chmod 600 "$work/pureftpd.passwd"
mkdir -p "$work/bbs-nobody" "$work/state-nobody"
cp "$work/bbs/Tavik.cfg" "$work/bbs-nobody/"
: >"$work/bbs-nobody/UPLOAD.LOG"
chown -R nobody:nogroup "$work/bbs-nobody" "$work/state-nobody"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env TAVIK="$tavik" TAVIK_DIR="$work/bbs-nobody" TAVIK_STATE="$work/state-nobody" \
  PURE_PASSWDFILE="$work/pureftpd.passwd" UPLOAD_VUSER=ada \
  sh "$work/bin/hook" "$work/home/ada/x" 2>"$work/unreadable.err"
status=$?
[[ $status -eq 1 ]] || fail "an unreadable passwd file gave status $status, not 1"
grep -q "pureftpd.passwd cannot be read by nobody; thanking the login" "$work/unreadable.err" ||
  fail "an unreadable passwd file is not logged: $(cat "$work/unreadable.err")"
cmp -s <(ack ada '') "$work/bbs-nobody/ACK.TXT" ||
  fail "the login is not thanked: $(cat "$work/bbs-nobody/ACK.TXT" 2>&1; cat "$work/unreadable.err")"

finish "pure-ftpd: 29 uploads by two virtual users, each thanked once"
