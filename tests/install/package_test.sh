#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Packs this build as the Debian package and checks what apt would install: the files under
# /opt/tawqi and nothing else of the build, the desktop entry and icon where the desktop looks,
# the links on the PATH, the administrator's settings kept as configuration files, and the
# packages it depends on. (scripts/package-check.sh installs and starts it on a fresh Debian 12.)
# Usage: package_test.sh CPACK BUILD_DIR [hardened|unhardened]
# (a sanitizer build is not hardened: its package is checked for everything else)
set -euo pipefail

cpack_command=$1
build=$2
hardening=${3:-hardened}
work=$(mktemp -d "${TMPDIR:-/tmp}/tawqi-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! "$cpack_command" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" \
    >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack failed"
  exit 1
fi
debs=("$work"/out/tawqi_*_amd64.deb)
[[ -f "${debs[0]}" ]] || { echo "FAIL: no package in $work/out"; ls "$work/out"; exit 1; }
deb=${debs[0]}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The files, and the links with their targets.
listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 ($7 == "->" ? " -> " $8 : "") }' | sort)
expected=$(sort <<'LIST'
./etc/tawqi/Setting.ini
./etc/tawqi/install.ini
./etc/tawqi/tawqi.conf
./opt/tawqi/bin/components.ini
./opt/tawqi/bin/tawqi
./opt/tawqi/bin/tawqi-admin
./opt/tawqi/lib/libtawqi_com.so
./opt/tawqi/lib/libtawqi_comdlg.so
./opt/tawqi/lib/libtawqi_forms.so
./opt/tawqi/lib/libtawqi_imageutils.so
./opt/tawqi/lib/libtawqi_picture.so
./opt/tawqi/lib/libtawqi_twain.so
./opt/tawqi/lib/libtawqi_vb.so
./opt/tawqi/lib/libtawqi_win32.so
./opt/tawqi/lib/tawqi/libtawqi_api.so
./opt/tawqi/lib/tawqi/libtawqi_bank.so
./opt/tawqi/share/tawqi/tawqi.png
./usr/bin/tawqi -> /opt/tawqi/bin/tawqi
./usr/bin/tawqi-admin -> /opt/tawqi/bin/tawqi-admin
./usr/share/applications/org.tawqi.Tawqi.desktop
./usr/share/doc/tawqi/changelog.gz
./usr/lib/systemd/catalog/tawqi.catalog
./usr/share/doc/tawqi/copyright
./usr/share/doc/tawqi/examples/tawqi-import.service
./usr/share/doc/tawqi/examples/tawqi-import.timer
./usr/share/icons/hicolor/128x128/apps/tawqi.png
./usr/share/icons/hicolor/16x16/apps/tawqi.png
./usr/share/icons/hicolor/256x256/apps/tawqi.png
./usr/share/icons/hicolor/32x32/apps/tawqi.png
./usr/share/icons/hicolor/48x48/apps/tawqi.png
./usr/share/icons/hicolor/64x64/apps/tawqi.png
./usr/share/icons/hicolor/scalable/apps/tawqi.svg
./usr/share/man/man1/tawqi-admin.1.gz
./usr/share/man/man1/tawqi.1.gz
./usr/share/metainfo/org.tawqi.Tawqi.metainfo.xml
LIST
)
if [[ "$listing" != "$expected" ]]; then
  fail "the package's files differ from the installation:"
  diff <(echo "$expected") <(echo "$listing") || true
fi

dpkg-deb -x "$deb" "$work/root"
grep -qx "Exec=/opt/tawqi/bin/tawqi %F" "$work/root/usr/share/applications/org.tawqi.Tawqi.desktop" ||
  fail "the desktop entry does not start /opt/tawqi/bin/tawqi"

dpkg-deb -e "$deb" "$work/control"
conffiles=$(sort "$work/control/conffiles")
[[ "$conffiles" == $'/etc/tawqi/Setting.ini\n/etc/tawqi/install.ini\n/etc/tawqi/tawqi.conf' ]] ||
  fail "configuration files: $conffiles"
[[ -d "$work/root/etc/tawqi/conf.d" ]] || fail "no /etc/tawqi/conf.d for the bank's own files"

[[ -x "$work/control/postinst" ]] && grep -q "/var/lib/tawqi" "$work/control/postinst" ||
  fail "no postinst making the shared data folder"
# An installed desk's edited settings move from beside the program to /etc, and back if the
# upgrade fails.
for script in preinst postinst postrm; do
  [[ -x "$work/control/$script" ]] &&
    grep -q "mv_conffile /opt/tawqi/bin/install.ini /etc/tawqi/install.ini" "$work/control/$script" ||
    fail "$script does not move install.ini to /etc/tawqi"
done
# No question is ever asked: no debconf, no prompt of the scripts' own.
if grep -lE "debconf|read " "$work/control/"*inst "$work/control/"*rm 2>/dev/null; then
  fail "a maintainer script may ask a question"
fi

# What the binaries link to, and what is only loaded at run time: the X platform plugin, the
# picture readers, the Arabic glyphs and PostgreSQL's client library, which no binary links (a
# desk on the embedded engine never loads it).
depends=$(dpkg-deb -f "$deb" Depends)
while IFS= read -r -d '' file; do
  if readelf -d "$file" 2>/dev/null | grep -q 'NEEDED.*\[libpq\.so'; then
    fail "${file#"$work/root"} links PostgreSQL's client library"
  fi
done < <(find "$work/root/opt" -type f -print0)
for p in qt6-qpa-plugins qt6-image-formats-plugins fonts-noto-core qt6-translations-l10n adduser libqt6widgets6 libsane1 \
    libturbojpeg0 libsqlite3-0 libpq5 libsodium23; do
  grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done

# What a software centre and Debian's own checks say of it.
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.tawqi.Tawqi.metainfo.xml" \
  >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "appstreamcli validate"; }
# Only the tags an /opt package must keep (README).
allowed='dir-or-file-in-opt|maintainer-script-should-not-use-dpkg-maintscript-helper'
allowed+='|bogus-mail-host|bogus-mail-host-in-debian-changelog'
lintian --pedantic --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
if grep -E '^[EW]:' "$work/lintian.log" | grep -vE ": ($allowed)( |$)" >"$work/lintian.bad"; then
  cat "$work/lintian.bad"
  fail "lintian tags beyond those the README explains"
fi
# The distribution's hardening, at every level lintian reports. Its note that a library calls
# no checked string function stands where the only such call copies a length known only at run
# time (the checked form would be the same call): the programs themselves must be clean.
if [[ "$hardening" == hardened ]] && grep -E ': hardening-' "$work/lintian.log" |
    grep -vE ': hardening-no-fortify-functions \[opt/tawqi/lib/'; then
  fail "lintian finds hardening missing"
fi

# The desktop entry is the AppStream description's, and opens the pictures the program reads.
metainfo=$work/root/usr/share/metainfo/org.tawqi.Tawqi.metainfo.xml
grep -q "<id>org.tawqi.Tawqi</id>" "$metainfo" &&
  grep -q '<launchable type="desktop-id">org.tawqi.Tawqi.desktop</launchable>' "$metainfo" ||
  fail "the AppStream id and the desktop entry's differ"
for tag in '<url type="homepage">' '<developer_name>' '<screenshot type="default">'; do
  grep -qF "$tag" "$metainfo" || fail "the AppStream description has no $tag"
done
grep -qE '^MimeType=.*image/jpeg;.*image/png;' "$work/root/usr/share/applications/org.tawqi.Tawqi.desktop" ||
  fail "the desktop entry opens no pictures"

if ((failures > 0)); then exit 1; fi
echo "package: $(basename "$deb"), $(wc -l <<<"$listing") files, depends on: $depends"
