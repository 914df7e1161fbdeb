# packaging.cmake: what `cmake --install` and `cpack` produce, included by
# the top CMakeLists.txt; nothing there depends on it.
#   bin/tavik                          the program
#   share/man/man1/tavik.1(.gz)        the manual page, version filled in
#   share/doc/tavik/examples/          examples/ as tracked (CR LF, 0x1A kept)
#   share/doc/tavik/copyright          the licence, in Debian's format
#   share/doc/tavik/changelog.gz       the changes, in Debian's format
#   share/tavik/                       the upload hooks of contrib/ (not under
#                                      share/doc, which a system may strip)
#   share/lintian/overrides/tavik      why the binary is linked statically
#   lib/systemd/system/                the hooks' services, ExecStart under
#                                      the prefix (/lib/systemd/system for
#                                      the prefix /usr, as Debian has it)
#   etc/default/tavik                  the hooks' settings, all commented
#                                      out (/etc/default/tavik for /usr; a
#                                      conffile of the package)
configure_file(${PROJECT_SOURCE_DIR}/doc/tavik.1.in ${PROJECT_BINARY_DIR}/doc/tavik.1 @ONLY)
set(TAVIK_MANUAL_PAGE ${PROJECT_BINARY_DIR}/doc/tavik.1)
find_program(TAVIK_GZIP gzip)
if(UNIX AND TAVIK_GZIP)
  # Debian keeps manual pages compressed; -n leaves out the name and time, so
  # the same page gives the same bytes.
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/doc/tavik.1.gz
    COMMAND ${TAVIK_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/doc/tavik.1
    DEPENDS ${PROJECT_BINARY_DIR}/doc/tavik.1
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(tavik_manual_page ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/tavik.1.gz)
  set(TAVIK_MANUAL_PAGE ${PROJECT_BINARY_DIR}/doc/tavik.1.gz)
endif()
get_filename_component(TAVIK_MANUAL_PAGE_NAME ${TAVIK_MANUAL_PAGE} NAME)

# Who maintains the package and where the project lives.  The defaults say
# who builds it: DEBFULLNAME and DEBEMAIL as Debian's tools read them, else
# git's user.name and user.email; the homepage is the https address of the
# git remote "origin", or none.
if(NOT DEFINED CACHE{TAVIK_MAINTAINER})
  set(_tavik_name "$ENV{DEBFULLNAME}")
  set(_tavik_mail "$ENV{DEBEMAIL}")
  find_program(TAVIK_GIT git)
  if(TAVIK_GIT AND (_tavik_name STREQUAL "" OR _tavik_mail STREQUAL ""))
    execute_process(COMMAND ${TAVIK_GIT} config user.name WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _tavik_git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${TAVIK_GIT} config user.email WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _tavik_git_mail OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_tavik_name STREQUAL "")
      set(_tavik_name "${_tavik_git_name}")
    endif()
    if(_tavik_mail STREQUAL "")
      set(_tavik_mail "${_tavik_git_mail}")
    endif()
  endif()
  if(_tavik_name STREQUAL "" OR _tavik_mail STREQUAL "")
    message(WARNING "No DEBFULLNAME/DEBEMAIL or git user: set TAVIK_MAINTAINER to \"Name <email>\"")
    set(_tavik_maintainer "")
  else()
    set(_tavik_maintainer "${_tavik_name} <${_tavik_mail}>")
  endif()
  set(TAVIK_MAINTAINER "${_tavik_maintainer}" CACHE STRING "The package's maintainer: Name <email>")
endif()
if(NOT DEFINED CACHE{TAVIK_HOMEPAGE})
  set(_tavik_homepage "")
  if(TAVIK_GIT)
    execute_process(COMMAND ${TAVIK_GIT} config remote.origin.url
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _tavik_remote OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_tavik_remote MATCHES "^https://")
      string(REGEX REPLACE "\\.git$" "" _tavik_homepage "${_tavik_remote}")
    endif()
  endif()
  set(TAVIK_HOMEPAGE "${_tavik_homepage}" CACHE STRING "The project's homepage (none when empty)")
endif()

set(TAVIK_COPYRIGHT_SOURCE "")
if(NOT TAVIK_HOMEPAGE STREQUAL "")
  set(TAVIK_COPYRIGHT_SOURCE "Source: ${TAVIK_HOMEPAGE}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(TAVIK_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog)
if(UNIX AND TAVIK_GZIP)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${TAVIK_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/packaging/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(tavik_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  set(TAVIK_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
endif()

install(TARGETS tavik RUNTIME DESTINATION bin)
install(FILES ${TAVIK_MANUAL_PAGE} DESTINATION share/man/man1)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/doc/tavik/examples)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${TAVIK_CHANGELOG}
        DESTINATION share/doc/tavik)
set(_tavik_contrib ${PROJECT_SOURCE_DIR}/contrib)
install(PROGRAMS ${_tavik_contrib}/pure-ftpd-upload-hook ${_tavik_contrib}/sftp-upload-hook
                 ${_tavik_contrib}/sftp-inotify-hook ${_tavik_contrib}/vsftpd-xferlog-hook
                 ${_tavik_contrib}/post-upload-hook.sh
        DESTINATION share/tavik)
install(FILES ${_tavik_contrib}/hook-common.sh DESTINATION share/tavik)

# The services: the hardening they share goes in at configure time, the
# hooks' directory at install time, when the prefix is known (cpack installs
# with the prefix /usr under a staging DESTDIR).  Nothing else is set in
# them: the settings come from /etc/default/tavik.
file(READ ${PROJECT_SOURCE_DIR}/packaging/unit-hardening.in TAVIK_UNIT_HARDENING)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/unit-hardening.in)
set(TAVIK_HOOK_DIR "@TAVIK_HOOK_DIR@")
set(TAVIK_UNITS tavik-sftp@.service tavik-vsftpd.service)
foreach(unit ${TAVIK_UNITS})
  configure_file(${_tavik_contrib}/${unit}.in ${PROJECT_BINARY_DIR}/packaging/${unit}.in @ONLY)
endforeach()
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(_tavik_units /lib/systemd/system)
    set(_tavik_etc /etc)
  else()
    set(_tavik_units \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    set(_tavik_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  set(TAVIK_HOOK_DIR \"\${CMAKE_INSTALL_PREFIX}/share/tavik\")
  foreach(_tavik_unit ${TAVIK_UNITS})
    configure_file(\"${PROJECT_BINARY_DIR}/packaging/\${_tavik_unit}.in\"
                   \"${PROJECT_BINARY_DIR}/packaging/units/\${_tavik_unit}\" @ONLY)
    file(INSTALL DESTINATION \"\${_tavik_units}\" TYPE FILE
         FILES \"${PROJECT_BINARY_DIR}/packaging/units/\${_tavik_unit}\")
  endforeach()
  file(INSTALL DESTINATION \"\${_tavik_etc}/default\" TYPE FILE
       RENAME tavik FILES \"${PROJECT_SOURCE_DIR}/packaging/default.tavik\")
")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/default/tavik\n")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME tavik)

set(CPACK_PACKAGE_NAME tavik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The tavik developers")
set(CPACK_PACKAGE_CONTACT "${TAVIK_MAINTAINER}")
if(NOT TAVIK_HOMEPAGE STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TAVIK_HOMEPAGE}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "append an acknowledgement line for the last upload")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tavik is run once after each upload.  It reads the names of an upload\n"
  "log and a target file from Tavik.cfg in the current directory, takes the\n"
  "uploader's first and last name from the last pair of items in the log,\n"
  "and appends one fixed-layout acknowledgement line to the target file.\n"
  "Errors are reported on standard output and give exit status 1.\n"
  "tavik --record adds the uploader to the log under a lock first, and\n"
  "tavik --check tells what a run would do.  Hooks for pure-ftpd, vsftpd\n"
  "and SFTP uploads are in /usr/share/tavik, with systemd services for the\n"
  "SFTP and vsftpd hooks; their settings are in /etc/default/tavik.")
set(CPACK_STRIP_FILES ON)
# Files outside the prefix (/lib/systemd/system, /etc/default) go into the
# package at their own place.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The servers the hooks serve, and inotifywait for the SFTP watcher.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pure-ftpd | vsftpd | openssh-server, inotify-tools")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
if(NOT WIN32)
  find_program(TAVIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
endif()
if(TAVIK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)

if(TAVIK_BUILD_TESTS AND UNIX AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME package.deb_and_install
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/check_package.sh
                   ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${PROJECT_VERSION}
                   ${TAVIK_MANUAL_PAGE_NAME})
  set_tests_properties(package.deb_and_install PROPERTIES LABELS package TIMEOUT 300)
endif()
