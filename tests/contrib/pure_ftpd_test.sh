#!/usr/bin/env bash
# A real upload through the shipped pure-ftpd hook: pure-ftpd on a local port
# with a PureDB virtual user, pure-uploadscript running
# contrib/pure-ftpd-upload-hook, and curl uploading one file.  The
# acknowledgement line must thank the virtual user by the full name pure-pw
# keeps for it, and the log must hold the pair.
#
# Usage: pure_ftpd_test.sh SOURCE_DIR TAVIK
# Exit status: 0 passed, 1 failed, 77 skipped (with the reason on stdout).
set -uo pipefail

src=$1
tavik=$(realpath "$2")
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || skip "pure-uploadscript needs root for its pipe"
missing=()
command -v /usr/sbin/pure-ftpd >/dev/null || missing+=(pure-ftpd)
command -v curl >/dev/null || missing+=(curl)
if ((${#missing[@]} > 0)); then
  echo "installing ${missing[*]}"
  # A fresh machine may have no package lists yet: update them once when the
  # first try fails.
  { DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" ||
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"; }; } \
    >/tmp/tavik-pure-ftpd-apt.log 2>&1 || skip "cannot install ${missing[*]} (see /tmp/tavik-pure-ftpd-apt.log)"
fi
for program in /usr/sbin/pure-ftpd /usr/sbin/pure-uploadscript /usr/bin/pure-pw /usr/bin/curl; do
  [[ -x $program ]] || skip "$program is missing"
done

# pure-ftpd and pure-uploadscript meet at one fixed pipe: one test at a time,
# and none while another pure-uploadscript reads it.  A pure-ftpd of the
# system itself is no conflict: it uses the pipe only when started with -o.
exec 9>/tmp/tavik-pure-ftpd-test.lock
flock -w 60 9 || skip "another run of this test holds /tmp/tavik-pure-ftpd-test.lock"
if pgrep -f '^/usr/sbin/pure-uploadscript' >/dev/null; then
  skip "a pure-uploadscript is already running on this machine"
fi

work=$(mktemp -d /tmp/tavik-ftp.XXXXXX)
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
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
  ((${#made[@]} == 0)) || rm -f "${made[@]}"
  [[ -z $made_dir ]] || rmdir "$made_dir" 2>/dev/null
}
trap cleanup EXIT

# The hook as installed: the scripts of contrib/ side by side.
mkdir -p "$work/share" "$work/bbs" "$work/home"
cp "$src/contrib/hook-common.sh" "$src/contrib/pure-ftpd-upload-hook" "$work/share/"
printf 'UPLOAD.LOG\r\nACK.TXT\r\n' >"$work/bbs/Tavik.cfg"
printf '"Jo","Doe"\r\n\032' >"$work/bbs/UPLOAD.LOG"
chown 65534:65534 "$work/home"

# The virtual user ada, mapped to nobody, with a full name.
printf 'secret\nsecret\n' |
  pure-pw useradd ada -f "$work/pureftpd.passwd" -u 65534 -g 65534 -d "$work/home" \
    -c "Ada Lindqvist" >/dev/null 2>&1 || fail "pure-pw useradd"
pure-pw mkdb "$work/pureftpd.pdb" -f "$work/pureftpd.passwd" >/dev/null || fail "pure-pw mkdb"

TAVIK=$tavik TAVIK_DIR="$work/bbs" PURE_PASSWDFILE="$work/pureftpd.passwd" \
  /usr/sbin/pure-uploadscript -r "$work/share/pure-ftpd-upload-hook" >"$work/uploadscript.log" 2>&1 &
pids+=($!)

# A free port: the first of a few that pure-ftpd binds.
port=
for _ in 1 2 3 4 5; do
  candidate=$((20000 + (RANDOM % 20000)))
  /usr/sbin/pure-ftpd -S "127.0.0.1,$candidate" -l "puredb:$work/pureftpd.pdb" -E -o -A \
    -p 40000:40100 >"$work/ftpd.log" 2>&1 &
  pid=$!
  for _ in $(seq 50); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -n $port ]]; then pids+=("$pid"); break; fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done
[[ -n $port ]] || skip "pure-ftpd could not bind a local port: $(tail -n 3 "$work/ftpd.log")"
echo "pure-ftpd on 127.0.0.1:$port"

printf 'the upload\n' >"$work/file.txt"
curl -sS --max-time 10 -T "$work/file.txt" --user ada:secret "ftp://127.0.0.1:$port/" ||
  fail "curl upload: $(tail -n 5 "$work/ftpd.log")"

ack() {
  local first=$1 last=$2 pad
  pad=$((41 - 2 * ${#first} - ${#last}))
  ((pad < 0)) && pad=0
  printf ' Uploaded by %s %s..Thanks for the upload, %s%*s.\r\n' "$first" "$last" "$first" "$pad" ''
}
want=$(ack Ada Lindqvist | od -c)
for _ in $(seq 100); do
  [[ -s $work/bbs/ACK.TXT ]] && break
  sleep 0.1
done
[[ -s $work/bbs/ACK.TXT ]] || fail "no acknowledgement line; pure-uploadscript said: $(cat "$work/uploadscript.log")"
[[ $(od -c <"$work/bbs/ACK.TXT") == "$want" ]] ||
  fail "ACK.TXT is $(od -c <"$work/bbs/ACK.TXT"), not $want"
[[ $(cat "$work/bbs/UPLOAD.LOG") == $'"Jo","Doe"\r\n"Ada","Lindqvist"\r' ]] ||
  fail "UPLOAD.LOG is $(od -c <"$work/bbs/UPLOAD.LOG")"
[[ -f $work/home/file.txt ]] || fail "the upload itself is missing"
echo "pure-ftpd upload by ada thanked Ada Lindqvist"
