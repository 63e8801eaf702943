# What `cmake --install` puts where, and the packages made of it:
#
#   cpack -G DEB (Linux build folder)  kelpo_VERSION_ARCH.deb from component
#                                      `tool`, libkelpo2_VERSION_ARCH.deb from
#                                      `lib` (the shared library) and
#                                      libkelpo-dev_VERSION_ARCH.deb from `dev`,
#                                      kelpo-lv2_VERSION_ARCH.deb from `lv2`
#                                      (the LV2 plug-in's bundle);
#                                      reproducible (cmake/debian-finish.cmake)
#   cpack -G ZIP (MinGW build folder)  kelpo-VERSION-win64.zip: the programs,
#                                      LICENSE.txt, README.txt and the JSON
#                                      schemas of kelpo-dump and kelpo-batch
#
# Every install() rule names its component: `tool` for programs and what
# users read, `lib` for the shared library, `dev` for its link, the static
# archive, the header, CMake package and pkg-config file. Programs come from kelpo_add_program, manual pages from
# docs/*.1.

get_property(kelpo_programs GLOBAL PROPERTY KELPO_PROGRAMS)

if(WIN32)
  # One folder to unpack: the programs beside their licence and read-me,
  # as text files that open with a double click.
  install(TARGETS ${kelpo_programs} RUNTIME DESTINATION . COMPONENT tool)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT tool)
  install(FILES README.md DESTINATION . RENAME README.txt COMPONENT tool)
  install(FILES docs/kelpo-dump.schema.json docs/kelpo-batch-report.schema.json DESTINATION . COMPONENT tool)
else()
  install(TARGETS ${kelpo_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  # The schemas of kelpo-dump --json and kelpo-batch --report, for scripts
  # that check what they read;
  # data rather than documentation, so not under doc/ (which minimal systems
  # leave out).
  install(FILES docs/kelpo-dump.schema.json docs/kelpo-batch-report.schema.json
          DESTINATION ${CMAKE_INSTALL_DATADIR}/kelpo COMPONENT tool)

  # Manual pages and changelogs are installed compressed, as Debian wants:
  # gzip -9n, so that the bytes do not depend on the build's time.
  set(kelpo_gzipped)
  function(kelpo_gzip source output)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}.tmp
      COMMAND gzip -9n -c ${output}.tmp > ${output}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${output}.tmp
      DEPENDS ${source})
    set(kelpo_gzipped ${kelpo_gzipped} ${output} PARENT_SCOPE)
  endfunction()

  # Shell completions where bash-completion and zsh look for them. Bash
  # loads a command's completion from the file of its name: one copy per
  # program of the one script that serves all four.
  foreach(program kelpo kelpo-dump kelpo-batch kelpo-render)
    install(FILES completions/kelpo.bash RENAME ${program}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
  endforeach()
  install(FILES completions/_kelpo DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT tool)

  file(GLOB kelpo_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.1)
  foreach(page IN LISTS kelpo_man_pages)
    get_filename_component(page_name ${page} NAME)
    kelpo_gzip(${page} ${PROJECT_BINARY_DIR}/man/${page_name}.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page_name}.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endforeach()

  # The changelog is Debian's: its newest entry must be this version.
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog kelpo_changelog_top LIMIT_COUNT 1)
  if(NOT kelpo_changelog_top MATCHES "^kelpo \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog: the first entry is not version ${PROJECT_VERSION}")
  endif()
  kelpo_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
  add_custom_target(kelpo_compressed_docs ALL DEPENDS ${kelpo_gzipped})

  # Each package carries the copyright file (which holds the licence) and
  # the changelog in its own doc folder.
  get_cmake_property(kelpo_components COMPONENTS)
  # The runtime package is named after the SONAME, libkelpo.so.2.
  set(KELPO_LIB_PACKAGE libkelpo${PROJECT_VERSION_MAJOR})
  set(kelpo_packages tool kelpo)
  if(lib IN_LIST kelpo_components)
    list(APPEND kelpo_packages lib ${KELPO_LIB_PACKAGE})
  endif()
  if(dev IN_LIST kelpo_components)
    list(APPEND kelpo_packages dev libkelpo-dev)
  endif()
  if(lv2 IN_LIST kelpo_components)
    list(APPEND kelpo_packages lv2 kelpo-lv2)
  endif()
  while(kelpo_packages)
    list(POP_FRONT kelpo_packages component package)
    install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endwhile()

  # kelpo is linked statically on purpose; lintian is told why.
  if(KELPO_STATIC_RUNTIME AND NOT KELPO_SANITIZE)
    set(overrides "# Linked statically on purpose: a run of a typical song is mostly start-up,\n"
                  "# which is about twice as cheap without dynamic loading, and the tool\n"
                  "# is one self-contained file.\n"
                  "kelpo: statically-linked-binary [usr/bin/kelpo]\n")
    file(WRITE ${PROJECT_BINARY_DIR}/lintian/kelpo ${overrides})
    install(FILES ${PROJECT_BINARY_DIR}/lintian/kelpo
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT tool)
  endif()
endif()

# The Debian packages that the static programs carry code of (the C library,
# the C++ runtime), as "SOURCE (= VERSION), ..." for the Built-Using field;
# empty where dpkg does not know the archives.
function(kelpo_built_using result)
  set(sources)
  find_program(KELPO_DPKG_QUERY dpkg-query)
  foreach(archive libc.a libstdc++.a libgcc.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    cmake_path(NORMAL_PATH path)
    file(REAL_PATH "${path}" real_path)
    set(package)
    foreach(candidate IN ITEMS "${path}" "${real_path}")
      if(NOT package AND KELPO_DPKG_QUERY AND IS_ABSOLUTE "${candidate}")
        execute_process(COMMAND ${KELPO_DPKG_QUERY} -S "${candidate}"
                        OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
        if(NOT failed AND owner MATCHES "^([^:, ]+(:[a-z0-9]+)?): ")
          set(package ${CMAKE_MATCH_1})
        endif()
      endif()
    endforeach()
    if(package)
      execute_process(COMMAND ${KELPO_DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})" ${package}
                      OUTPUT_VARIABLE source RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND source)
        list(APPEND sources "${source}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(JOIN sources ", " sources)
  set(${result} "${sources}" PARENT_SCOPE)
endfunction()

get_cmake_property(kelpo_components COMPONENTS)
if("Unspecified" IN_LIST kelpo_components)
  message(FATAL_ERROR "an install() rule names no component: give it COMPONENT tool "
                      "(programs, manual pages) or COMPONENT dev (library, header, CMake "
                      "package, pkg-config file); programs come from kelpo_add_program")
endif()

set(CPACK_PACKAGE_NAME kelpo)
set(CPACK_PACKAGE_VENDOR "KELPO developers")
set(CPACK_PACKAGE_CONTACT "KELPO developers <dev@kelpo.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME kelpo-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME kelpo-${PROJECT_VERSION}-win32)
  endif()
  # One zip of the tool component, unpacking into one folder of its name.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};tool;/")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${kelpo_components})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SOURCE kelpo)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

  # cpack's packages finished by dpkg-deb, byte for byte the same from one
  # build to the next: see cmake/debian-finish.cmake. It takes the fields
  # CPack cannot write, as "PACKAGE|Field: value".
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-finish.cmake)
  set(CPACK_KELPO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_KELPO_DEBIAN_FIELDS)
  if(KELPO_STATIC_RUNTIME AND NOT KELPO_SANITIZE)
    kelpo_built_using(kelpo_built_using)
    if(kelpo_built_using)
      list(APPEND CPACK_KELPO_DEBIAN_FIELDS "kelpo|Built-Using: ${kelpo_built_using}")
    else()
      message(WARNING "dpkg does not know the C library's archive: the kelpo package gets no Built-Using field")
    endif()
  endif()

  # A description is its synopsis line, then the long description.
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kelpo)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION sound)
  # kelpo is static; the other programs' dependencies (the C and C++
  # libraries) come from dpkg-shlibdeps. The programs serve any
  # architecture's scripts alike.
  set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
  list(APPEND CPACK_KELPO_DEBIAN_FIELDS "kelpo|Multi-Arch: foreign")
  set(CPACK_DEBIAN_TOOL_DESCRIPTION [[MDX song to VST bank (.fxb) and Standard MIDI File converter
MDX songs are the music data of a YM2151 FM sound driver. This package
turns them into material for a YM2151-emulating VST instrument plug-in,
and lets them be looked into and heard first:
 * kelpo converts one song into a VST bank file holding its FM voices in
   128 programs and, on request, a Standard MIDI File of its first eight
   channels with their program changes, volume, pan, pitch bends and LFO
   settings;
 * kelpo-dump shows what a song holds and what kelpo makes of it (voices,
   every command with its MIDI events, warnings) as text, JSON or an SVG
   piano roll;
 * kelpo-batch converts whole folders of songs at once, with a summary and
   a JSON report;
 * kelpo-render plays a song, or a bank and MIDI file, on an emulated
   YM2151 into a WAV file.]])

  # The shared library: its dependencies from dpkg-shlibdeps, a shlibs
  # file and the symbols file for the packages built against it, and the
  # ldconfig trigger.
  set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${KELPO_LIB_PACKAGE})
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # for any package with a shared library
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  configure_file(packaging/${KELPO_LIB_PACKAGE}.symbols ${PROJECT_BINARY_DIR}/debian/lib/symbols COPYONLY)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/lib/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
      ${PROJECT_BINARY_DIR}/debian/lib/symbols ${PROJECT_BINARY_DIR}/debian/lib/triggers)
  list(APPEND CPACK_KELPO_DEBIAN_FIELDS "${KELPO_LIB_PACKAGE}|Multi-Arch: same" "libkelpo-dev|Multi-Arch: same")
  set(CPACK_DEBIAN_LIB_DESCRIPTION [[MDX song to VST bank and MIDI converter - shared library
libkelpo converts one MDX song, the music data of a YM2151 FM sound
driver, into a VST bank file and a Standard MIDI File in memory, with the
same bytes as the kelpo program, and inspects it as kelpo-dump does.
.
This package holds the shared library.]])

  # The LV2 plug-in (src/plugin): its dependencies (the C and C++
  # runtimes) from dpkg-shlibdeps.
  set(CPACK_DEBIAN_LV2_PACKAGE_NAME kelpo-lv2)
  set(CPACK_DEBIAN_LV2_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_LV2_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_LV2_DESCRIPTION [[LV2 instrument that plays kelpo's banks and MIDI files
kelpo converts an MDX song, the music data of a YM2151 FM sound driver,
into a VST bank file and a Standard MIDI File. This LV2 instrument plays
them in any LV2 host (Ardour, Qtractor, Carla, LMMS and others) on
KELPO's emulated YM2151, with the same sound as kelpo-render: MIDI
channels 1 to 8 play the chip's eight channels with the bank's voices.
The bank is a file parameter, kept in the host's saved project.]])

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkelpo-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  if(lib IN_LIST kelpo_components)
    set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${KELPO_LIB_PACKAGE} (= ${PROJECT_VERSION})")
  endif()
  set(CPACK_DEBIAN_DEV_DESCRIPTION [[MDX song to VST bank and MIDI converter - development files
libkelpo converts one MDX song, the music data of a YM2151 FM sound
driver, into a VST bank file and a Standard MIDI File in memory, with the
same bytes as the kelpo program.
.
This package holds the C header, the link to the shared library, the
static library, the CMake package and the pkg-config file.]])
endif()

include(CPack)
