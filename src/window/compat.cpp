/*
 * Turns WebKit's DMA-BUF renderer off through the environment when no render node is found.
 */
#include "window/compat.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tf::window::compat {

namespace {

bool has_render_node() {
  std::error_code ec;
  // A missing /dev/dri only sets `ec` and yields no entries, so the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void select_renderer() {
  if (!has_render_node()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

}  // namespace tf::window::compat
