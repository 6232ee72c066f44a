/*
 * Puts a checked output in its final place, then decides what becomes of its source. land_output
 * settles the output first, so a failure there returns with the source untouched; after_success
 * then trashes the source only when the output is a separate file already flushed to the disk.
 */
#include "convert/after_success.h"

#include "base/text.h"
#include "convert/side_files.h"
#include "convert/texts.h"
#include "platform/files.h"
#include "platform/trash.h"

namespace tf {

SourceAfter after_success(const std::filesystem::path& source, const std::filesystem::path& output,
                          AfterRule rule) {
  if (rule == AfterRule::keep) return SourceAfter::kept;
  // Two paths can lead to one file, and trashing the source would then take the output with it. An
  // output without a file id also leaves the source where it is.
  if (source == output || same_file(source, output) || !platform::file_id(output))
    return SourceAfter::stayed;
  // The source goes only once the output would survive a power cut.
  if (!platform::sync_file(output)) return SourceAfter::stayed;
  platform::sync_folder(output.parent_path());
  return platform::move_to_trash(source) == platform::Trashed::moved ? SourceAfter::trashed
                                                                     : SourceAfter::stayed;
}

}  // namespace tf

namespace tf {

Result<Landed> land_output(const OutputPlace& place, const std::filesystem::path& source,
                           const Item& item, const JobOptions& options,
                           const JobServices& services) {
  if (Status settled = settle_output(place); !settled)
    return fail(tr(kOutputNotReplacedMessage, {{"reason", settled.error()}}));
  if (services.written) services.written->add(place.final_path);
  Landed landed;
  if (options.side_files && services.side_files)
    landed.side_files =
        services.side_files->copy_for(source, source_tree(source, item.folder), place.final_path);
  landed.source = after_success(source, place.final_path, options.after);
  return landed;
}

}  // namespace tf
