#!/usr/bin/env bash
# The system calls of one run, seen through strace: the upload log read in
# 512-byte blocks up to its end or its first 0x1A and no further, then read
# again under its lock only from the last pair's block on, the target read
# no more than its last 128 bytes and written once, nothing else written.
# This is the one place the budget is checked.
#
# Usage: syscall_budget.sh PATH_TO_TAVIK
# Exits 77 (skipped) when strace is not installed or cannot trace here.
set -euo pipefail

tavik=$(realpath "$1")
if ! command -v strace >/dev/null; then
  echo "strace is missing (install strace): syscall budget not checked"
  # Under CI every package is installed, so a missing one is a failure.
  [[ ${CI:-} == true ]] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! strace -o /dev/null true 2>/dev/null; then
  echo "strace cannot trace in this environment: syscall budget not checked"
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Exactly $1 bytes of upload log, whole pairs of items: a first line whose
# first name takes up the slack, then "Joe,Smith" lines.
log_of_size() {
  local size=$1
  if ((size == 0)); then return; fi
  if ((size < 9)); then
    printf '%s,B' "$(head -c $((size - 2)) /dev/zero | tr '\0' A)"
    return
  fi
  local lines=$(((size - 9) / 11))
  local name=$((size - 11 * lines - 8))
  printf 'J%s,Smith\r\n' "$(head -c $((name - 1)) /dev/zero | tr '\0' o)" | head -c $((size - 11 * lines))
  yes $'Joe,Smith\r' | head -n "$lines" || true
}

# Runs tavik in $work under strace; the trace goes to $work/trace.
traced_run() {
  local status=0
  (cd "$work" && strace -f -y -s 0 -qq -o "$work/trace" \
    -e trace=read,write,pread64,pwrite64,readv,writev,preadv,pwritev,preadv2,pwritev2,sendfile,copy_file_range,splice,mmap \
    "$tavik" >"$work/stdout") || status=$?
  ((status == 0)) || fail "$1: tavik ended with status $status"
}

# The calls of the trace on the file named $1 (a path under $work), one line
# each: "NAME SIZE RESULT".
calls_on() {
  grep -F "<$work/$1>" "$work/trace" |
    sed -E 's/^[0-9]+ +//; s/^([a-z0-9_]+)\(.*, ([0-9]+)\) += (-?[0-9]+).*/\1 \2 \3/' || true
}

check_clean_run() {
  local what=$1
  if [[ -s $work/stdout ]]; then
    fail "$what: tavik wrote to standard output: $(tr -d '\r' <"$work/stdout")"
  fi
  if grep -E '^[0-9]+ +(write|pwrite64|writev|pwritev|pwritev2|sendfile|copy_file_range|splice)\(' \
    "$work/trace" | grep -vF "<$work/ACK.TXT>" >"$work/other"; then
    fail "$what: writes to other files: $(head -3 "$work/other")"
  fi
  if grep -E '^[0-9]+ +mmap\(.*<'"$work"'/' "$work/trace" >"$work/other"; then
    fail "$what: a file of the run was mapped: $(head -1 "$work/other")"
  fi
}

# The reads of the log that a plain run makes, for data that ends at byte $1
# (at a mark when $3 is 1) with the last pair starting at byte $2: the scan,
# block by block to the end; the first block (when the last pair's block is a
# later one) and the bytes of that block before the pair, which mark where
# the scan can be taken up; and under the lock the first block again and
# the last pair's block to the end.  Prints "READS EMPTY".
plain_reads() {
  local n=$1 s=$2 marked=$3
  local b=$((s / 512 * 512)) later=0 before=0 scan tail empty
  ((b > 0)) && later=1
  ((s > b)) && before=1
  if ((marked)); then
    scan=$((n / 512 + 1)) tail=$((n / 512 - b / 512 + 1)) empty=0
  else
    scan=$(((n + 511) / 512 + 1)) tail=$(((n - b + 511) / 512 + 1)) empty=2
  fi
  echo "$((scan + later + before + later + tail)) $empty"
}

# Where log_of_size's last pair starts.
last_pair_of_size() {
  local size=$1
  if ((size >= 20)); then echo $((size - 11)); else echo 0; fi
}

# Reads of the log: count, sizes asked, and how many returned nothing.
check_log_reads() {
  local what=$1 want_reads=$2 want_empty=$3
  calls_on LOG.TXT >"$work/log_calls"
  local reads empty big others
  reads=$(awk '$1 == "read"' "$work/log_calls" | wc -l)
  empty=$(awk '$1 == "read" && $3 == 0' "$work/log_calls" | wc -l)
  big=$(awk '$1 == "read" && $2 > 512' "$work/log_calls" | wc -l)
  others=$(awk '$1 != "read"' "$work/log_calls" | wc -l)
  ((reads == want_reads)) || fail "$what: $reads reads of the log, expected $want_reads"
  ((empty == want_empty)) || fail "$what: $empty reads of the log returned nothing, expected $want_empty"
  ((big == 0)) || fail "$what: $big reads of the log asked for more than 512 bytes"
  ((others == 0)) || fail "$what: the log was used by other calls: $(head -1 "$work/log_calls")"
}

# Reads and writes of the target.
check_target() {
  local what=$1
  calls_on ACK.TXT >"$work/ack_calls"
  local read_bytes writes
  read_bytes=$(awk '$1 ~ /^p?read/ && $3 > 0 { n += $3 } END { print n + 0 }' "$work/ack_calls")
  writes=$(awk '$1 ~ /write/' "$work/ack_calls" | wc -l)
  ((read_bytes <= 128)) || fail "$what: $read_bytes bytes of the target were read"
  ((writes == 1)) || fail "$what: $writes writes to the target, expected 1"
}

printf 'LOG.TXT\r\nACK.TXT\r\n' >"$work/Tavik.cfg"

# Logs with no end-of-file mark: the scan's ceil(N/512) reads with data and
# one that gives nothing, then the marks and the reads under the lock.
for size in 0 2 8 9 511 512 513 1023 1024 1025 5000 65536 100003; do
  log_of_size "$size" >"$work/LOG.TXT"
  actual=$(stat -c %s "$work/LOG.TXT")
  ((actual == size)) || { fail "log of $size bytes came out as $actual"; continue; }
  rm -f "$work/ACK.TXT"
  traced_run "log of $size bytes"
  check_clean_run "log of $size bytes"
  check_log_reads "log of $size bytes" $(plain_reads "$size" "$(last_pair_of_size "$size")" 0)
  check_target "log of $size bytes, new target"
done

# The first 0x1A at byte k: the scan's floor(k/512) + 1 reads, none of them
# empty, and the pairs after the mark never reach the line.
for mark in 0 9 511 512 513 1000 1536 4097; do
  { log_of_size "$mark"; printf '\x1A'; yes $'Zed,Zulu\r' | head -n 300 || true; } >"$work/LOG.TXT"
  rm -f "$work/ACK.TXT"
  traced_run "mark at byte $mark"
  check_clean_run "mark at byte $mark"
  check_log_reads "mark at byte $mark" $(plain_reads "$mark" "$(last_pair_of_size "$mark")" 1)
  check_target "mark at byte $mark"
  if grep -q Zed "$work/ACK.TXT"; then fail "mark at byte $mark: a name after the mark was used"; fi
done

# Existing targets, large and small, with and without a mark near the end.
log_of_size 2000 >"$work/LOG.TXT"
for target in plain:5000 marked:5000 small:40 empty:0; do
  kind=${target%%:*} size=${target##*:}
  head -c "$size" /dev/zero | tr '\0' x >"$work/ACK.TXT"
  if [[ $kind == marked ]]; then printf '\x1A' | dd of="$work/ACK.TXT" bs=1 seek=$((size - 50)) conv=notrunc status=none; fi
  traced_run "$kind target of $size bytes"
  check_clean_run "$kind target of $size bytes"
  check_target "$kind target of $size bytes"
done

# The line reaches the target in one write at the end, however long it is.
for row in "3 5 83" "200 70 512" "200 71 513" "600 400 1642"; do
  read -r first last want <<<"$row"
  printf '%s,%s\r\n' "$(head -c "$first" /dev/zero | tr '\0' f)" \
    "$(head -c "$last" /dev/zero | tr '\0' l)" >"$work/LOG.TXT"
  rm -f "$work/ACK.TXT"
  traced_run "names of $first and $last bytes"
  check_clean_run "names of $first and $last bytes"
  got=$(calls_on ACK.TXT | awk '$1 ~ /write/ { printf "%s%s", sep, $2; sep = " " }')
  [[ $got == "$want" ]] || fail "names of $first and $last bytes: writes of $got, expected $want"
done

if ((failures > 0)); then
  echo "$failures syscall budget check(s) failed"
  exit 1
fi
echo "syscall budget kept"
