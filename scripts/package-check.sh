#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the Debian package on a fresh Debian 12: builds the .deb (or takes one), bootstraps a
# minimal bookworm root, publishes the package in a local apt repository (apt-ftparchive) and
# installs it from there with apt, creates the demo database with the installed tawqi-admin,
# edits the settings as a bank would (an edited configuration file, a file of conf.d with a
# locked key), publishes the next version and lets unattended-upgrade install it: the new version
# must be in, the edits kept, and nothing asked. The locked key then beats the clerk's own
# setting in the installed program, which starts as an ordinary user under Xvfb with its main
# window and login dialog. Prints PASS or FAIL; leaves a screenshot beside the root.
# Run by hand, as root (debootstrap and chroot need it).
#
#   scripts/package-check.sh [--deb FILE] [--build DIR] [--root DIR] [--cache DIR]
#
#   --deb FILE   the package to check (default: build one in --build)
#   --build DIR  build folder for the package (default: build-package)
#   --root DIR   the fresh root, emptied on every run (default: /tmp/tawqi-deb-root)
#   --cache DIR  the bootstrapped root as a tarball and apt's downloads, kept between runs so a
#                second run is fast (default: /var/cache/tawqi-package-check)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

deb=""
build=build-package
root=/tmp/tawqi-deb-root
cache=/var/cache/tawqi-package-check
mirror=http://deb.debian.org/debian
while [[ $# -gt 0 ]]; do
  case "$1" in
    --deb) deb=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --root) root=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

if [[ $(id -u) -ne 0 ]]; then
  echo "run as root: debootstrap and chroot need it" >&2
  exit 2
fi
# What building the package and bootstrapping need on this machine.
./scripts/setup.sh --package
mkdir -p "$(dirname "$root")" "$cache"
root=$(realpath -m "$root")
cache=$(realpath "$cache")
case "$root" in
  / | /bin | /boot | /dev | /etc | /home | /lib* | /opt | /proc | /root | /run | /sbin | /srv | \
    /sys | /tmp | /usr | /usr/* | /var)
    echo "refusing to use $root as the fresh root" >&2
    exit 2 ;;
esac

started=$SECONDS
step_started=$SECONDS
step() {
  echo "== $* (at $((SECONDS - started)) s)"
  step_started=$SECONDS
}
step_done() { echo "   took $((SECONDS - step_started)) s"; }

result=FAIL
mounted=()
# Everything mounted under the root is unmounted before the root is ever removed: a bind mount
# left behind would let the removal reach into the host.
unmount_all() {
  local i p
  # Processes of ours still running in the root (the inner script cleans up after itself; this
  # is for an interrupted run).
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/root" 2>/dev/null)" == "$root" ]] && kill "${p#/proc/}" 2>/dev/null
    true
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}
still_mounted() { grep -q " ${root}/" /proc/mounts; }
finish() {
  unmount_all
  echo "== $result (after $((SECONDS - started)) s)"
}
trap finish EXIT
mount_in_root() {
  local target=$root$1; shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

# The package.
if [[ -z "$deb" ]]; then
  step "building the package in $build"
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/opt/tawqi -DTAWQI_TESTS=OFF -DTAWQI_BENCH=OFF >/dev/null
  cmake --build "$build" -j 4
  (cd "$build" && rm -f tawqi_*.deb && cpack -G DEB >/dev/null)
  deb=$(ls "$build"/tawqi_*_amd64.deb)
  step_done
fi
deb=$(realpath "$deb")
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Depends

# A fresh root: bootstrapped once, then unpacked from the tarball on every run.
if still_mounted; then
  echo "something is still mounted under $root; unmount it first" >&2
  exit 1
fi
tarball=$cache/bookworm-minbase.tar.zst
rm -rf "$root"
mkdir -p "$root"
if [[ -f "$tarball" ]]; then
  step "unpacking the cached Debian 12 root"
  tar --numeric-owner -xpf "$tarball" -C "$root" --zstd
else
  step "bootstrapping Debian 12 (minbase) into $root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
    tail -20 "$cache/debootstrap.log"
    exit 1
  }
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
  tar --numeric-owner -cpf "$tarball.part" -C "$root" --zstd . && mv "$tarball.part" "$tarball"
fi
step_done
cp /etc/resolv.conf "$root/etc/resolv.conf"

mount_in_root /proc -t proc proc
mount_in_root /dev/pts -t devpts -o newinstance,ptmxmode=0666 devpts
mount_in_root /dev/shm -t tmpfs -o mode=1777 tmpfs
mkdir -p "$cache/archives/partial"
mount_in_root /var/cache/apt/archives --bind "$cache/archives"

check=$root/tmp/tawqi-check
mkdir -p "$check"
chmod 755 "$check"
cp "$deb" "$check/tawqi.deb"
chmod 644 "$check/tawqi.deb"
# The next version: the same package under a higher version, as a bank's repository would
# publish an update.
version=$(dpkg-deb -f "$deb" Version)
next_version="${version}+1"
rm -rf "$check/next"
dpkg-deb -R "$deb" "$check/next"
sed -i "s/^Version: .*/Version: $next_version/" "$check/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$check/next" "$check/tawqi-next.deb" >/dev/null
rm -rf "$check/next"
chmod 644 "$check/tawqi-next.deb"
echo "$version" >"$check/version"
echo "$next_version" >"$check/next-version"
cp "$source_dir/tests/install/windows.sh" "$check/windows.sh"

# What runs inside the root.
cat >"$check/inside.sh" <<'EOF'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
cd /tmp/tawqi-check
source ./windows.sh
xvfb_pid="" program_pid=""
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
}
trap cleanup EXIT
phase() { echo "== $* (at $SECONDS s inside)"; }

chown _apt:root /var/cache/apt/archives/partial
# Nothing may ever wait for an answer: a question would read this and fail.
exec </dev/null
phase "apt-get update"
apt-get update -qq
phase "apt-get install apt-utils unattended-upgrades"
apt-get install -y -qq --no-install-recommends apt-utils unattended-upgrades >apt-tools.log 2>&1 ||
  { tail -30 apt-tools.log; exit 1; }

# The bank's own repository, as apt-ftparchive makes one.
publish() {
  rm -f /srv/repo/*.deb
  cp "$1" /srv/repo/
  (cd /srv/repo && apt-ftparchive packages . >Packages &&
    apt-ftparchive -o APT::FTPArchive::Release::Origin=TawqiBank \
      -o APT::FTPArchive::Release::Label=TawqiBank release . >Release)
  apt-get update -qq
}
mkdir -p /srv/repo
echo "deb [trusted=yes] file:/srv/repo ./" >/etc/apt/sources.list.d/tawqi-bank.list
publish ./tawqi.deb
phase "apt-get install tawqi (version $(cat version), from the bank's repository)"
apt-get install -y -qq tawqi >apt-tawqi.log 2>&1 || { tail -30 apt-tawqi.log; exit 1; }
grep -E "^(Setting up|Unpacking) tawqi" apt-tawqi.log || true
echo "packages in the root: $(dpkg-query -W | wc -l)"
id tawqi || { echo "the package made no user tawqi for the nightly feed"; exit 1; }
[[ "$(id -gn tawqi)" == tawqi ]] || { echo "the user tawqi is not of the group tawqi"; exit 1; }

phase "the installed files"
for f in /opt/tawqi/bin/tawqi /opt/tawqi/bin/tawqi-admin /usr/bin/tawqi /usr/bin/tawqi-admin \
  /opt/tawqi/bin/components.ini /opt/tawqi/bin/install.ini /opt/tawqi/bin/Setting.ini \
  /etc/tawqi/install.ini /etc/tawqi/Setting.ini /etc/tawqi/tawqi.conf \
  /usr/share/applications/org.tawqi.Tawqi.desktop; do
  [[ -e "$f" ]] || { echo "missing $f"; exit 1; }
done
[[ "$(readlink /opt/tawqi/bin/install.ini)" == /etc/tawqi/install.ini ]] ||
  { echo "the program folder's install.ini is not the one in /etc/tawqi"; exit 1; }
grep -qx "Exec=/opt/tawqi/bin/tawqi %F" /usr/share/applications/org.tawqi.Tawqi.desktop ||
  { echo "the desktop entry does not name /opt/tawqi/bin/tawqi"; exit 1; }
ls /usr/share/icons/hicolor/*/apps/tawqi.png
# Everything the programs, the components and Qt's X plugin link to is on this system now.
xcb=$(ls /usr/lib/*/qt6/plugins/platforms/libqxcb.so)
for elf in /opt/tawqi/bin/tawqi /opt/tawqi/bin/tawqi-admin /opt/tawqi/lib/*.so \
  /opt/tawqi/lib/tawqi/*.so "$xcb"; do
  if ldd "$elf" | grep "not found"; then echo "unresolved libraries in $elf"; exit 1; fi
done
echo "all libraries resolve"

phase "the demo database, as the user clerk"
id clerk >/dev/null 2>&1 || useradd -m clerk
# An array, not a function: started in the background, the program's own process id is then
# the one that owns its windows.
as_clerk=(setpriv --reuid clerk --regid clerk --init-groups
  env -i HOME=/home/clerk USER=clerk LANG=C.UTF-8 PATH=/usr/bin:/bin)
"${as_clerk[@]}" tawqi-admin --database BANKDB_2026 init
head -c 18 /dev/urandom | base64 | "${as_clerk[@]}" tawqi-admin --database BANKDB_2026 demo

phase "the bank's edits: an edited configuration file and a file of conf.d"
sed -i 's/^QueryTimeout.*//; s/^\[Install\]$/[Install]\nQueryTimeout = 45/' /etc/tawqi/install.ini
grep -qx "QueryTimeout = 45" /etc/tawqi/install.ini || { echo "the edit did not take"; exit 1; }
cat >/etc/tawqi/conf.d/50-bank.conf <<'CONF'
; The bank's own settings: the database every desk opens, whatever a clerk's key says.
[Locked]
DBName = BANKDB_2026
CONF
sums_before=$(md5sum /etc/tawqi/install.ini /etc/tawqi/conf.d/50-bank.conf)
# The clerk's own key names another database: the lock must beat it.
mkdir -p /home/clerk/.config/Tawqi/registry
printf '[Software\\ORV\\Quelt]\n_Server="(local)"\n_DBase="ELSEWHERE_2026"\n' \
  >/home/clerk/.config/Tawqi/registry/HKEY_CURRENT_USER.ini
sed -i 's/^Useini=.*/Useini=0/' /etc/tawqi/Setting.ini
chown -R clerk:clerk /home/clerk/.config

phase "the next version ($(cat next-version)), by unattended-upgrade"
cat >/etc/apt/apt.conf.d/51tawqi-bank <<'CONF'
Unattended-Upgrade::Origins-Pattern { "origin=TawqiBank"; };
Unattended-Upgrade::Allow-APT-Mark-Fallback "true";
CONF
publish ./tawqi-next.deb
if ! unattended-upgrade -v --debug >unattended.log 2>&1; then
  tail -40 unattended.log
  echo "unattended-upgrade failed"
  exit 1
fi
installed=$(dpkg-query -W -f '${Version}' tawqi)
if [[ "$installed" != "$(cat next-version)" ]]; then
  grep -iE "tawqi|conffile|prompt|kept back|held" unattended.log | tail -20
  echo "unattended-upgrade left version $installed"
  exit 1
fi
# unattended-upgrade names the packages it holds back for a question; dpkg its questions.
if grep -iE "conffile prompts: \\[[^]]|found conffile prompt|Configuration file '" \
    unattended.log /var/log/unattended-upgrades/*.log 2>/dev/null; then
  echo "the upgrade raised a question"
  exit 1
fi
[[ "$(md5sum /etc/tawqi/install.ini /etc/tawqi/conf.d/50-bank.conf)" == "$sums_before" ]] ||
  { echo "the bank's edits were not kept"; exit 1; }
if ls /etc/tawqi/*.dpkg-* /etc/tawqi/conf.d/*.dpkg-* 2>/dev/null; then
  echo "the upgrade left its own copies beside the bank's"
  exit 1
fi
echo "upgraded to $installed unattended; the bank's edits kept, no question asked"

phase "the locked database beats the clerk's own key"
"${as_clerk[@]}" tawqi --diagnose >diagnose.log 2>&1 || { cat diagnose.log; exit 1; }
cat diagnose.log
grep -E "^  DBName +BANKDB_2026 +/etc/tawqi/conf.d/50-bank.conf \[Locked\]$" diagnose.log >/dev/null ||
  { echo "the clerk's own database counted over the locked one"; exit 1; }
grep -q "opens: SQLite database .*/BANKDB_2026.db" diagnose.log ||
  { echo "the program would not open the locked database"; exit 1; }

phase "apt-get install xvfb x11-utils"
apt-get install -y -qq --no-install-recommends xvfb x11-utils >apt-x.log 2>&1 ||
  { tail -30 apt-x.log; exit 1; }

phase "tawqi under Xvfb"
mkdir -p fb
# X servers also listen on abstract sockets, which the root shares with the host: a display no
# server of the host uses.
for n in $(seq 170 199); do
  grep -q "@/tmp/.X11-unix/X${n}\$" /proc/net/unix || break
done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset -fbdir /tmp/tawqi-check/fb >xvfb.log 2>&1 &
xvfb_pid=$!
export DISPLAY=":$n"
for _ in $(seq 1 50); do
  xwininfo -root >/dev/null 2>&1 && break
  sleep 0.1
done
# Started through the link on the PATH, as the desktop's menu would find it.
mkdir -p -m 700 /tmp/runtime-clerk && chown clerk /tmp/runtime-clerk
"${as_clerk[@]}" DISPLAY=":$n" XDG_RUNTIME_DIR=/tmp/runtime-clerk tawqi >tawqi.log 2>&1 &
program_pid=$!
if ! tawqi_wait_for_login "$program_pid" 60; then
  echo "--- program output"; cat tawqi.log
  exit 1
fi
# Let the dialog paint before the screen is copied.
sleep 1
cp fb/Xvfb_screen0 screen.xwd
kill "$program_pid"; wait "$program_pid" 2>/dev/null || true; program_pid=""
echo "--- program output"; cat tawqi.log
echo "inside: ok"
EOF

step "installing and starting the package inside the root"
chroot "$root" /bin/bash /tmp/tawqi-check/inside.sh
step_done

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/org.tawqi.Tawqi.desktop"
  echo "desktop entry: valid"
fi
shot=$(dirname "$root")/tawqi-package-check.png
if command -v convert >/dev/null && convert "xwd:$check/screen.xwd" "$shot" 2>/dev/null; then
  echo "screenshot: $shot"
else
  cp "$check/screen.xwd" "${shot%.png}.xwd"
  echo "screenshot: ${shot%.png}.xwd"
fi
result=PASS
