# SPDX-License-Identifier: Apache-2.0
# The desktop entry, the icon the desktop shows, and the Debian package.
#
# `cmake --install build --prefix P` puts everything under P: the program folder P/bin, the
# components in P/lib/tawqi, and the desktop entry and icon in P/share/applications and
# P/share/icons, where a desktop looks when P/share is one of its data folders. The package
# installs into /opt/tawqi and moves the desktop entry and the icon to /usr/share, with
# /usr/bin links to both programs.

# The program finds its components through bin/components.ini, which names ../lib/tawqi.
if(NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  message(WARNING "CMAKE_INSTALL_LIBDIR is '${CMAKE_INSTALL_LIBDIR}', but the program looks for "
    "its components in lib/tawqi beside its folder: install into a prefix of its own "
    "(-DCMAKE_INSTALL_PREFIX=/opt/tawqi)")
endif()

# The entry names the program where it is installed, so it is written when installing: the
# prefix given to `cmake --install --prefix` is only known then. Written straight into its
# place (no copy in the build folder that two installs at once would share).
set(TAWQI_DESKTOP_TEMPLATE ${PROJECT_SOURCE_DIR}/data/org.tawqi.Tawqi.desktop.in)
install(CODE "
  set(TAWQI_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tawqi\")
  set(_tawqi_desktop
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/org.tawqi.Tawqi.desktop\")
  file(READ \"${TAWQI_DESKTOP_TEMPLATE}\" _tawqi_entry)
  string(CONFIGURE \"\${_tawqi_entry}\" _tawqi_entry @ONLY)
  message(STATUS \"Installing: \${_tawqi_desktop}\")
  file(WRITE \"\${_tawqi_desktop}\" \"\${_tawqi_entry}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_tawqi_desktop}\")
")
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/tawqi.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/tawqi.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The software centre's description, the manual pages, the licence and the changes.
# Where a software centre sends the reader, and whose program it is; the screenshots are the
# documentation's, published under the homepage.
set(TAWQI_HOMEPAGE "https://tawqi.example.org" CACHE STRING "The project's homepage, for the software centre")
set(TAWQI_DEVELOPER "The Tawqi developers" CACHE STRING "Who makes the program, for the software centre")
configure_file(${PROJECT_SOURCE_DIR}/data/org.tawqi.Tawqi.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/share/metainfo/org.tawqi.Tawqi.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/metainfo/org.tawqi.Tawqi.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/data/man/tawqi.1 ${PROJECT_SOURCE_DIR}/data/man/tawqi-admin.1
  DESTINATION ${CMAKE_INSTALL_DATADIR}/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/data/doc/copyright ${PROJECT_SOURCE_DIR}/data/doc/changelog
  ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tawqi)

# The Debian package.
set(TAWQI_PACKAGE_PREFIX /opt/tawqi CACHE PATH "Where the Debian package installs Tawqi")
set(TAWQI_PACKAGE_MAINTAINER "Tawqi maintainers <tawqi@localhost>" CACHE STRING
  "The Debian package's maintainer, as Name <address>")

set(CPACK_PACKAGE_NAME tawqi)
set(CPACK_PACKAGE_VENDOR "Tawqi")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAWQI_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "signature specimens for a bank's back office")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tawqi scans the signature specimens of a bank's account holders and their\n"
  "agents, stores them in the bank's database (embedded SQLite or PostgreSQL)\n"
  "and shows them to the counter staff who look an account up. It comes with\n"
  "tawqi-admin, which creates the databases and manages the operators.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${TAWQI_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_PACKAGE_NAME tawqi)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAWQI_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binaries link to (the scanner library among them) come from
# dpkg-shlibdeps; what is only loaded at run time is named here: the X platform plugin, the TIFF
# and other picture readers, the Arabic glyphs, Qt's own texts in Arabic, and PostgreSQL's client
# library (opened at the first connection to a server; 14 brings the pipeline the door uses).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ".${TAWQI_PACKAGE_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-image-formats-plugins, fonts-noto-core, \
qt6-translations-l10n, libpq5 (>= 14), adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sane-utils")

# What the administrator edits beside the program is kept over an upgrade (written by the stage
# script below, for the prefix cpack packs into).
set(TAWQI_CONFFILES ${CMAKE_BINARY_DIR}/package/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TAWQI_CONFFILES} ${PROJECT_SOURCE_DIR}/data/package/preinst
  ${PROJECT_SOURCE_DIR}/data/package/postinst ${PROJECT_SOURCE_DIR}/data/package/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Run by cpack on the staged files before it packs them: the desktop entry and the icon go
# where the system's desktop looks, the programs get links on the PATH, and the settings beside
# the program are listed as the package's configuration files.
set(TAWQI_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package/Stage.cmake)
file(CONFIGURE OUTPUT ${TAWQI_PACKAGE_STAGE} @ONLY CONTENT [[
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
set(share "${root}${prefix}/@CMAKE_INSTALL_DATADIR@")
file(MAKE_DIRECTORY "${root}/usr/share" "${root}/usr/bin")
foreach(folder applications icons metainfo man doc)
  if(NOT IS_DIRECTORY "${share}/${folder}")
    message(FATAL_ERROR "nothing staged in ${share}/${folder}")
  endif()
  file(RENAME "${share}/${folder}" "${root}/usr/share/${folder}")
endforeach()
# Debian's places and forms: compressed manual pages and changes, the copyright file beside
# them; the licence's text is the system's own copy.
file(REMOVE "${root}/usr/share/doc/tawqi/LICENSE")
foreach(file man/man1/tawqi.1 man/man1/tawqi-admin.1 doc/tawqi/changelog)
  execute_process(COMMAND gzip -9n "${root}/usr/share/${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${file}")
  endif()
endforeach()
file(CHMOD_RECURSE "${root}/usr/share" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
  WORLD_READ DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(program tawqi tawqi-admin)
  file(CREATE_LINK "${prefix}/@CMAKE_INSTALL_BINDIR@/${program}" "${root}/usr/bin/${program}"
    SYMBOLIC)
endforeach()
# The machine's settings live in /etc/tawqi, where the system keeps configuration: the two
# files of the program folder (which the package links to them) and tawqi.conf, with conf.d for
# the bank's own files, which no upgrade touches.
file(MAKE_DIRECTORY "${root}/etc/tawqi/conf.d")
foreach(file install.ini Setting.ini)
  file(RENAME "${root}${prefix}/@CMAKE_INSTALL_BINDIR@/${file}" "${root}/etc/tawqi/${file}")
endforeach()
file(COPY "@PROJECT_SOURCE_DIR@/config/tawqi.conf" DESTINATION "${root}/etc/tawqi")
# The events' catalog for the journal, and the nightly feed's units as examples.
file(COPY "@PROJECT_SOURCE_DIR@/data/tawqi.catalog" DESTINATION "${root}/usr/lib/systemd/catalog")
file(COPY "@PROJECT_SOURCE_DIR@/data/systemd/tawqi-import.service"
  "@PROJECT_SOURCE_DIR@/data/systemd/tawqi-import.timer"
  DESTINATION "${root}/usr/share/doc/tawqi/examples")
file(CHMOD_RECURSE "${root}/etc" "${root}/usr/lib" "${root}/usr/share/doc" FILE_PERMISSIONS
  OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE
  OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(WRITE "@TAWQI_CONFFILES@"
  "/etc/tawqi/install.ini\n"
  "/etc/tawqi/Setting.ini\n"
  "/etc/tawqi/tawqi.conf\n")
]])
set(CPACK_PRE_BUILD_SCRIPTS ${TAWQI_PACKAGE_STAGE})

include(CPack)
