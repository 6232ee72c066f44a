#pragma once
// Handing a file, folder or web address over to the desktop: the user's own programs open it.
// No command interpreter is involved; the path or address is passed as data, never as a
// command line.

#include <string>

namespace tf::platform {

// Opens `path` on the desktop and returns at once; the hand-off itself runs on a detached
// thread of its own, so a slow file manager or session bus never holds up the caller. Never
// fails from the caller's view: anything that cannot be started is ignored.
//   - play and `path` names an existing regular file: the file's default application;
//   - else select and something exists at `path`: the file manager shows its folder with the
//     item selected (org.freedesktop.FileManager1.ShowItems on the session bus), falling back
//     to opening the containing folder;
//   - else the containing folder of an existing file, or `path` itself, in the file manager.
// Safe from any thread.
void open_path(const std::string& path, bool select, bool play);

// Opens an https:// address in the default browser; any other text is ignored. Returns at
// once like open_path. Safe from any thread.
void open_url(const std::string& url);

}  // namespace tf::platform
