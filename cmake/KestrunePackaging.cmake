# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts beside the three programs, and the Debian
# packages CPack builds from it (`cpack -G DEB` in a build folder): one per
# install component, so that a server can take the service and the command
# line without the window's Qt and browser engine.
#   checkd  kestrune-checkd  the service, its user unit, manual page,
#                            completions and data
#   cli     kestrune-cli     the command line, its manual page and completions
#   window  kestrune         the window, its manual page, desktop entry and
#                            icons; depends on the other two
# Every install() rule names one of these components; a rule without one
# would fall out of every package (scripts/check-package compares the
# packages with a plain `cmake --install`).
include(GNUInstallDirs)

set(KESTRUNE_DATADIR ${CMAKE_INSTALL_DATADIR}/kestrune)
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
# The component, and so the package, of each program and its files.
set(KESTRUNE_COMPONENT_kestrune-checkd checkd)
set(KESTRUNE_COMPONENT_kestrune-cli cli)
set(KESTRUNE_COMPONENT_kestrune window)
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
  install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${KESTRUNE_COMPONENT_${page}})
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
          RENAME ${program} COMPONENT ${KESTRUNE_COMPONENT_${program}})
  install(FILES ${zsh} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
          COMPONENT ${KESTRUNE_COMPONENT_${program}})
endforeach()

add_custom_target(kestrune_docs ALL
  DEPENDS ${KESTRUNE_MAN_OUTPUTS} ${KESTRUNE_COMPLETION_OUTPUTS}
          ${KESTRUNE_GENERATED_DIR}/changelog.gz)
# Each package carries the copyright file and the changelog in its own
# documentation folder, named after the package.
set(KESTRUNE_PACKAGES checkd cli)
if(KESTRUNE_GUI)
  list(APPEND KESTRUNE_PACKAGES window)
endif()
set(KESTRUNE_PACKAGE_NAME_checkd kestrune-checkd)
set(KESTRUNE_PACKAGE_NAME_cli kestrune-cli)
set(KESTRUNE_PACKAGE_NAME_window kestrune)
foreach(component ${KESTRUNE_PACKAGES})
  install(FILES ${KESTRUNE_GENERATED_DIR}/changelog.gz ${KESTRUNE_PACKAGING_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KESTRUNE_PACKAGE_NAME_${component}}
          COMPONENT ${component})
endforeach()

# The demo registry, the RDAP bootstrap snapshot and whatever else data/ holds.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION ${KESTRUNE_DATADIR} COMPONENT checkd)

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
" COMPONENT checkd)
install(FILES ${KESTRUNE_GENERATED_DIR}/kestrune-checkd.service
        DESTINATION lib/systemd/user COMPONENT checkd)

# The Debian packages: kestrune-checkd_<version>_<arch>.deb,
# kestrune-cli_<version>_<arch>.deb and kestrune_<version>_<arch>.deb, from
# one `cpack -G DEB`. Each package's first description line is its summary.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR "The Kestrune developers")
set(CPACK_PACKAGE_CONTACT "The Kestrune developers <maintainers@kestrune.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KESTRUNE_PACKAGES})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrune)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kestrune.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SOURCE_IGNORE_FILES /build/ /\\.git/)

string(CONCAT KESTRUNE_SEARCH_TEXT
    "Kestrune describes a family of candidate domain names (every name of a\n"
    "given length over chosen characters, a word list, runs of pinyin\n"
    "syllables or one name), checks them many at once against a check\n"
    "service and sorts them into free and registered names.\n")

set(CPACK_DEBIAN_CHECKD_PACKAGE_NAME kestrune-checkd)
string(CONCAT CPACK_DEBIAN_CHECKD_DESCRIPTION
    "check service that asks the domain registries whether names are free\n"
    "kestrune-checkd answers Kestrune's checks over HTTP. It settles each\n"
    "name from the zone files it is given, the live DNS and the registries'\n"
    "own RDAP and WHOIS servers, paced per server and cached, or from a\n"
    "demo registry whose every answer says it is made up.\n"
    "The package holds the service, a systemd user unit that runs it for\n"
    "the user, its manual page, shell completions and the demo data.")
# Its registry queries go over HTTPS.
set(CPACK_DEBIAN_CHECKD_PACKAGE_RECOMMENDS "ca-certificates")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME kestrune-cli)
string(CONCAT CPACK_DEBIAN_CLI_DESCRIPTION
    "find domain names that are still free, from the command line\n"
    "${KESTRUNE_SEARCH_TEXT}"
    "kestrune-cli runs such a search without a window, prints one row per\n"
    "name and can resume a stopped search. It asks kestrune-checkd, on this\n"
    "machine or another.")
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "kestrune-checkd, bash-completion")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME kestrune)
string(CONCAT CPACK_DEBIAN_WINDOW_DESCRIPTION
    "find domain names that are still free\n"
    "${KESTRUNE_SEARCH_TEXT}"
    "This package holds the window and its desktop entry. It brings the\n"
    "command line (kestrune-cli) and the check service (kestrune-checkd).")
# The X11/Wayland platform plugins are not a library the program links.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The window's Chinese texts need a CJK font, its standard dialogs Qt's own
# Chinese translations.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")

include(CPack)
# The window's package depends on exactly this version of the other two.
cpack_add_component(checkd)
cpack_add_component(cli)
if(KESTRUNE_GUI)
  cpack_add_component(window DEPENDS checkd cli)
endif()
