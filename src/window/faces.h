#pragma once
// What the desktop's fonts make of the page's type: asked of fontconfig, as WebKit asks it.

namespace tf::window {

// Starts the lookup below on a thread of its own (a few milliseconds, most of it fontconfig
// reading its configuration), so that it is done by the time the window is built. Calling it
// again before the answer is taken does nothing. GTK thread only, like the function below.
void look_up_faces_early();

// True when the desktop has no face of its own for the user interface (fontconfig's
// "system-ui": Cantarell, Noto Sans UI, Segoe UI and the like), so that "system-ui" ends at
// the same face as "sans-serif". The page then names only "sans-serif": WebKit otherwise asks
// for "system-ui" first for every weight and size in use and takes sans-serif after all,
// which costs the first frame one fontconfig lookup per face for no difference on screen.
// Takes the early lookup's answer (waiting for it), or makes the lookup.
bool ui_face_is_sans_face();

}  // namespace tf::window
