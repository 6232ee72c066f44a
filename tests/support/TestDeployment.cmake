# tonefold_test_deployment(<dir> <port-var>): makes a test authority, a server certificate for
# 127.0.0.1 and a release signing key with openssl into <dir> (in the build tree, never the
# repository), picks a free port, and writes <dir>/deployment.cpp: the deployment values of a
# test twin, with engine sources and manifest address on 127.0.0.1 at that port, the test
# release key, and the test authority as the extra one. Sets <port-var> to the port.
function(tonefold_test_deployment dir port_var)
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
  configure_file(${PROJECT_SOURCE_DIR}/tests/support/test_deployment.cpp.in ${dir}/deployment.cpp
                 @ONLY)
  set(${port_var} ${port} PARENT_SCOPE)
endfunction()
