# Deployment values of one build. A test build may set them on the cmake command line
# (-DTONEFOLD_ENGINE_SOURCES=...); nothing at run time can change the trust root.
set(TONEFOLD_ENGINE_SOURCES
    "https://downloads.tonefold.app/tfd/engine/ffmpeg.zip;https://engine-mirror.tonefold.app/ffmpeg/builds/ffmpeg-release-essentials.zip"
    CACHE STRING "Engine download addresses, tried in order (semicolon separated)")
set(TONEFOLD_UPDATE_URL "https://updates.tonefold.app/tfd/latest.json"
    CACHE STRING "Default release manifest address")
set(TONEFOLD_RELEASE_PUBKEY "Bq4cVLq0p0X0o3CJm1kFNaD0Kc3b2Qe3EFh9Qm0n3XM="
    CACHE STRING "Release signer's Ed25519 public key, base64 (44 characters)")
set(TONEFOLD_RELEASE_TAG "tonefold-r1|" CACHE STRING "12-character release tag shared with the signer")
set(TONEFOLD_EXTRA_CA_FILE "" CACHE STRING
    "Extra certificate authority file trusted besides the system's (test builds only)")
