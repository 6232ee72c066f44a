# A Tonefold version is one to four decimal numbers joined by points, each without leading
# zeros and below 2^64: the rule by which the updater reads versions (updater/updater.h,
# parse_version), so that every build can be ordered against the releases it is offered. No
# pre-release or build suffix: the updater would refuse such a release, and a program carrying
# such a version could never be offered the release it leads to.

# tonefold_version_problem(<out-var> <version>): sets <out-var> to why <version> is not a
# Tonefold version, or to "" when it is one.
function(tonefold_version_problem out version)
  set(number "(0|[1-9][0-9]*)")
  if(NOT version MATCHES "^${number}(\\.${number})?(\\.${number})?(\\.${number})?$")
    string(CONCAT why "it is not one to four numbers joined by points without leading zeros, "
                  "like 1.2.0 (no pre-release or build suffix)")
    set(${out} "${why}" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "." ";" parts "${version}")
  foreach(part IN LISTS parts)
    string(LENGTH "${part}" length)
    # Equal lengths compare as numbers do.
    if(length GREATER 20 OR (length EQUAL 20 AND part STRGREATER "18446744073709551615"))
      set(${out} "its number ${part} is beyond 64 bits" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# tonefold_check_version(<version> <what>): stops the configuration when <version> is not a
# Tonefold version; <what> names where it came from.
function(tonefold_check_version version what)
  tonefold_version_problem(problem "${version}")
  if(problem)
    message(FATAL_ERROR "${what} \"${version}\" cannot be built: ${problem}.")
  endif()
endfunction()

# tonefold_version_library(<target> <version>): an object library holding one program's version
# (product::version and product::user_agent, from src/base/version.cpp.in). Every program links
# exactly one: the build's own, `tonefold_version` (PROJECT_VERSION, set at the top of
# CMakeLists.txt), or a test twin's.
function(tonefold_version_library target version)
  tonefold_check_version("${version}" "The version of ${target}")
  set(PROJECT_VERSION ${version})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}/version.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/src/base/version.cpp.in ${out} @ONLY)
  add_library(${target} OBJECT ${out})
  target_link_libraries(${target} PRIVATE tonefold_core)
endfunction()
