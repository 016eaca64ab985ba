# Where `cmake --install` puts sortivo natively, and its Debian package
# (CPack's DEB generator: `bash scripts/deb.sh`).
include(GNUInstallDirs)
set(SORTIVO_DOC_DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/sortivo)
install(TARGETS sortivo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SORTIVO_DOCS_DIR}/sortivo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${SORTIVO_DOCS_DIR}/sortivo.bash DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME sortivo)
install(FILES ${SORTIVO_DOCS_DIR}/_sortivo DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions)
install(FILES ${SORTIVO_DOCS_DIR}/sortivo.fish DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
# The user unit of `sortivo watch`, where the source has it, its ExecStart
# pointed at the program where this install puts it (--prefix is known only
# when installing).
foreach(unit ${PROJECT_SOURCE_DIR}/packaging/sortivo-watch.service ${PROJECT_SOURCE_DIR}/cli/sortivo-watch.service)
  if(EXISTS ${unit})
    install(CODE "set(SORTIVO_UNIT_SOURCE \"${unit}\")
                  set(SORTIVO_UNIT_OUT \"${PROJECT_BINARY_DIR}/package/sortivo-watch.service\")
                  set(SORTIVO_UNIT_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sortivo\")")
    install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/watch-unit.cmake)
    install(FILES ${PROJECT_BINARY_DIR}/package/sortivo-watch.service DESTINATION lib/systemd/user)
    break()
  endif()
endforeach()

# README, the licence where the source has one, and the copyright file a
# Debian package needs.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${SORTIVO_DOC_DESTINATION})
# The pages README points to for the command line, watch and installing, where
# its links find them.
install(FILES ${PROJECT_SOURCE_DIR}/docs/cli.md ${PROJECT_SOURCE_DIR}/docs/watch.md ${PROJECT_SOURCE_DIR}/docs/install.md
        DESTINATION ${SORTIVO_DOC_DESTINATION}/docs)
set(SORTIVO_COPYRIGHT_TEXT "sortivo ${PROJECT_VERSION}\n\nCopyright (C) Wrennic\n\n")
foreach(licence LICENSE LICENSE.md LICENSE.txt COPYING)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${licence})
    install(FILES ${PROJECT_SOURCE_DIR}/${licence} DESTINATION ${SORTIVO_DOC_DESTINATION})
    file(READ ${PROJECT_SOURCE_DIR}/${licence} text)
    string(APPEND SORTIVO_COPYRIGHT_TEXT "${text}")
    set(SORTIVO_LICENCE ${licence})
    break()
  endif()
endforeach()
if(NOT SORTIVO_LICENCE)
  string(APPEND SORTIVO_COPYRIGHT_TEXT "The source holds no licence file: no licence terms are stated.\n")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/package/copyright "${SORTIVO_COPYRIGHT_TEXT}")
install(FILES ${PROJECT_BINARY_DIR}/package/copyright DESTINATION ${SORTIVO_DOC_DESTINATION})

set(SORTIVO_DEB_MAINTAINER "Wrennic <sortivo@wrennic.invalid>" CACHE STRING "The Debian package's maintainer")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sortivo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Wrennic)
set(CPACK_PACKAGE_CONTACT ${SORTIVO_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # sortivo_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SORTIVO_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends: from the binary, by dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "sorts received files into folders by rules
sortivo moves each file of a folder whose path contains a rule's text into
the rule's folder, by the rules file of the messenger plug-in FileSortivo.
It previews a run, undoes the last one, and edits the rules.")
# Debian keeps man pages and changelogs compressed; `cmake --install` leaves them plain.
string(TIMESTAMP SORTIVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/package/changelog
     "sortivo (${PROJECT_VERSION}) unstable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n"
     " -- ${SORTIVO_DEB_MAINTAINER}  ${SORTIVO_CHANGELOG_DATE}\n")
set(SORTIVO_PACKAGE_DOC_DESTINATION ${SORTIVO_DOC_DESTINATION})
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb-prebuild.cmake.in ${PROJECT_BINARY_DIR}/package/deb-prebuild.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/package/deb-prebuild.cmake)
include(CPack)
