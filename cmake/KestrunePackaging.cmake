# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts beside the three programs, and the Debian
# package CPack builds from it (`cpack -G DEB` in a build folder).
include(GNUInstallDirs)

set(KESTRUNE_DATADIR ${CMAKE_INSTALL_DATADIR}/kestrune)
set(KESTRUNE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/kestrune)
set(KESTRUNE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(KESTRUNE_GENERATED_DIR ${PROJECT_BINARY_DIR}/packaging)
# Written into the pages, fixed so that a rebuild makes the same files.
set(KESTRUNE_MAN_DATE "December 2026")

find_program(GZIP_PROGRAM gzip REQUIRED)

# The command-line programs' option tables give their manual pages' option
# lists and their shell completions, written at build time by a small program
# that links both tables.
set(KESTRUNE_OPTION_PROGRAMS kestrune-cli kestrune-checkd)
add_executable(kestrune-option-docs ${PROJECT_SOURCE_DIR}/src/options/OptionDocsMain.cpp)
target_link_libraries(kestrune-option-docs PRIVATE kestrune_cli_lib kestrune_checkd_lib)

# Manual pages: roff text in packaging/man, the version filled in (and the
# option lists, where the page marks their place), then compressed the way
# Debian wants them (-n: no name or time stamp inside).
set(KESTRUNE_MAN_PAGES ${KESTRUNE_OPTION_PROGRAMS})
if(KESTRUNE_GUI)
  list(APPEND KESTRUNE_MAN_PAGES kestrune)
endif()
set(KESTRUNE_MAN_OUTPUTS)
foreach(page ${KESTRUNE_MAN_PAGES})
  set(roff ${KESTRUNE_GENERATED_DIR}/man/${page}.1)
  if(page IN_LIST KESTRUNE_OPTION_PROGRAMS)
    configure_file(${KESTRUNE_PACKAGING_DIR}/man/${page}.1.in ${roff}.in @ONLY)
    add_custom_command(OUTPUT ${roff}
      COMMAND kestrune-option-docs man ${page} ${roff}.in ${roff}
      DEPENDS kestrune-option-docs ${roff}.in
      COMMENT "Writing the option lists of ${page}(1)" VERBATIM)
  else()
    configure_file(${KESTRUNE_PACKAGING_DIR}/man/${page}.1.in ${roff} @ONLY)
  endif()
  add_custom_command(OUTPUT ${roff}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${roff} > ${roff}.gz
    DEPENDS ${roff} VERBATIM)
  list(APPEND KESTRUNE_MAN_OUTPUTS ${roff}.gz)
  install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

configure_file(${KESTRUNE_PACKAGING_DIR}/changelog ${KESTRUNE_GENERATED_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${KESTRUNE_GENERATED_DIR}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${KESTRUNE_GENERATED_DIR}/changelog
          > ${KESTRUNE_GENERATED_DIR}/changelog.gz
  DEPENDS ${KESTRUNE_GENERATED_DIR}/changelog VERBATIM)

# bash and zsh completions for each program.
set(KESTRUNE_COMPLETION_OUTPUTS)
file(MAKE_DIRECTORY ${KESTRUNE_GENERATED_DIR}/completions)
foreach(program ${KESTRUNE_OPTION_PROGRAMS})
  set(bash ${KESTRUNE_GENERATED_DIR}/completions/${program}.bash)
  set(zsh ${KESTRUNE_GENERATED_DIR}/completions/_${program})
  add_custom_command(OUTPUT ${bash} ${zsh}
    COMMAND kestrune-option-docs bash ${program} ${bash}
    COMMAND kestrune-option-docs zsh ${program} ${zsh}
    DEPENDS kestrune-option-docs
    COMMENT "Writing the shell completions of ${program}" VERBATIM)
  list(APPEND KESTRUNE_COMPLETION_OUTPUTS ${bash} ${zsh})
  install(FILES ${bash} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
  install(FILES ${zsh} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endforeach()

add_custom_target(kestrune_docs ALL
  DEPENDS ${KESTRUNE_MAN_OUTPUTS} ${KESTRUNE_COMPLETION_OUTPUTS}
          ${KESTRUNE_GENERATED_DIR}/changelog.gz)
install(FILES ${KESTRUNE_GENERATED_DIR}/changelog.gz ${KESTRUNE_PACKAGING_DIR}/copyright
        DESTINATION ${KESTRUNE_DOCDIR})

# The demo registry, the RDAP bootstrap snapshot and whatever else data/ holds.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION ${KESTRUNE_DATADIR})

# The user unit runs the service in real mode (it asks the registries) where
# the window and the command line look by default. Its paths are absolute and
# name the prefix the files are installed under, which is known only when
# installing: /usr in the package (CPack installs with its own prefix),
# CMAKE_INSTALL_PREFIX for `cmake --install`, or whatever --prefix says.
install(CODE "
  set(KESTRUNE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(KESTRUNE_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${KESTRUNE_DATADIR}\")
  configure_file(\"${KESTRUNE_PACKAGING_DIR}/kestrune-checkd.service.in\"
                 \"${KESTRUNE_GENERATED_DIR}/kestrune-checkd.service\" @ONLY)
")
install(FILES ${KESTRUNE_GENERATED_DIR}/kestrune-checkd.service
        DESTINATION lib/systemd/user)

# The Debian package: kestrune_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR "The Kestrune developers")
set(CPACK_PACKAGE_CONTACT "The Kestrune developers <maintainers@kestrune.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find domain names that are still free")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrune describes a family of candidate domain names (every name of a\n"
    "given length over chosen characters, a word list, runs of pinyin\n"
    "syllables or one name), checks them many at once against a check\n"
    "service and sorts them into free and registered names. The package\n"
    "holds the window (kestrune), the command line (kestrune-cli) and the\n"
    "check service (kestrune-checkd) with its demo registry.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kestrune.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(KESTRUNE_GUI)
  # The X11/Wayland platform plugins are not a library the programs link.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  # The window's Chinese texts need a CJK font, its standard dialogs Qt's
  # own Chinese translations.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SOURCE_IGNORE_FILES /build/ /\\.git/)
include(CPack)
