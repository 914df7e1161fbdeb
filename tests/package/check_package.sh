#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, installs the
# tree into a temporary prefix, and checks what a sysop gets from each:
#   - the package holds bin/tavik, the manual page, the copyright and the
#     changelog, every file of examples/ byte for byte as tracked (CR LF and
#     0x1A kept), the hooks of contrib/ under share/tavik (the scripts
#     executable), and its control fields carry the project's version and
#     suggest the servers and inotify-tools;
#   - the hooks' services are under /lib/systemd/system (lib/systemd/system
#     of another prefix), start the hook of their own prefix, set nothing
#     but read /etc/default/tavik, which is a conffile, and each rates 3.0
#     or lower in `systemd-analyze security --offline=yes`, and those of the
#     installed tree pass `systemd-analyze verify`;
#   - lintian --pedantic finds no error and no warning in the package, and
#     mandoc -T lint nothing in the manual page;
#   - the manual page renders without a warning (groff -wall) and through
#     `man -l`, and shows the same version;
#   - the installed tavik prints that version, and --help and its spellings
#     leave a directory with a valid Tavik.cfg untouched, while a plain run
#     (also with words that do not start with '-', -C or --record) appends
#     the line to the example target, and an unknown option changes nothing
#     and gives status 2;
#   - the report addresses that the manual page lists for three failing steps
#     are the ones the program prints;
#   - the sample post-upload hook, as installed, appends the line and turns a
#     failed run into exit status 1 with the report on its standard error.
#
# Usage: check_package.sh SOURCE_DIR BUILD_DIR VERSION MANUAL_PAGE_NAME
set -euo pipefail

src=$1
build=$2
version=$3
page=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "== $*"; }

# The example files, relative to examples/, as tracked in the source tree.
mapfile -t examples < <(cd "$src/examples" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[[ ${#examples[@]} -gt 0 ]] || { echo "FAIL: no files under $src/examples" >&2; exit 1; }

# The acknowledgement line for a first and a last name, by the layout rule.
ackLine() {
  local first=$1 last=$2
  local pad=$((41 - 2 * ${#first} - ${#last}))
  ((pad < 0)) && pad=0
  printf ' Uploaded by %s %s..Thanks for the upload, %s%*s.\r\n' "$first" "$last" "$first" "$pad" ''
}

# Checks a manual page file (compressed or not) renders cleanly and shows the
# version.  $1 is the file, $2 a label for messages.
checkManualPage() {
  local file=$1 label=$2 roff
  roff="$work/page.roff"
  case $file in
    *.gz) gzip -dc "$file" >"$roff" ;;
    *) cp "$file" "$roff" ;;
  esac
  if grep -q '@[A-Z_]*@' "$roff"; then
    fail "$label: unsubstituted @VARIABLE@ left in the page"
  fi
  local warnings
  warnings=$(groff -man -Tutf8 -wall -z "$roff" 2>&1 >/dev/null) || fail "$label: groff failed"
  [[ -z $warnings ]] || fail "$label: groff warnings: $warnings"

  local text="$work/page.txt"
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$file" 2>"$work/man.err" | col -bx >"$text" || fail "$label: man -l failed"
    [[ ! -s "$work/man.err" ]] || fail "$label: man -l wrote: $(cat "$work/man.err")"
  else
    echo "   (man is not installed: rendering with groff only)"
    groff -man -Tutf8 "$roff" 2>/dev/null | col -bx >"$text"
  fi
  grep -q '^TAVIK(1)' "$text" || fail "$label: no TAVIK(1) header"
  # The footer, the page's last line, carries the version.
  sed '/^[[:space:]]*$/d' "$text" | tail -n 1 | grep -q "^tavik ${version}[[:space:]]" ||
    fail "$label: footer does not show tavik $version"
  grep -q '^ *tavik - ' "$text" || fail "$label: no NAME line"
  local section
  for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" DIAGNOSTICS NOTES EXAMPLES; do
    grep -q "^$section\$" "$text" || fail "$label: no $section section"
  done
}

# Checks that every example file under $1 equals the tracked one.
checkExamples() {
  local dir=$1 label=$2 f
  for f in "${examples[@]}"; do
    if [[ ! -f "$dir/$f" ]]; then
      fail "$label: examples/$f missing"
    elif ! cmp -s "$src/examples/$f" "$dir/$f"; then
      fail "$label: examples/$f differs from the tracked file"
    fi
  done
}

# The hooks of contrib/, as tracked, under $1 (share/tavik).
hooks=(post-upload-hook.sh pure-ftpd-upload-hook sftp-upload-hook sftp-inotify-hook
  vsftpd-xferlog-hook)
checkHooks() {
  local dir=$1 label=$2 f
  for f in hook-common.sh "${hooks[@]}"; do
    cmp -s "$src/contrib/$f" "$dir/$f" || fail "$label: share/tavik/$f missing or not as tracked"
  done
  for f in "${hooks[@]}"; do
    [[ -x "$dir/$f" ]] || fail "$label: share/tavik/$f is not executable"
  done
}

# The services under $1 (a lib/systemd/system), whose hooks are in $2 as
# seen from the root $5 (empty for the real root), and the settings file $3.
units=(tavik-sftp@.service tavik-vsftpd.service)
checkUnits() {
  local dir=$1 hookDir=$2 defaults=$3 label=$4 root=${5:-} unit exec rating
  for unit in "${units[@]}"; do
    if [[ ! -f $dir/$unit ]]; then
      fail "$label: $dir/$unit missing"
      continue
    fi
    exec=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$dir/$unit")
    [[ $exec == "$hookDir"/* && -x $root$exec ]] || fail "$label: $unit starts '$exec', not a hook in $hookDir"
    grep -qx 'EnvironmentFile=-/etc/default/tavik' "$dir/$unit" ||
      fail "$label: $unit does not read /etc/default/tavik"
    ! grep -q '^Environment=' "$dir/$unit" || fail "$label: $unit sets $(grep '^Environment=' "$dir/$unit")"
    ! grep -q '@[A-Z_]*@' "$dir/$unit" || fail "$label: $unit keeps an unsubstituted @VARIABLE@"
    if ensureTools systemd-analyze; then
      systemd-analyze security --offline=yes "$dir/$unit" >"$work/security.log" 2>&1
      rating=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' "$work/security.log")
      echo "   $unit: exposure $rating"
      # Where the hooks are installed for real, systemd checks the whole
      # unit too: its commands, its settings, its manual page (a template
      # as an instance).
      if [[ -z $root ]]; then
        cp "$dir/$unit" "$work/${unit/@./@srv-incoming.}"
        MANPATH=$(dirname "$hookDir")/man systemd-analyze verify "$work/${unit/@./@srv-incoming.}" \
          >"$work/verify.log" 2>&1 || fail "$label: systemd-analyze verify $unit: $(cat "$work/verify.log")"
        rm -f "$work/${unit/@./@srv-incoming.}"
      fi
      if [[ -z $rating ]] || ! awk -v r="$rating" 'BEGIN { exit !(r <= 3.0) }'; then
        fail "$label: systemd-analyze security rates $unit '${rating:-?}', above 3.0: $(tail -n 5 "$work/security.log")"
      fi
    fi
  done
  cmp -s "$src/packaging/default.tavik" "$defaults" || fail "$label: $defaults missing or not as tracked"
  ! grep -q '^[A-Z]' "$defaults" || fail "$label: $defaults sets something: $(grep '^[A-Z]' "$defaults")"
}

# True when the commands $@ are there.  A missing one is named with its
# package (tools/install-deps installs them all): under CI that is a
# failure, elsewhere the check that needs it is skipped.
ensureTools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    if [[ ${CI:-} == true ]]; then
      fail "$tool is missing: install the package $tool (tools/install-deps does)"
    else
      echo "   SKIP: $tool is missing (package $tool; tools/install-deps installs it)"
    fi
    return 1
  done
}

# Checks the installed program under prefix $1.
checkProgram() {
  local tavik=$1/bin/tavik label=$2 out status
  [[ -x $tavik ]] || { fail "$label: $tavik missing or not executable"; return; }
  out=$("$tavik" --version </dev/null 2>"$work/err") && status=0 || status=$?
  [[ $status -eq 0 ]] || fail "$label: --version exited $status"
  [[ $out == "tavik $version" ]] || fail "$label: --version printed '$out', not 'tavik $version'"
  [[ ! -s "$work/err" ]] || fail "$label: --version wrote to stderr"
}

# --- The Debian package ------------------------------------------------------
step "cpack -G DEB"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB failed" >&2
  exit 1
fi
deb=$(find "$work/pkg" -maxdepth 1 -name '*.deb' -print -quit)
[[ -n $deb ]] || { echo "FAIL: cpack made no .deb" >&2; exit 1; }
echo "   $(basename "$deb")"

step "dpkg-deb -c"
dpkg-deb -c "$deb" | tee "$work/contents"
# Columns: mode, owner, size, date, time, path.
modeOf() { awk -v p="./$1" '$6 == p { print $1 }' "$work/contents"; }
for path in usr/bin/tavik "usr/share/man/man1/$page" usr/share/doc/tavik/copyright \
  usr/share/doc/tavik/changelog.gz; do
  [[ -n $(modeOf "$path") ]] || fail "package: /$path missing"
done
for f in "${examples[@]}"; do
  [[ -n $(modeOf "usr/share/doc/tavik/examples/$f") ]] || fail "package: examples/$f missing"
done
[[ $(modeOf usr/bin/tavik) == -rwx* ]] || fail "package: /usr/bin/tavik is not executable"

step "dpkg-deb -f"
[[ $(dpkg-deb -f "$deb" Package) == tavik ]] || fail "package: Package is not tavik"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] ||
  fail "package: Version is '$(dpkg-deb -f "$deb" Version)', not $version"
[[ $(dpkg-deb -f "$deb" Section) == utils ]] || fail "package: Section is not utils"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "package: no Maintainer"
[[ -n $(dpkg-deb -f "$deb" Description) ]] || fail "package: no Description"
suggests=$(dpkg-deb -f "$deb" Suggests)
for server in pure-ftpd vsftpd openssh-server inotify-tools; do
  [[ $suggests == *"$server"* ]] || fail "package: Suggests '$suggests' does not name $server"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null | grep -qx /etc/default/tavik ||
  fail "package: /etc/default/tavik is not a conffile"
dpkg-deb -f "$deb" Package Version Section Maintainer Depends Suggests

step "package contents"
dpkg-deb -x "$deb" "$work/root"
checkExamples "$work/root/usr/share/doc/tavik/examples" package
checkHooks "$work/root/usr/share/tavik" package
checkUnits "$work/root/lib/systemd/system" /usr/share/tavik "$work/root/etc/default/tavik" package \
  "$work/root"
! readelf -S "$work/root/usr/bin/tavik" | grep -q '\.symtab' || fail "package: usr/bin/tavik is not stripped"
checkManualPage "$work/root/usr/share/man/man1/$page" "package manual page"
checkProgram "$work/root/usr" package

step "lintian --pedantic"
if ensureTools lintian; then
  lintian --pedantic "$deb" >"$work/lintian.log" 2>&1
  cat "$work/lintian.log"
  ! grep -qE '^[EW]: ' "$work/lintian.log" || fail "lintian: errors or warnings (above)"
fi
step "mandoc -T lint"
if ensureTools mandoc; then
  gzip -dc "$work/root/usr/share/man/man1/$page" >"$work/lint.1"
  mandoc -T lint "$work/lint.1" >"$work/mandoc.log" 2>&1 || true
  [[ ! -s "$work/mandoc.log" ]] || fail "mandoc -T lint: $(cat "$work/mandoc.log")"
fi

# --- cmake --install -----------------------------------------------------------
step "cmake --install into a temporary prefix"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install failed" >&2; exit 1; }
checkExamples "$prefix/share/doc/tavik/examples" install
checkHooks "$prefix/share/tavik" install
checkUnits "$prefix/lib/systemd/system" "$prefix/share/tavik" "$prefix/etc/default/tavik" install
[[ -f "$prefix/share/man/man1/$page" ]] || fail "install: share/man/man1/$page missing"
[[ -f "$prefix/share/man/man1/$page" ]] && checkManualPage "$prefix/share/man/man1/$page" "installed manual page"
checkProgram "$prefix" install
cp "$work/page.txt" "$work/manual.txt"

# --- What the installed program does with its command line ---------------------
tavik="$prefix/bin/tavik"
basic="$prefix/share/doc/tavik/examples/basic"
snapshot() { (cd "$1" && find . -printf '%p %s %m\n' | LC_ALL=C sort && cat ./*); }

for option in --help -h '-?' '/?' --version; do
  step "tavik $option in a copy of examples/basic"
  run="$work/run-option"
  rm -rf "$run"
  cp -R "$basic" "$run"
  before=$(snapshot "$run" | od -c)
  out=$(cd "$run" && "$tavik" "$option" </dev/null 2>"$work/err") && status=0 || status=$?
  [[ $status -eq 0 ]] || fail "$option: exit status $status"
  [[ -n $out ]] || fail "$option: printed nothing"
  [[ ! -s "$work/err" ]] || fail "$option: wrote to stderr"
  [[ $(snapshot "$run" | od -c) == "$before" ]] || fail "$option: changed the directory"
  if [[ $option != --version ]]; then
    grep -q 'Tavik.cfg' <<<"$out" || fail "$option: usage does not mention Tavik.cfg"
    [[ $out != "tavik $version" ]] || fail "$option: printed the version, not the usage"
  fi
done

# The last pair in the example log is JO and DOE.
expected="$work/expected"
{ cat "$basic/ACK.TXT"; ackLine JO DOE; } >"$expected"
for args in "" "upload done" "-C ." "--record JO DOE"; do
  step "tavik $args (runs the job)"
  run="$work/run-job"
  rm -rf "$run"
  cp -R "$basic" "$run"
  # shellcheck disable=SC2086 # the arguments are split on purpose
  out=$(cd "$run" && "$tavik" $args </dev/null 2>"$work/err") && status=0 || status=$?
  [[ $status -eq 0 ]] || fail "'$args': exit status $status, output: $out"
  [[ -z $out ]] || fail "'$args': printed '$out'"
  [[ ! -s "$work/err" ]] || fail "'$args': wrote to stderr"
  cmp -s "$expected" "$run/ACK.TXT" || {
    fail "'$args': ACK.TXT is not the example plus the JO DOE line"
    od -c "$run/ACK.TXT" | tail -n 8 >&2
  }
  cmp -s "$basic/Tavik.cfg" "$run/Tavik.cfg" || fail "'$args': Tavik.cfg changed"
  if [[ $args == --record* ]]; then
    want=$(head -c -1 "$basic/UPLOAD.LOG"; printf '"JO","DOE"\r\n')
    [[ $(cat "$run/UPLOAD.LOG") == "$want" ]] || fail "'$args': the pair is not in UPLOAD.LOG"
  else
    cmp -s "$basic/UPLOAD.LOG" "$run/UPLOAD.LOG" || fail "'$args': UPLOAD.LOG changed"
  fi
done

for args in "-V" "--verison" "--help-me" "x -H"; do
  step "tavik $args (usage error)"
  run="$work/run-usage"
  rm -rf "$run"
  cp -R "$basic" "$run"
  before=$(snapshot "$run" | od -c)
  # shellcheck disable=SC2086 # the arguments are split on purpose
  out=$(cd "$run" && "$tavik" $args </dev/null 2>"$work/err") && status=0 || status=$?
  [[ $status -eq 2 ]] || fail "'$args': exit status $status, not 2"
  [[ -z $out ]] || fail "'$args': printed '$out' on stdout"
  grep -q '^Usage: tavik' "$work/err" || fail "'$args': no usage on stderr"
  [[ $(snapshot "$run" | od -c) == "$before" ]] || fail "'$args': changed the directory"
done

# The report addresses that the manual page lists are the ones the program
# prints: each case below looks its step up in the page's table.
addressOf() {
  sed -n "s/^ *\(1F4A:[0-9A-F]\{4\}\) *$1\$/\1/p" "$work/manual.txt"
}
checkReport() {
  local label=$1 message=$2 stepText=$3 role=$4 address out status
  address=$(addressOf "$stepText")
  [[ -n $address ]] || { fail "$label: the manual page lists no address for '$stepText'"; return; }
  (cd "$run" && "$tavik" </dev/null >"$work/out" 2>"$work/err") && status=0 || status=$?
  [[ $status -eq 1 ]] || fail "$label: exit status $status, not 1"
  local want
  out=$(od -An -c "$work/out")
  want=$(printf '\r\n%s in module TAVIK    at address %s\r\n' "$message" "$address" | od -An -c)
  [[ $out == "$want" ]] || fail "$label: report is$out, not$want"
  # After the report, one line on stderr names the file.
  [[ $(wc -l <"$work/err") -eq 1 ]] && grep -q "^tavik: $role \"" "$work/err" ||
    fail "$label: stderr is '$(cat "$work/err")', not one line naming $role"
  [[ ! -e "$run/ACK.TXT" ]] || fail "$label: created or kept the target"
}
run="$work/run-report"
step "report for a missing Tavik.cfg"
rm -rf "$run"; mkdir "$run"
checkReport "missing Tavik.cfg" "File not found" "opening Tavik.cfg" "Tavik.cfg"
step "report for a missing log"
printf 'UPLOAD.LOG\r\nACK.TXT\r\n' >"$run/Tavik.cfg"
checkReport "missing log" "File not found" "opening the log" "the log"
step "report for a log with three items"
printf 'JO,DOE\r\nANN\r\n' >"$run/UPLOAD.LOG"
checkReport "three items" "Input past end of file" "reading a last name" "the log"

# The sample hook, as installed, with the installed program.
hook="$prefix/share/tavik/post-upload-hook.sh"
step "post-upload-hook.sh on a copy of examples/basic"
run="$work/run-hook"
rm -rf "$run"
cp -R "$basic" "$run"
TAVIK=$tavik "$hook" "$run" >"$work/out" 2>"$work/err" && status=0 || status=$?
[[ $status -eq 0 ]] || fail "hook: exit status $status: $(cat "$work/err")"
cmp -s "$expected" "$run/ACK.TXT" || fail "hook: ACK.TXT is not the example plus the JO DOE line"
step "post-upload-hook.sh with the log missing"
rm "$run/UPLOAD.LOG"
cp "$run/ACK.TXT" "$work/ack-before"
TAVIK=$tavik "$hook" "$run" >"$work/out" 2>"$work/err" && status=0 || status=$?
[[ $status -eq 1 ]] || fail "hook: exit status $status with the log missing, not 1"
grep -q "File not found in module TAVIK    at address 1F4A:" "$work/err" ||
  fail "hook: the report is not on its standard error: $(cat "$work/err")"
cmp -s "$work/ack-before" "$run/ACK.TXT" || fail "hook: ACK.TXT changed although the log is missing"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package and install checks passed"
