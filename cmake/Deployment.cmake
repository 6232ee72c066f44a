# Deployment values of one build. A test build may set them on the cmake command line
# (-DTONEFOLD_ENGINE_SOURCES=...); nothing at run time can change the trust root.
set(TONEFOLD_ENGINE_SOURCES
    "https://downloads.tonefold.app/tfd/engine/ffmpeg.zip;https://engine-mirror.tonefold.app/ffmpeg/builds/ffmpeg-release-essentials.zip"
    CACHE STRING "Engine download addresses, tried in order (semicolon separated)")
set(TONEFOLD_UPDATE_URL "https://updates.tonefold.app/tfd/latest.json"
    CACHE STRING "Default release manifest address")
# Placeholder until the release signer's key is set here: a valid Ed25519 point that nobody
# holds the private half of. It is libsodium's crypto_core_ed25519_from_uniform() of the
# SHA-256 of "Tonefold placeholder release key: no private half exists" (a hash mapped onto
# the curve, so its discrete logarithm is unknown); anyone can recompute it.
set(TONEFOLD_RELEASE_PUBKEY "Cj2u/Nm5dMkbLy5OaT2hACCMoxjIlp4UREF5J4c+7m4="
    CACHE STRING "Release signer's Ed25519 public key, base64 (44 characters)")
set(TONEFOLD_RELEASE_TAG "tonefold-r1|" CACHE STRING "12-character release tag shared with the signer")
set(TONEFOLD_EXTRA_CA_FILE "" CACHE STRING
    "Extra certificate authority file trusted besides the system's (test builds only)")
# A distribution package updates through the system: built with this off, the program never
# asks the update server anything and offers no update of its own.
option(TONEFOLD_SELF_UPDATE "Let the program update itself (off for distribution packages)" ON)
if(TONEFOLD_SELF_UPDATE)
  set(TONEFOLD_SELF_UPDATE_CXX true)
else()
  set(TONEFOLD_SELF_UPDATE_CXX false)
endif()
