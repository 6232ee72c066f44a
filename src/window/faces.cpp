#include "window/faces.h"

#include <fontconfig/fontconfig.h>

#include <future>
#include <string>
#include <system_error>

namespace tf::window {

namespace {

// The font file (and face within it) that fontconfig gives a family at the regular weight,
// after the desktop's own rules; empty when it gives none.
std::string matched_face(const char* family) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return {};
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return {};
  std::string face;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    face = reinterpret_cast<const char*>(file) + std::string("#") + std::to_string(index);
  }
  FcPatternDestroy(match);
  return face;
}

bool compare_faces() {
  // A user-interface face the desktop has is always taken first, whatever the weight; so the
  // regular weight tells for all of them.
  const std::string ui = matched_face("system-ui");
  return !ui.empty() && ui == matched_face("sans-serif");
}

// Started and taken on the GTK thread.
std::future<bool> lookup;

}  // namespace

void look_up_faces_early() {
  if (lookup.valid()) return;
  try {
    lookup = std::async(std::launch::async, compare_faces);
  } catch (const std::system_error&) {
    // No thread to be had: the lookup is made when it is asked for.
  }
}

bool ui_face_is_sans_face() {
  return lookup.valid() ? lookup.get() : compare_faces();
}

}  // namespace tf::window
