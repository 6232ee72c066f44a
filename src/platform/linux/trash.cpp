#include "platform/trash.h"

#include <gio/gio.h>
#include <sys/stat.h>

namespace tf::platform {

Trashed move_to_trash(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Trashed::failed;
  // The home trash lives in the user's data folder, which GIO expects to exist (a new account
  // may not have ~/.local/share yet); it is made private to the user, as XDG base folders are.
  (void)g_mkdir_with_parents(g_get_user_data_dir(), 0700);
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  // GIO's trash follows the freedesktop.org specification: the home trash for the home's file
  // system, a .Trash-UID folder at the top of any other that allows one; it never deletes.
  const bool moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  Trashed result = Trashed::moved;
  if (!moved) {
    result = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)
                 ? Trashed::no_trash
                 : Trashed::failed;
  }
  if (error) g_error_free(error);
  return result;
}

}  // namespace tf::platform
