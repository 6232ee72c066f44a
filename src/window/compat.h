#pragma once
// Workarounds for the WebKitGTK version we build against, each with the condition under
// which it can go.

namespace tf::window::compat {

// WebKitGTK 2.50's DMA-BUF renderer shows nothing on an X server without a GPU render node
// (Xvfb, VNC servers, machines without a DRM device) once the page enters accelerated
// compositing: the window stays at its background colour. The older X11 path draws the same
// page correctly there. Selects that path only when no render node exists, before WebKit
// starts, and leaves a choice made by the user's own environment alone.
// Remove when the DMA-BUF renderer presents frames on such servers.
void select_renderer();

}  // namespace tf::window::compat
