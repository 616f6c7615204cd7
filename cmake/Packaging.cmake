# Install rules and the Debian package.
#
# The programs install themselves to bin (kestrel_program). Here: the manual pages, the
# examples, the contrib files, a check that every installed program is byte for byte the
# stamped one, and CPack's DEB generator.

set(KESTREL_PROGRAMS kestrel retrace timetest clockshift cp290sim kestreld)

# Each program carries a CRC-32 trailer over its own image, written right after linking
# and checked at start. Rewriting the file after that (strip, RPATH changes) would make it
# refuse to run, so the installed file must be the built file, unchanged.
set(CMAKE_SKIP_INSTALL_RPATH ON)
set(CPACK_STRIP_FILES OFF)
# A Release build (the package's) is stripped by the linker instead, before the trailer is
# written.
foreach(program IN LISTS KESTREL_PROGRAMS)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES
      BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH ""
      SKIP_BUILD_RPATH ON)
    target_link_options(${program} PRIVATE $<$<CONFIG:Release>:-s -Wl,-z,relro,-z,now>)
  else()
    message(WARNING "Packaging: no program target ${program}")
  endif()
endforeach()

# Manual pages, compressed as Debian policy asks (-n: no name or time stamp in the gzip
# header, so that the same page always gives the same file).
set(KESTREL_DOC_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
find_program(KESTREL_GZIP gzip)
file(GLOB kestrel_man_pages CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/docs/*.1 ${CMAKE_SOURCE_DIR}/docs/*.5 ${CMAKE_SOURCE_DIR}/docs/*.8)
set(kestrel_man_outputs "")
foreach(page IN LISTS kestrel_man_pages)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
  if(KESTREL_GZIP)
    set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${KESTREL_GZIP} -9 -n -c ${page} > ${compressed}
      DEPENDS ${page}
      COMMENT "Compressing ${name}"
      VERBATIM)
    list(APPEND kestrel_man_outputs ${compressed})
    install(FILES ${compressed} DESTINATION share/man/man${section}
      PERMISSIONS ${KESTREL_DOC_PERMISSIONS})
  else()
    install(FILES ${page} DESTINATION share/man/man${section}
      PERMISSIONS ${KESTREL_DOC_PERMISSIONS})
  endif()
endforeach()
if(kestrel_man_outputs)
  add_custom_target(kestrel_man_pages ALL DEPENDS ${kestrel_man_outputs})
endif()

# Examples and contrib are taken as they stand at install time, whatever files they hold.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION share/doc/kestrel/examples
  FILE_PERMISSIONS ${KESTREL_DOC_PERMISSIONS}
  FILES_MATCHING PATTERN "*.pgm")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/contrib/ DESTINATION share/doc/kestrel/contrib
  FILE_PERMISSIONS ${KESTREL_DOC_PERMISSIONS})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
  DESTINATION share/doc/kestrel PERMISSIONS ${KESTREL_DOC_PERMISSIONS})
# The changelog of this native package, compressed like the pages.
if(KESTREL_GZIP)
  set(kestrel_changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${kestrel_changelog}
    COMMAND ${KESTREL_GZIP} -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${kestrel_changelog}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(kestrel_changelog ALL DEPENDS ${kestrel_changelog})
  install(FILES ${kestrel_changelog} DESTINATION share/doc/kestrel
    PERMISSIONS ${KESTREL_DOC_PERMISSIONS})
endif()
# The systemd service and timer, installed but not enabled: "systemctl enable --now
# kestrel-reload.timer" turns the nightly reload on (contrib/README.md).
install(FILES ${CMAKE_SOURCE_DIR}/contrib/kestrel-reload.service
  ${CMAKE_SOURCE_DIR}/contrib/kestrel-reload.timer ${CMAKE_SOURCE_DIR}/contrib/kestreld.service
  DESTINATION lib/systemd/system PERMISSIONS ${KESTREL_DOC_PERMISSIONS})
# Completion of kestrel's options in bash, loaded on demand by bash-completion.
install(FILES ${CMAKE_SOURCE_DIR}/contrib/kestrel.bash-completion
  DESTINATION share/bash-completion/completions RENAME kestrel
  PERMISSIONS ${KESTREL_DOC_PERMISSIONS})

# After everything else is installed (this file is included last), compare each installed
# program with the stamped build output; "cmake --install --strip" or anything else that
# rewrites them fails here rather than shipping programs that report "Internal Failure".
foreach(program IN LISTS KESTREL_PROGRAMS)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(CODE "
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -E compare_files
      \"$<TARGET_FILE:${program}>\" \"\${installed}\" RESULT_VARIABLE differs)
    if(differs)
      message(FATAL_ERROR \"\${installed} is not the stamped build of ${program}: \"
        \"it was changed after linking (stripped?) and would fail its own check\")
    endif()")
endforeach()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrel developers")
set(CPACK_PACKAGE_CONTACT "Kestrel developers <kestrel@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "home control with an X10 CP290 interface")
# Lines of at most 72 characters; no double quotes, which CPack's formatting mangles.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Kestrel drives an X10 CP290 computer interface on a serial port. A\n"
  "schedule is written in a small English-like language, with lines such\n"
  "as ON @ 7:30 PM WEEKDAYS or DIM 40% AT SUNSET - 0:15 IF VACATION DAILY.\n"
  "kestrel compiles it against today's date, the sun times and the words\n"
  "on its command line, and loads the events into the CP290, which then\n"
  "runs them on the power line by itself.\n"
  "\n"
  "Also included: retrace, which reads the events back out of a CP290\n"
  "into a schedule; timetest, which tests the date and time for shell\n"
  "scripts; clockshift, which moves the clock for daylight-saving time;\n"
  "kestreld, a hub that keeps the port open, relays for the others and\n"
  "logs what the house does; and cp290sim, a simulated CP290 on a\n"
  "pseudo-terminal for trying the suite without the hardware.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrel developers <kestrel@example.org>")
# postinst creates the system user kestrel (group dialout, /var/lib/kestrel) that the
# systemd service runs as; postrm removes it on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)

set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(KESTREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
# passwd: useradd and userdel in the maintainer scripts; tzdata: the zone database that says
# when daylight saving is in force; the libraries are found by dpkg-shlibdeps and added.
if(KESTREL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, tzdata")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "passwd, tzdata, libc6, libgcc-s1, libstdc++6, libtinfo6, zlib1g, libsystemd0, libmosquitto1")
endif()
include(CPack)
