# The Debian package, made by CPack from the install rules (cmake --workflow --preset deb).
# Its dependencies: the shared libraries the programs link, as dpkg-shlibdeps finds them (the
# media reader's libavformat59 and libavutil57 among them; libavformat59 brings libavcodec59),
# plus the programs Tonefold runs: Debian's ffmpeg and bsdtar.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonefold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${TONEFOLD_DEVELOPER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Turn video and audio files into audio files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Tonefold converts video and audio files into MP3, M4A, FLAC, WAV, OGG, Opus and other "
       "audio formats, several at a time, and keeps a searchable history of what it made. "
       "It does the audio work with the system's ffmpeg.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tonefold_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TONEFOLD_SITE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TONEFOLD_DEVELOPER} <packages@tonefold.app>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened at run time, so the library scan cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, libarchive-tools, libcurl4 (>= 7.85.0)")
# The watched folders' user service (data/tonefold-watch.service.in) comes with the install
# rules, in /usr/share/systemd/user; it needs no package of its own (libglib2.0-0, which its
# folder notifications use, is among the libraries found).
# The page speaks the user's language: faces for Chinese and Japanese (Noto CJK) and for
# Cyrillic (DejaVu), which a desktop without them would draw as boxes or in a stray face.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-dejavu-core")
# tonefold-headless's completion is read by bash's completion package.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# Packages come only from builds without the self-updater: cpack reads the guard first and
# stops there otherwise.
set(CPACK_TONEFOLD_SELF_UPDATE ${TONEFOLD_SELF_UPDATE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageGuard.cmake)
include(CPack)
