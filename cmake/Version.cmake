# tonefold_version_library(<target> <version>): an object library holding one program's version
# (product::version and product::user_agent, from src/base/version.cpp.in). Every program links
# exactly one: the build's own, `tonefold_version` (PROJECT_VERSION, set at the top of
# CMakeLists.txt), or a test twin's.
function(tonefold_version_library target version)
  set(PROJECT_VERSION ${version})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}/version.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/src/base/version.cpp.in ${out} @ONLY)
  add_library(${target} OBJECT ${out})
  target_link_libraries(${target} PRIVATE tonefold_core)
endfunction()
