# tonefold_test_deployment(<target> <dir> <port-var> [NO_SELF_UPDATE]): makes a test authority,
# a server certificate for 127.0.0.1 and a release signing key with openssl into <dir> (in the
# build tree, never the repository), picks a free port, and makes <target>: an object library
# with the deployment values of a test twin, linked in place of `tonefold_deployment` (engine
# sources and manifest address on 127.0.0.1 at that port, the test release key, and the test
# authority as the extra one). Sets <port-var> to the port.
# With NO_SELF_UPDATE the values are those of the twin of a distribution package's build (no
# self-updater). The files made before in <dir> are kept, so several targets can share one
# folder, its key and its port.
function(tonefold_test_deployment target dir port_var)
  set(TEST_SELF_UPDATE true)
  if("${ARGN}" STREQUAL "NO_SELF_UPDATE")
    set(TEST_SELF_UPDATE false)
  endif()
  set(out ${dir}/${target}.cpp)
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
  add_library(${target} OBJECT ${out})
  target_link_libraries(${target} PRIVATE tonefold_core)
  set(${port_var} ${port} PARENT_SCOPE)
endfunction()
