#!/usr/bin/env bash
# The Debian package as an administrator installs it, on this machine (as
# root, or through sudo): `apt-get install` of the .deb, so that its declared
# dependencies are what gets the programs running; the installed
# icreverse-cli's --version, manual page, list, preview, run and restore
# against the stand-in; the installed window up to its login window on Xvfb,
# with the icon; the post-install registration of FreeTDS as "SQL Server";
# then removal and purge, which leave the registration.
#   test_deb.sh DEB STANDIN_BIN
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
deb=$(realpath "$1")
standin_bin=$2
source "$root/scripts/xdrive.sh"
source "$root/tests/e2e/checks.sh"
export DEBIAN_FRONTEND=noninteractive
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo --preserve-env=ODBCSYSINI,DEBIAN_FRONTEND,TMPDIR "$@"; fi
}
password='deb;Pw}'
# another apt run on the machine (a developer's setup) is waited for
apt_get() { as_root apt-get -o DPkg::Lock::Timeout=300 "$@"; }
version=$(dpkg-deb -f "$deb" Version)

# ---- what the package declares and holds --------------------------------
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libqt6gui6 libqt6core6 libodbc2 libsqlite3-0 libssl3 qt6-qpa-plugins unixodbc odbcinst tdsodbc ca-certificates; do
  check "$(grep -c -E "(^|, )$p( |,|$)" <<<"$depends")" "1" "Depends names $p"
done
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files"
for f in /usr/bin/icreverse /usr/bin/icreverse-cli /usr/share/man/man1/icreverse-cli.1.gz \
  /usr/share/applications/icreverse.desktop /usr/share/icons/hicolor/48x48/apps/icreverse.png \
  /usr/share/icons/hicolor/scalable/apps/icreverse.svg /usr/share/doc/icreverse/copyright; do
  check "$(grep -c -x -F "$f" "$work/files")" "1" "the package holds $f"
done

# ---- hardening: both programs built as Debian builds its release packages -
# devscripts' hardening-check on the packaged files: PIE, stack protector,
# RELRO, BIND_NOW, stack clash protection. Two of its checks cannot see what
# the build does here, and are made otherwise:
#  - fortified libc calls: every libc call of these C++ programs goes through
#    the C++ library's builtins, whose sizes the compiler never knows, so no
#    call is turned into its checked form; scripts/package checks that every
#    compilation had -D_FORTIFY_SOURCE=2;
#  - control-flow protection: Debian 12's C start files are not built for it,
#    so the linker never marks a program as protected; the code is
#    instrumented, which shows as an ENDBR64 at the start of every function
#    that can be called indirectly (a handful without -fcf-protection).
dpkg-deb -x "$deb" "$work/root"
for program in icreverse icreverse-cli; do
  hardening-check --nofortify --nocfprotection "$work/root/usr/bin/$program" >"$work/hardening-$program.txt" 2>&1
  check "$?" "0" "hardening-check passes /usr/bin/$program"
  grep -v -E ': yes|Fortify|Control flow' "$work/hardening-$program.txt" | sed 's/^/  /'
  endbr=$(objdump -d --no-show-raw-insn "$work/root/usr/bin/$program" | grep -c endbr64)
  check "$([ "$endbr" -ge 100 ] && echo instrumented)" "instrumented" \
    "/usr/bin/$program is built with -fcf-protection ($endbr ENDBR64 instructions)"
done

# ---- install, with the registration made in a folder of the test's own ---
# ODBCSYSINI points the driver manager (and so the post-install step) at an
# empty odbcinst.ini: the step registers there, and the machine's own
# registration, which other programs use, is not touched.
system_ini=$(odbcinst -j | sed -n 's/^DRIVERS\.*: *//p')
system_before=$(sha256sum "$system_ini")
mkdir "$work/odbc"
# a package left by an earlier run would make apt-get install a no-op
if dpkg -s icreverse >/dev/null 2>&1; then apt_get purge -y -q icreverse >/dev/null 2>&1 </dev/null; fi
ODBCSYSINI=$work/odbc apt_get install -y -q "$deb" >"$work/install.out" 2>&1 </dev/null ||
  cat "$work/install.out"
check "$(dpkg-query -W -f='${Status} ${Version}' icreverse 2>/dev/null)" "install ok installed $version" \
  "apt-get install of the .deb"
check "$(grep -x -c '\[SQL Server\]' "$work/odbc/odbcinst.ini" 2>/dev/null)" "1" \
  "the post-install step registered \"SQL Server\" where none was"
driver=$(sed -n 's/^Driver=//p' "$work/odbc/odbcinst.ini" 2>/dev/null)
check "$(dpkg -S "$driver" 2>/dev/null | cut -d: -f1)" "tdsodbc" "the registered driver is FreeTDS's ($driver)"
# an existing registration is left as it is, even one that differs
sed -i 's/^Description=.*/Description=kept as the administrator wrote it/' "$work/odbc/odbcinst.ini"
kept=$(sha256sum <"$work/odbc/odbcinst.ini")
ODBCSYSINI=$work/odbc as_root /var/lib/dpkg/info/icreverse.postinst configure >/dev/null 2>&1
check "$?:$(sha256sum <"$work/odbc/odbcinst.ini")" "0:$kept" "the post-install step leaves an existing \"SQL Server\" alone"

# An odbcinst.ini that cannot be written (immutable, so even for root; a
# directory in its place where the file system has no such flag): installing
# still succeeds and says in one line which file could not be written and
# why, with a warning; the step leaves no temporary file behind; once the
# file can be written, dpkg-reconfigure registers the driver.
mkdir "$work/odbc-ro" "$work/tmp"
: >"$work/odbc-ro/odbcinst.ini"
if ! as_root chattr +i "$work/odbc-ro/odbcinst.ini" 2>/dev/null; then
  rm "$work/odbc-ro/odbcinst.ini"
  mkdir "$work/odbc-ro/odbcinst.ini"
fi
ODBCSYSINI=$work/odbc-ro TMPDIR=$work/tmp apt_get install --reinstall -y -q "$deb" \
  >"$work/reinstall.out" 2>&1 </dev/null
check "$?:$(dpkg-query -W -f='${Status}' icreverse 2>/dev/null)" "0:install ok installed" \
  "apt-get install succeeds when odbcinst.ini cannot be written"
check "$(grep -c -F "icreverse: could not register FreeTDS as \"SQL Server\" in $work/odbc-ro/odbcinst.ini: odbcinst: SQLInstallDriverEx failed with Invalid install path." "$work/reinstall.out")" "1" \
  "the post-install step names the file and odbcinst's reason in one line"
check "$(grep -c -F 'WARNING: no ODBC driver is named "SQL Server"' "$work/reinstall.out")" "1" \
  "the post-install step warns that nothing can connect yet"
grep -F 'icreverse:' "$work/reinstall.out" | sed 's/^/  /'
check "$(ls -A "$work/tmp")" "" "the post-install step leaves no temporary file"
check "$(grep -c -E 'returned error exit status|half-configured' "$work/reinstall.out")" "0" \
  "dpkg reports no failed post-install step"
as_root chattr -i "$work/odbc-ro/odbcinst.ini" 2>/dev/null
[ -d "$work/odbc-ro/odbcinst.ini" ] && rmdir "$work/odbc-ro/odbcinst.ini"
ODBCSYSINI=$work/odbc-ro TMPDIR=$work/tmp as_root dpkg-reconfigure icreverse >"$work/reconfigure.out" 2>&1 </dev/null
check "$?:$(grep -x -c '\[SQL Server\]' "$work/odbc-ro/odbcinst.ini" 2>/dev/null)" "0:1" \
  "once odbcinst.ini can be written, dpkg-reconfigure icreverse registers \"SQL Server\""
check "$(ls -A "$work/tmp")" "" "the post-install step leaves no temporary file after registering"
check "$(sha256sum "$system_ini")" "$system_before" "the machine's $system_ini is unchanged"

# ---- the installed console program ---------------------------------------
cli=/usr/bin/icreverse-cli
check "$(command -v icreverse-cli)" "$cli" "icreverse-cli is on the PATH"
check "$(ldd "$cli" /usr/bin/icreverse | grep -c 'not found')" "0" "every library of both programs is there"
check "$(icreverse-cli --version)" "icreverse-cli $version" "icreverse-cli --version"
check "$(man -w icreverse-cli 2>/dev/null)" "/usr/share/man/man1/icreverse-cli.1.gz" "man finds icreverse-cli(1)"
MANWIDTH=100 man -P cat icreverse-cli >"$work/man.txt" 2>"$work/man.err"
for words in ICREVERSE_SA_PASSWORD 'restore --backup' 'restore --journal latest' '--version' 'EXIT STATUS'; do
  check "$(grep -c -m1 -F -- "$words" "$work/man.txt")" "1" "the manual page names $words"
done
check "$(grep -v -c '^$' "$work/man.err")" "0" "the manual page renders without warnings"

# The stand-in presents a certificate from a test authority that the
# installed programs trust here through SSL_CERT_FILE.
export ICREVERSE_TEST_CERTS="$work/certs"
bash "$root/tests/support/make_test_certs.sh" "$ICREVERSE_TEST_CERTS"
export SSL_CERT_FILE="$ICREVERSE_TEST_CERTS/ca.pem"
run_standin "$root/tests/fixtures/demo.sql"
server=127.0.0.1,$port
cli() { ICREVERSE_SA_PASSWORD="$password" timeout 120 "$cli" "$@" </dev/null 2>>"$work/cli.err"; }

cli list -S "$server" >"$work/list.out"
check "$?:$(grep -c -E '^AIS20190101[[:space:]]' "$work/list.out")" "0:1" "list shows the account set AIS20190101"
before=$(demo_books "$server")
check "${before%% *}" "2024/5" "the account set stands at 2024/5"
cli preview -S "$server" -d AIS20190101 -n 2 >"$work/preview.out"
check "$?:$(demo_books "$server")" "0:$before" "preview exits 0 and changes nothing"
cli run -S "$server" -d AIS20190101 -n 2 --yes --backup "$work/run.sqlite" >"$work/run.out"
check "$?" "0" "run exits 0"
after=$(demo_books "$server")
check "${after%% *}" "2024/3" "run reversed two periods: 2024/3"
cli restore --backup "$work/run.sqlite" --yes >"$work/restore.out"
check "$?:$(demo_books "$server")" "0:$before" "restore puts the books back"

# ---- the installed window ------------------------------------------------
desktop=/usr/share/applications/icreverse.desktop
# the entry's own group, then its action
entry() { sed -n "/^\[$1\]/,/^\[/{s/^$2=//p}" "$desktop"; }
check "$(entry 'Desktop Entry' Exec):$(entry 'Desktop Entry' Icon)" "icreverse:icreverse" \
  "the desktop entry starts icreverse with the icon icreverse"
check "$(entry 'Desktop Entry' Actions):$(entry 'Desktop Action journals' Exec)" "journals;:icreverse --journals" \
  "the desktop entry's action opens the journal window"
start_xvfb || exit 1
icreverse >"$work/app.out" 2>&1 &
app=$!
if login=$(wait_window '登陆服务器'); then
  check "shown" "shown" "the installed window shows the login window"
  # Qt hands the window's icon to X in every size it has
  xprop -len 4000000 -id "$login" _NET_WM_ICON >"$work/icon.txt" 2>&1
  check "$(grep -o -E 'Icon \((16 x 16|32 x 32|256 x 256)\)' "$work/icon.txt" | sort -u | wc -l)" "3" \
    "the login window carries the icon (16, 32 and 256 pixels)"
else
  check "not shown" "shown" "the installed window shows the login window"
  cat "$work/app.out"
  xvfb_state
fi
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
app=

# ---- removal -------------------------------------------------------------
apt_get remove -y -q icreverse >"$work/remove.out" 2>&1 </dev/null
check "$?" "0" "apt-get remove"
left=0
while read -r f; do [ -e "$f" ] && left=$((left + 1)); done <"$work/files"
check "$left" "0" "no file of the package is left after removal"
check "$(odbcinst -q -d | grep -c -i -x '\[SQL Server\]')" "1" "\"SQL Server\" is still registered after removal"
check "$(sha256sum "$system_ini")" "$system_before" "removal leaves $system_ini as it was"
# with no configuration files, removal leaves nothing for purge; when dpkg
# still knows the package, purge must clear it
if [ -n "$(dpkg-query -W -f='${Status}' icreverse 2>/dev/null)" ]; then
  apt_get purge -y -q icreverse >"$work/purge.out" 2>&1 </dev/null
  check "$?" "0" "apt-get purge"
fi
dpkg -s icreverse >/dev/null 2>&1
check "$?" "1" "after purging, dpkg knows nothing of icreverse"
if grep -q -F -- "$password" "$work"/*.out "$work/cli.err"; then
  check "printed" "not printed" "the password appears in no output"
fi
finish
