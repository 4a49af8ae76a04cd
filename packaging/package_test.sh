#!/bin/sh
# Builds the Debian package from the build tree, checks its file list and
# control fields, unpacks it into a scratch root with dpkg -x, lays out a
# rehearsal station with the packaged talvek-station-setup and runs the
# packaged TALVEK there against the simulated BMC, expecting a PASS; then
# the station check (--check) on it, a production station (closed TALVEK.ini,
# --client) and the setup command's refusals.
#
# Usage: package_test.sh BUILD_DIR SOURCE_DIR CPACK VERSION [SLEEP_SHIM]
# Exit status: 0 passed, 1 failed, 77 skipped (a packaging tool is missing).

set -u

build=$1
src=$2
cpack=$3
version=$4
shim=${5:-}

# shellcheck source=SCRIPTDIR/check_lib.sh
. "$(dirname "$0")/check_lib.sh"
not_found() { ! grep -qF -- "$1" "$2"; }

for tool in "$cpack" dpkg-deb dpkg dpkg-shlibdeps file; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (Debian packages dpkg-dev and file)"
        exit 77
    fi
done

scratch package-test

# 1. Build the package, into a directory of its own.
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
arch=$(dpkg --print-architecture)
deb=$tmp/out/talvek_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
    ls -l "$tmp/out"
    echo "FAIL: no package $deb"
    exit 1
fi
echo "built $(basename "$deb") ($(wc -c <"$deb") bytes)"

# 2. File list, modes and owners.
dpkg-deb -c "$deb" >"$tmp/contents" || { echo "FAIL: dpkg-deb -c"; exit 1; }
awk '{ print $6 }' "$tmp/contents" | sort >"$tmp/files"
sort >"$tmp/expected" <<'EOF'
./usr/
./usr/bin/
./usr/bin/TALVEK
./usr/bin/talvek-registry
./usr/bin/talvek-station-setup
./usr/lib/
./usr/lib/talvek/
./usr/lib/talvek/kovripmi
./usr/lib/talvek/kovripmi-sim
./usr/lib/systemd/
./usr/lib/systemd/system/
./usr/lib/systemd/system/talvek-registry-serve.service
./usr/lib/systemd/system/talvek-relay.service
./usr/share/
./usr/share/doc/
./usr/share/doc/talvek/
./usr/share/doc/talvek/README.station.md
./usr/share/doc/talvek/copyright
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/TALVEK.1.gz
./usr/share/man/man1/talvek-station-setup.1.gz
./usr/share/man/man1/talvek-registry.1.gz
./usr/share/talvek/
./usr/share/talvek/TALVEK.ini
./usr/share/talvek/kovripmi.conf.example
./usr/share/talvek/relay.env.example
EOF
if diff -u "$tmp/expected" "$tmp/files" >"$tmp/files.diff"; then
    ok
else
    cat "$tmp/files.diff"
    bad "the package's file list differs from the expected one (- expected, + packaged)"
fi
cat "$tmp/contents"
# Programs 0755, every other file 0644, everything owned by root.
awk '
    $2 != "root/root" { print "owner " $2 " of " $6; bad = 1 }
    $6 ~ /\/$/ { if ($1 != "drwxr-xr-x") { print "mode " $1 " of " $6; bad = 1 }; next }
    $6 ~ /\/(bin\/[^\/]+|kovripmi|kovripmi-sim)$/ {
        if ($1 != "-rwxr-xr-x") { print "mode " $1 " of " $6; bad = 1 }; next }
    $1 != "-rw-r--r--" { print "mode " $1 " of " $6; bad = 1 }
    END { exit bad }' "$tmp/contents"
check "file modes and owners" [ $? -eq 0 ]

# 3. Unpack into a scratch root; the packaged TALVEK runs (usage text).
root=$tmp/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
mkdir "$tmp/bare"
(cd "$tmp/bare" && "$root/usr/bin/TALVEK" >"$tmp/usage.out" 2>&1)
status=$?
check "the packaged TALVEK without arguments exits with 1 (got $status)" [ $status -eq 1 ]
check "the packaged TALVEK prints its version banner" \
    [ "$(head -n 1 "$tmp/usage.out")" = "TALVEK V$version" ]
check "the packaged TALVEK prints the usage text" grep -q '^Usage:   TALVEK ' "$tmp/usage.out"

# 4. Control fields: every shared library the packaged programs link
# directly is covered by Depends (worked out by dpkg-shlibdeps; what those
# libraries need in turn is their packages' own Depends); the IPMI clients
# are only recommended.
field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
recommends=$(field Recommends)
printf 'Depends: %s\nRecommends: %s\n' "$depends" "$recommends"
check "Package is talvek" [ "$(field Package)" = talvek ]
check "Version is $version" [ "$(field Version)" = "$version" ]
check "Architecture is $arch" [ "$(field Architecture)" = "$arch" ]
needed=
for prog in "$root/usr/bin/TALVEK" "$root/usr/bin/talvek-registry" "$root/usr/lib/talvek/kovripmi-sim"; do
    direct=" $(objdump -p "$prog" | awk '$1 == "NEEDED" { print $2 }' | tr '\n' ' ') "
    for lib in $(ldd "$prog" | awk -v direct="$direct" \
                     '$3 ~ /^\// && index(direct, " " $1 " ") { print $3 }'); do
        owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "$(readlink -f "$lib")" 2>/dev/null)
        owner=${owner%%:*}
        if [ -z "$owner" ]; then
            bad "no Debian package owns $lib, needed by $prog"
            continue
        fi
        case " $needed " in *" $owner "*) ;; *) needed="$needed $owner" ;; esac
    done
done
case " $needed " in
    *" libc6 "*) ok ;;
    *) bad "the packaged programs do not seem to need libc6 (found:$needed)" ;;
esac
for pkg in $needed; do
    case ", $depends," in
        *", $pkg "* | *", $pkg,"*) ok ;;
        *) bad "Depends lacks $pkg: $depends" ;;
    esac
done
case $depends in
    *ipmi*) bad "no IPMI client may be a hard dependency: $depends" ;;
    *) ok ;;
esac
check "Recommends both IPMI clients and libpq5" [ "$recommends" = "ipmitool, freeipmi-tools, libpq5" ]

# 5. Lay out a rehearsal station with the packaged setup command.
setup=$root/usr/bin/talvek-station-setup
station=$tmp/station
"$setup" --sim "$station" >"$tmp/setup.out" 2>&1
status=$?
cat "$tmp/setup.out"
check "setup --sim exits with 0 (got $status)" [ $status -eq 0 ]
check "station TALVEK links to the packaged tool" \
    [ "$(readlink "$station/TALVEK")" = "$(readlink -f "$root/usr/bin/TALVEK")" ]
check "station kovripmi links to the packaged simulated BMC" \
    [ "$(readlink "$station/kovripmi")" = "$(readlink -f "$root/usr/lib/talvek/kovripmi-sim")" ]
check "station TALVEK.ini is the packaged example" cmp -s "$station/TALVEK.ini" "$src/examples/TALVEK.ini"
check "station TALVEK.conf switches the registry on" grep -qx 'registry = sqlite' "$station/TALVEK.conf"
check "station TALVEK.conf names this host as the station" grep -qx "station = $(uname -n)" "$station/TALVEK.conf"

# 6. A full two-port PASS in the station.
preload_shim "$shim"
(cd "$station" && ./TALVEK 1=02AB3C5601A1 2=02AB3C5601A2 </dev/null >"$tmp/run.out" 2>&1)
status=$?
unset LD_PRELOAD
if [ $status -ne 0 ]; then
    cat "$tmp/run.out"
fi
check "TALVEK in the station exits with 0 (got $status)" [ $status -eq 0 ]
check "the run shows the PASS banner" grep -q "$(printf '\033\\[1;32m #######')" "$tmp/run.out"
printf 'P\neth0:02AB3C5601A1\neth1:02AB3C5601A2\n' >"$tmp/record"
check "TALVEK.txt holds the 38-byte pass record" cmp -s "$station/TALVEK.txt" "$tmp/record"
check "the simulated BMC received the two-port Fast Set MAC" \
    grep -qx 'raw 0x3a 0xa0 0x02 2 171 60 86 1 161 2 171 60 86 1 162' "$station/kovripmi.journal"
check "the run names the station's registry" grep -q '^Registry: sqlite ' "$tmp/run.out"
(cd "$station" && "$root/usr/bin/talvek-registry" who 02AB3C5601A1 >"$tmp/who.out" 2>&1)
status=$?
cat "$tmp/who.out"
check "the packaged talvek-registry finds the MAC verified (status $status)" \
    grep -q '^  state     verified' "$tmp/who.out"

# 6b. The station check on the rehearsal station: every item, then the
# rows a new board fails on. The user id and the driver's device are the
# test's to choose (TALVEK_CHECK_UID, TALVEK_CHECK_DEVICES); a stand-in
# ipmitool keeps the result independent of this machine.
mkdir "$tmp/bin"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/ipmitool"
chmod +x "$tmp/bin/ipmitool"
# station_check UID DEVICES STATUS LAST_LINE [FAIL_LINE...]
station_check() {
    uid=$1 devices=$2 want=$3 last=$4
    shift 4
    PATH=$tmp/bin:$PATH TALVEK_CHECK_UID=$uid TALVEK_CHECK_DEVICES=$devices \
        "$setup" --check "$station" >"$tmp/check.out" 2>&1
    status=$?
    cat "$tmp/check.out"
    check "--check exits with $want (got $status)" [ $status -eq "$want" ]
    check "--check ends with '$last'" [ "$(tail -n 1 "$tmp/check.out")" = "$last" ]
    for line in "$@"; do
        check "--check prints '$line'" grep -qxF -- "$line" "$tmp/check.out"
    done
}
# A rehearsal station passes as any user, without a driver: the simulated
# BMC needs neither. The line's items name the registry and the board's key.
guid=$(sed -n 's/^guid //p' "$station/kovripmi.scenario")
station_check 1000 "$tmp/none" 0 "All 10 checks passed." \
    "ok: root not needed (simulated BMC)" \
    "ok: not needed (simulated BMC)" \
    "ok: the BMC answers Fast Get MAC for eth1: 02 ab 3c 56 01 a2" \
    "ok: board identity: System GUID $guid (the key this board is recorded under)"
check "--check reads the registry's latest run" \
    grep -q '^ok: MAC registry sqlite TALVEK.db, station .*: schema version [0-9][0-9]*, last run 20' "$tmp/check.out"
# A station's own ./kovripmi (here a wrapper around the simulator) on a board
# checked as another user, without the driver.
mv "$station/kovripmi" "$tmp/kovripmi.link"
printf '#!/bin/sh\nexec %s "$@"\n' "$root/usr/lib/talvek/kovripmi-sim" >"$station/kovripmi"
chmod +x "$station/kovripmi"
station_check 1000 "$tmp/none" 1 "2 of 10 checks failed." \
    "FAIL: run the check and TALVEK as root (the IPMI device is root's): sudo talvek-station-setup --check $station" \
    "FAIL: load the IPMI driver: modprobe ipmi_si ipmi_devintf (no /dev/ipmi0 or /dev/ipmi/0)"
mv -f "$tmp/kovripmi.link" "$station/kovripmi"
cp "$station/kovripmi.scenario" "$tmp/scenario.before"
printf 'getmac1 all fail\nguid 00000000000000000000000000000000\n' >>"$station/kovripmi.scenario"
station_check 0 "$station/TALVEK.ini" 1 "1 of 10 checks failed." \
    "FAIL: the BMC firmware must answer Fast Get MAC for eth1 (./kovripmi raw 0x3a 0xa1 1): install firmware with the OEM MAC commands" \
    "ok: board identity: no identity (GUID, UUID and serials are placeholders): a MAC it gets is kept only for a board that already holds it"
cp "$tmp/scenario.before" "$station/kovripmi.scenario"
# A registry that cannot be reached fails its item with the reason and
# without the password; a broken TALVEK.conf fails both line items.
cp "$station/TALVEK.conf" "$tmp/conf.rehearsal"
echo 'registry = host=/nonexistent dbname=talvek password=SECRET-7' >"$station/TALVEK.conf"
station_check 0 "$station/TALVEK.ini" 1 "1 of 10 checks failed."
check "an unreachable registry's item says what to do" \
    grep -q '^FAIL: make the MAC registry reachable (the database, the path or the network): .*/nonexistent' "$tmp/check.out"
check "the check never shows the registry's password" not_found SECRET-7 "$tmp/check.out"
echo 'registry sqlite' >"$station/TALVEK.conf"
station_check 0 "$station/TALVEK.ini" 1 "2 of 10 checks failed." \
    'FAIL: fix TALVEK.conf: TALVEK.conf line 1: expected "key = value"' \
    "FAIL: fix TALVEK.conf first (the board's identity was not read)"
cp "$tmp/conf.rehearsal" "$station/TALVEK.conf"

# 6c. A production station starts closed: its TALVEK.ini admits nothing
# (TALVEK refuses the MAC, --check says what to add); --client writes the
# client choice into a new, owner-only kovripmi.conf and refuses to change
# an existing one.
prod=$tmp/prod
"$setup" --client freeipmi "$prod" >"$tmp/prod.out" 2>&1
status=$?
cat "$tmp/prod.out"
check "setup --client freeipmi exits with 0 (got $status)" [ $status -eq 0 ]
check "a production TALVEK.ini says how to add ranges" grep -q "^;   AVL_MASK=<12 hex digits>, AVL_VALUE=<12 hex digits>" "$prod/TALVEK.ini"
check "a production TALVEK.ini keeps the examples, commented" grep -qx ";AVL_MASK=FFFFFF000000, AVL_VALUE=02AB3C000000" "$prod/TALVEK.ini"
check "kovripmi.conf names the client" [ "$(grep -v '^#' "$prod/kovripmi.conf")" = client=freeipmi ]
check "kovripmi.conf is owner-only" [ "$(stat -c %a "$prod/kovripmi.conf")" = 600 ]
cp "$station/TALVEK.ini" "$tmp/ini.rehearsal"
cp "$prod/TALVEK.ini" "$station/TALVEK.ini"
(cd "$station" && ./TALVEK 1=02AB3C5601A1 </dev/null >"$tmp/closed.out" 2>&1)
status=$?
check "TALVEK refuses every MAC with a production TALVEK.ini (got $status)" [ $status -eq 1 ]
check "the refusal names the MAC" grep -q '^Error! Mac 02-AB-3C-56-01-A1 is invalid.' "$tmp/closed.out"
station_check 0 "$station/TALVEK.ini" 1 "1 of 10 checks failed." \
    "FAIL: add the line's MAC ranges to TALVEK.ini (AVL_MASK=<12 hex>, AVL_VALUE=<12 hex>); it admits no MAC"
cp "$tmp/ini.rehearsal" "$station/TALVEK.ini"
# An existing kovripmi.conf is read as kovripmi reads it: blanks around the
# value and a carriage return at the line end do not make another client.
printf '# written on another machine\r\n  client = freeipmi \r\n' >"$prod/kovripmi.conf"
"$setup" --keep-ini --client freeipmi "$prod" >"$tmp/client.out" 2>&1
status=$?
check "setup --client keeps a CR LF kovripmi.conf naming the same client (got $status)" [ $status -eq 0 ]
printf 'client=freeipmi\n' >"$prod/kovripmi.conf"
cp "$prod/kovripmi.conf" "$tmp/conf.before"
"$setup" --keep-ini --client ipmitool "$prod" >"$tmp/client.out" 2>&1
status=$?
check "setup --client over another client's kovripmi.conf exits with 1 (got $status)" [ $status -eq 1 ]
check "the refused --client left kovripmi.conf alone" cmp -s "$prod/kovripmi.conf" "$tmp/conf.before"

# 7. The setup command refuses to overwrite an existing TALVEK.ini and then
# changes nothing; --keep-ini keeps it and lays out the real transport.
echo "; this station's own entries" >>"$station/TALVEK.ini"
cp "$station/TALVEK.ini" "$tmp/ini.before"
"$setup" "$station" >"$tmp/again.out" 2>&1
status=$?
cat "$tmp/again.out"
check "setup over an existing TALVEK.ini exits with 1 (got $status)" [ $status -eq 1 ]
check "setup names the existing TALVEK.ini" grep -q 'TALVEK.ini already exists' "$tmp/again.out"
check "the refused setup left TALVEK.ini alone" cmp -s "$station/TALVEK.ini" "$tmp/ini.before"
check "the refused setup left kovripmi alone" \
    [ "$(readlink "$station/kovripmi")" = "$(readlink -f "$root/usr/lib/talvek/kovripmi-sim")" ]

"$setup" --keep-ini "$station" >"$tmp/keep.out" 2>&1
status=$?
check "setup --keep-ini exits with 0 (got $status)" [ $status -eq 0 ]
check "setup --keep-ini kept TALVEK.ini" cmp -s "$station/TALVEK.ini" "$tmp/ini.before"
check "station kovripmi now links to the packaged transport" \
    [ "$(readlink "$station/kovripmi")" = "$(readlink -f "$root/usr/lib/talvek/kovripmi")" ]
check "the transport's example config is laid out" \
    cmp -s "$station/kovripmi.conf.example" "$root/usr/share/talvek/kovripmi.conf.example"
check "no kovripmi.conf is made (in-band stays the default)" [ ! -e "$station/kovripmi.conf" ]

# The registry stays off on request, and a URL holding a password never
# reaches TALVEK.conf.
"$setup" --sim --no-registry "$tmp/plain" >/dev/null 2>&1
check "setup --no-registry leaves no TALVEK.conf" [ ! -e "$tmp/plain/TALVEK.conf" ]
rehearsal=$station
station=$tmp/plain
station_check 1000 "$tmp/none" 0 "All 10 checks passed." \
    "ok: MAC registry off (no TALVEK.conf): runs are not recorded" \
    "ok: board identity not needed (MAC registry off)"
station=$rehearsal
"$setup" --sim --station 'line 3 st07' "$tmp/named" >/dev/null 2>&1
check "setup --station names the station in TALVEK.conf" grep -qx 'station = line 3 st07' "$tmp/named/TALVEK.conf"
# refused REASON ARG...: a usage error (status 2) that creates nothing.
refused() {
    what=$1
    shift
    "$setup" "$@" "$tmp/refused" >"$tmp/refused.out" 2>&1
    status=$?
    check "setup refuses $what (status $status)" [ $status -eq 2 ]
    check "the refused setup ($what) created nothing" [ ! -e "$tmp/refused" ]
}
refused "a registry URL with a password" --sim --registry 'postgresql://line:secret@db1/talvek'
refused "a registry URL with a carriage return" --sim --registry "$(printf 'sqlite\r')"
refused "a station name of two lines" --sim --station "$(printf 'st07\nst08')"
refused "a station name without a registry" --sim --no-registry --station st07
refused "--check with --registry" --check --registry sqlite
refused "--check with --station" --check --station st07

# A station's own IPMI tool (a regular file) is never replaced.
mkdir "$tmp/own"
printf '#!/bin/sh\nexit 0\n' >"$tmp/own/kovripmi"
"$setup" "$tmp/own" >"$tmp/own.out" 2>&1
status=$?
check "setup beside a station's own kovripmi exits with 1 (got $status)" [ $status -eq 1 ]
check "the station's own kovripmi is kept" [ ! -L "$tmp/own/kovripmi" ]
check "nothing else was laid out there" [ ! -e "$tmp/own/TALVEK.ini" ]

# The copyright file is in Debian's machine-readable format: its header
# names the format, and every Files paragraph has a Copyright and a License.
copyright=$root/usr/share/doc/talvek/copyright
check "the copyright file names the machine-readable format" \
    [ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]
check "every Files paragraph of the copyright file has Copyright and License" \
    awk '/^Files:/ { n++; f = 1 } /^Copyright:/ && f { c++ } /^License:/ && f { l++ }
         END { exit !(n > 0 && c == n && l == n) }' "$copyright"

# 8. The packaged manual pages render without warnings.
if command -v man >/dev/null 2>&1 && command -v groff >/dev/null 2>&1; then
    for page in TALVEK talvek-station-setup talvek-registry; do
        MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" \
            >"$tmp/man.out" 2>"$tmp/man.err"
        status=$?
        cat "$tmp/man.err"
        check "man -l renders $page(1) (status $status)" [ $status -eq 0 ]
        check "man -l renders $page(1) without warnings" [ ! -s "$tmp/man.err" ]
        check "the rendered $page(1) has its NAME section" grep -q '^NAME' "$tmp/man.out"
    done
else
    echo "note: man or groff missing; the manual pages were not rendered"
fi

summary package_test
