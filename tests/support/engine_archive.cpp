/*
 * Packs test entries by building them as a real folder tree, running bsdtar on that tree and
 * deleting it afterwards.
 */
#include "support/engine_archive.h"

#include <stdexcept>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tf::test {

fs::path make_archive(const fs::path& work, const std::string& name,
                      const std::vector<ArchiveEntry>& entries) {
  fs::path tree = work / (name + ".tree");
  // A call that threw leaves its tree behind; its old links and files would make the creation
  // below fail.
  fs::remove_all(tree);
  fs::create_directories(tree);
  for (const ArchiveEntry& e : entries) {
    fs::path p = tree / e.path;
    fs::create_directories(p.parent_path());
    // A link target takes precedence over a file to copy, and content is used when neither is set.
    if (e.link_to) {
      fs::create_symlink(*e.link_to, p);
    } else if (e.copy_of) {
      fs::copy_file(*e.copy_of, p);
    } else {
      write_file(p, e.content);
      fs::permissions(p, fs::perms(0755));
    }
  }
  fs::path out = work / name;
  fs::remove(out);
  auto r = platform::run_capture(
      {"/usr/bin/bsdtar", {"-a", "-cf", out.string(), "-C", tree.string(), "."}});
  if (!r || r->exit_code != 0)
    throw std::runtime_error("bsdtar could not pack " + name + ": " + (r ? r->err : r.error()));
  fs::remove_all(tree);
  return out;
}

}  // namespace tf::test
