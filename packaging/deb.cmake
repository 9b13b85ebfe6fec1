# The Debian package: `bash scripts/package` (cpack -G DEB) makes
# icreverse_<version>_amd64.deb with both programs, the desktop entry, the
# icon, the manual pages, the copyright file and a changelog, and the
# post-install step packaging/postinst.
include(GNUInstallDirs)
# installing (and so cpack) takes what is built and does not build the tests
# first: scripts/package builds the programs, icons and documents it needs
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(FILES packaging/icreverse.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size IN LISTS ICREVERSE_ICON_SIZES)
  install(FILES ${ICREVERSE_ICON_DIR}/icreverse-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME icreverse.png)
endforeach()
install(FILES packaging/icreverse.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The manual pages and the changelog, compressed as Debian keeps them (gzip
# -n: no name or time stamp inside, the same bytes from every build).
set(doc_dir ${PROJECT_BINARY_DIR}/doc)
set(compressed)
foreach(page icreverse icreverse-cli)
  configure_file(packaging/${page}.1 ${doc_dir}/${page}.1 @ONLY)
  list(APPEND compressed ${page}.1)
endforeach()

# changelog.gz in Debian's format, its entries taken from this version's
# section of CHANGELOG.md
# (a semicolon would split CMake's lists: kept aside until the end)
file(READ CHANGELOG.md text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS CHANGELOG.md)
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "\n" ";" changes "${text}")
set(in_section FALSE)
set(entries "")
foreach(line IN LISTS changes)
  if(line MATCHES "^## ")
    if(line STREQUAL "## ${PROJECT_VERSION}")
      set(in_section TRUE)
    else()
      set(in_section FALSE)
    endif()
  elseif(in_section AND line MATCHES "^- (.*)")
    # one entry, its words wrapped at 78 columns, continued under its text
    string(REPLACE " " ";" words "${CMAKE_MATCH_1}")
    set(entry "  *")
    set(width 3)
    foreach(word IN LISTS words)
      string(REPLACE "<semicolon>" ";" shown "${word}")
      string(LENGTH "${shown}" n)
      math(EXPR next "${width} + 1 + ${n}")
      if(width GREATER 3 AND next GREATER 78)
        string(APPEND entry "\n   ")
        math(EXPR next "4 + ${n}")
      endif()
      string(APPEND entry " ${word}")
      set(width ${next})
    endforeach()
    string(REPLACE "<semicolon>" ";" entry "${entry}")
    string(APPEND entries "${entry}\n")
  endif()
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md has no section \"## ${PROJECT_VERSION}\" with entries")
endif()
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ICREVERSE_MAINTAINER "icreverse developers <icreverse@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
file(WRITE ${doc_dir}/changelog
     "icreverse (${PROJECT_VERSION}) unstable; urgency=medium\n\n${entries}\n -- ${ICREVERSE_MAINTAINER}  ${changelog_date}\n")
list(APPEND compressed changelog)

set(gzipped)
foreach(file IN LISTS compressed)
  add_custom_command(OUTPUT ${doc_dir}/${file}.gz
    COMMAND gzip -9 -n -c ${file} > ${file}.gz
    WORKING_DIRECTORY ${doc_dir}
    DEPENDS ${doc_dir}/${file}
    VERBATIM)
  list(APPEND gzipped ${doc_dir}/${file}.gz)
endforeach()
add_custom_target(icreverse_docs ALL DEPENDS ${gzipped})
install(FILES ${doc_dir}/icreverse.1.gz ${doc_dir}/icreverse-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${doc_dir}/changelog.gz packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME icreverse)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGE_CONTACT "${ICREVERSE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reopen closed inventory periods of SQL Server account sets")
# the synopsis is the summary above; CPack indents these lines and marks the
# empty one as Debian wants (no double quotes: CPack's config does not keep them)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "icreverse reopens closed periods of the inventory module of an accounting
system whose account sets are Microsoft SQL Server databases. For each
period it deletes the module's balance rows of the current year from the
current period on and moves the module's current period back by one.

The package holds the window program icreverse and the console program
icreverse-cli (list, preview, run with a backup of the deleted rows,
restore), and registers FreeTDS as the ODBC driver named SQL Server when no
driver has that name.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# the libraries the programs link (Qt 6, unixODBC, SQLite, OpenSSL's libcrypto
# for the journal's digest and libssl for reading the server's certificate:
# libssl3) found by
# dpkg-shlibdeps; what they load or run by name added here: Qt's X11 platform
# plugin, the driver manager's odbcinst (the post-install step) and FreeTDS;
# Qt's own translations, whose Chinese one the window loads for the toolkit's
# buttons and menus (qt6-translations-l10n); and the system's trusted
# authorities, which a server's certificate is checked against
# (ca-certificates)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, unixodbc, odbcinst, tdsodbc, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-zenhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
