# Writes the man page (gzip-compressed, as Debian installs them) and the bash completion of
# tonefold-headless, both printed by the program from its own option table.
# cmake -DPROGRAM=<tonefold-headless> -DMAN=<file.1.gz> -DCOMPLETION=<file> -P HeadlessDocs.cmake
get_filename_component(man_plain "${MAN}" NAME_WLE)
get_filename_component(out_dir "${MAN}" DIRECTORY)
set(man_plain "${out_dir}/${man_plain}")
foreach(pair "--man-page;${man_plain}" "--bash-completion;${COMPLETION}")
  list(GET pair 0 option)
  list(GET pair 1 file)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LANGUAGE= LC_ALL=C LANG=C ${PROGRAM} convert
                          ${option}
                  OUTPUT_FILE "${file}" RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} convert ${option} failed: ${rc}")
  endif()
endforeach()
find_program(GZIP gzip REQUIRED)
# -n: no name or time stamp inside, so the same page gives the same bytes.
execute_process(COMMAND ${GZIP} -9nf "${man_plain}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${man_plain} failed: ${rc}")
endif()
