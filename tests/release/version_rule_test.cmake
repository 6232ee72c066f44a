# The build's rule for versions (cmake/Version.cmake), the same as the updater's
# (tests/updater: UpdaterVersions): a table of versions, then a configuration of the whole
# tree with versions it must refuse before anything is made.
#   cmake -DSOURCE=<tree> -DWORK=<scratch folder> -P version_rule_test.cmake
include(${SOURCE}/cmake/Version.cmake)

set(failures "")
foreach(good 1.0.0 2 0 1.0.0.1 1.10.100 18446744073709551615.0)
  tonefold_version_problem(problem "${good}")
  if(problem)
    string(APPEND failures "  ${good} refused: ${problem}\n")
  endif()
endforeach()
foreach(bad 1.0.1-rc1 2.0.0-rc1 1.2.3-beta 1.0.0+build.5 v1.0.0 1..0 1.0. .1 1.01 00.1
            "1.0 " " 1.0" "1.0\n" 1.0.1/../x 1.0.18446744073709551616 1.0.99999999999999999999
            1.0.0.0.1 "" -1.0)
  tonefold_version_problem(problem "${bad}")
  if(NOT problem)
    string(APPEND failures "  \"${bad}\" taken for a version\n")
  endif()
endforeach()

# The top-level configuration stops at once, naming the version and the rule.
foreach(bad 2.0.0-rc1 1.0.99999999999999999999 1.01)
  file(REMOVE_RECURSE ${WORK})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DTONEFOLD_VERSION=${bad}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")  # CMake wraps its messages
  if(code EQUAL 0)
    string(APPEND failures "  the tree configured with TONEFOLD_VERSION=${bad}\n")
  elseif(NOT err MATCHES "TONEFOLD_VERSION \"${bad}\" cannot be built")
    string(APPEND failures "  TONEFOLD_VERSION=${bad} refused without saying why:\n${err}\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})

if(failures)
  message(FATAL_ERROR "version rule:\n${failures}")
endif()
