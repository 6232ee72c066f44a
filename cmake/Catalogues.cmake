# The translation catalogues of po/: each po/LANG.po of po/LINGUAS compiled by msgfmt (checked:
# a catalogue with a broken entry fails the build) and built into the core as bytes
# (base/catalogue.h: built_in_catalogues). Included by src/CMakeLists.txt; sets
# TONEFOLD_CATALOGUES_SOURCE, the generated source that holds them.
find_program(MSGFMT msgfmt REQUIRED)
set(po_dir "${PROJECT_SOURCE_DIR}/po")
file(STRINGS "${po_dir}/LINGUAS" linguas_lines)
set(TONEFOLD_LINGUAS "")
foreach(line ${linguas_lines})
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(REGEX MATCHALL "[^ \t]+" words "${line}")
  list(APPEND TONEFOLD_LINGUAS ${words})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${po_dir}/LINGUAS")

set(mo_dir "${PROJECT_BINARY_DIR}/po")
set(mo_files "")
foreach(lang ${TONEFOLD_LINGUAS})
  set(mo "${mo_dir}/${lang}.mo")
  add_custom_command(
    OUTPUT "${mo}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${mo_dir}"
    COMMAND ${MSGFMT} --check -o "${mo}" "${po_dir}/${lang}.po"
    DEPENDS "${po_dir}/${lang}.po"
    COMMENT "Compiling the ${lang} catalogue"
    VERBATIM)
  list(APPEND mo_files "${mo}")
endforeach()

set(TONEFOLD_CATALOGUES_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/generated/base/catalogues.cpp")
add_custom_command(
  OUTPUT "${TONEFOLD_CATALOGUES_SOURCE}"
  COMMAND ${CMAKE_COMMAND} "-DLANGUAGES=${TONEFOLD_LINGUAS}" "-DMO_DIR=${mo_dir}"
          "-DOUT=${TONEFOLD_CATALOGUES_SOURCE}" -P "${PROJECT_SOURCE_DIR}/cmake/EmbedCatalogues.cmake"
  DEPENDS ${mo_files} "${PROJECT_SOURCE_DIR}/cmake/EmbedCatalogues.cmake"
  COMMENT "Building the catalogues into the core"
  VERBATIM)
