# tonefold_test_deployment(<dir> <port-var>): makes a test authority, a server certificate for
# 127.0.0.1 and a release signing key with openssl into <dir> (in the build tree, never the
# repository), picks a free port, and writes <dir>/deployment.cpp: the deployment values of a
# test twin, with engine sources and manifest address on 127.0.0.1 at that port, the test
# release key, and the test authority as the extra one. Sets <port-var> to the port.
# With a third argument NO_SELF_UPDATE it writes <dir>/deployment-no-self-update.cpp instead:
# the same values for the twin of a distribution package's build (no self-updater). The
# files made before in <dir> are kept, so both can come from one folder.
function(tonefold_test_deployment dir port_var)
  set(TEST_SELF_UPDATE true)
  set(out ${dir}/deployment.cpp)
  if("${ARGN}" STREQUAL "NO_SELF_UPDATE")
    set(TEST_SELF_UPDATE false)
    set(out ${dir}/deployment-no-self-update.cpp)
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/support/make_test_pki.py
                          ${dir}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${dir}/release.pub TEST_PUBKEY)
  file(READ ${dir}/port port)
  string(STRIP "${TEST_PUBKEY}" TEST_PUBKEY)
  string(STRIP "${port}" port)
  set(TEST_ENGINE_SOURCES
      "https://127.0.0.1:${port}/tfd/engine/ffmpeg.zip;https://127.0.0.1:${port}/ffmpeg/builds/ffmpeg-release-essentials.tar.xz")
  set(TEST_UPDATE_URL "https://127.0.0.1:${port}/tfd/latest.json")
  set(TEST_CA_FILE ${dir}/ca.pem)
  configure_file(${PROJECT_SOURCE_DIR}/tests/support/test_deployment.cpp.in ${out} @ONLY)
  set(${port_var} ${port} PARENT_SCOPE)
endfunction()

# tonefold_program_sources(<var> <target>): the source files of a program target as absolute paths
# (the window's generated page resource included), for twins built from the same sources.
function(tonefold_program_sources var target)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(out "")
  foreach(src ${sources})
    if(IS_ABSOLUTE "${src}")
      list(APPEND out "${src}")  # the generated page resource
    else()
      list(APPEND out "${dir}/${src}")
    endif()
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()
