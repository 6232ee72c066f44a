# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE, set in Package.cmake).
# A build with the self-updater on must never become a package of the programs it built: its
# updater would replace the package's files behind the package manager's back. A source
# package (no programs of this build) is let through.
if(CPACK_TONEFOLD_SELF_UPDATE AND CPACK_INSTALL_CMAKE_PROJECTS)
  string(CONCAT refusal
         "This build updates itself (TONEFOLD_SELF_UPDATE is ON), so a package made from it "
         "would replace its own files behind the package manager. Package a build configured "
         "with -DTONEFOLD_SELF_UPDATE=OFF instead, as `cmake --workflow --preset deb` does.")
  message(FATAL_ERROR "${refusal}")
endif()
