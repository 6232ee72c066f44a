/*
 * Decides where a job's output goes when its name may be taken, and finishes the job accordingly.
 * look_at_target classifies what stands at the name, and place_output turns that into an
 * OutputPlace, claiming names through the shared OutputNames so that parallel jobs do not collide.
 * For a place of kind `write` the engine writes to `claim`, and settle_output then moves a
 * replacing output onto the final name; it must run only once the new file is whole. The other
 * kinds go to unwritten_outcome, which gives a result or a message without an engine run.
 */
#include "convert/existing_outputs.h"

#include "base/text.h"
#include "convert/side_files.h"
#include "convert/texts.h"
#include "platform/files.h"

namespace tf {

namespace fs = std::filesystem;

bool same_file(const fs::path& a, const fs::path& b) {
  // Two empty optionals compare equal, so without the test of `x` two paths that both lack an id
  // would pass as one file.
  const std::optional<platform::FileId> x = platform::file_id(a);
  return x && x == platform::file_id(b);
}

namespace {

constexpr int kTemporaryTries = 10;

OutputPlace free_name(OutputNames& names, const fs::path& folder, const std::string& stem,
                      std::string_view ext, const fs::path& source) {
  OutputPlace place;
  place.claim = names.reserve(folder, stem, ext, source);
  place.final_path = place.claim.path();
  return place;
}

// The output is up to date when it is not older than its source (whole seconds apart from
// nothing: copies keep times exactly, and a file system's coarser clock rounds both alike).
bool up_to_date(const fs::path& output, const fs::path& source) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(output, ec);
  // An empty file can be left by a run that broke off, so it does not count as finished, however
  // new it is.
  if (ec || size == 0) return false;
  const fs::file_time_type made = fs::last_write_time(output, ec);
  if (ec) return false;
  const fs::file_time_type changed = fs::last_write_time(source, ec);
  return !ec && made >= changed;
}

}  // namespace

void WrittenOutputs::add(const fs::path& output) {
  std::lock_guard lock(mutex_);
  paths_.insert(platform::path_key(output));
}

bool WrittenOutputs::has(const fs::path& output) const {
  std::lock_guard lock(mutex_);
  return paths_.count(platform::path_key(output)) != 0;
}

AtTarget look_at_target(const fs::path& target, const fs::path& source, ExistingRule rule) {
  std::error_code ec;
  // symlink_status does not follow a link at the target itself, so a link to some other file, or a
  // dangling one, ends as in_the_way instead of being written through. A link to the source is
  // caught first, by same_file.
  const fs::file_status st = fs::symlink_status(target, ec);
  if (target == source || (fs::exists(st) && same_file(target, source)))
    return AtTarget::the_source;
  if (!fs::exists(st)) return AtTarget::nothing;
  if (!fs::is_regular_file(st)) return AtTarget::in_the_way;
  return rule == ExistingRule::skip && up_to_date(target, source) ? AtTarget::up_to_date
                                                                  : AtTarget::to_replace;
}

OutputPlace place_output(OutputNames& names, const fs::path& folder, const std::string& stem,
                         std::string_view ext, const fs::path& source, ExistingRule rule,
                         const WrittenOutputs* written) {
  const std::string e(ext);
  const fs::path target = folder / platform::path_from_text(stem + "." + e);
  if (rule == ExistingRule::rename) return free_name(names, folder, stem, ext, source);

  OutputPlace place;
  place.final_path = target;
  const AtTarget at = look_at_target(target, source, rule);
  if (at == AtTarget::the_source) {
    place.kind = OutputPlace::Kind::is_source;
    return place;
  }
  // A name in `written` is tested before the other cases, because that file comes from another
  // source of this batch: under "skip" it would look up to date, under "replace" it would be
  // overwritten.
  if (at == AtTarget::nothing || (written && written->has(target)))
    return free_name(names, folder, stem, ext, source);
  if (at == AtTarget::in_the_way) {
    place.kind = OutputPlace::Kind::in_the_way;
    return place;
  }
  std::optional<OutputName> kept = names.hold(target);
  // Another job of this run writes that output now (two sources of one stem).
  if (!kept) return free_name(names, folder, stem, ext, source);
  // Tested only after the hold succeeded: a file that another job is replacing at this moment must
  // not be reported as finished.
  if (at == AtTarget::up_to_date) {
    place.kind = OutputPlace::Kind::up_to_date;
    return place;
  }
  // For talk.mp3 the names tried are .talk.new.mp3, .talk.new1.mp3 and so on to .talk.new9.mp3.
  // Each must be free among the jobs (hold) and on disk (create_new_file), so a leftover from
  // another run is passed over, not overwritten.
  for (int n = 0; n < kTemporaryTries; ++n) {
    const fs::path temporary =
        folder / platform::path_from_text("." + stem +
                                          (n == 0 ? ".new" : ".new" + std::to_string(n)) + "." + e);
    std::optional<OutputName> claim = names.hold(temporary);
    if (!claim) continue;
    platform::File made;
    switch (platform::create_new_file(temporary, /*follow_links=*/false, made)) {
      case platform::Created::exists:
        continue;
      case platform::Created::made:
      case platform::Created::failed:  // the engine meets the same fault and reports it
        place.claim = std::move(*claim);
        place.kept = std::move(kept);
        return place;
    }
  }
  // With all ten names taken the output gets a free name. That place has no `kept`, so
  // settle_output leaves the old file alone.
  return free_name(names, folder, stem, ext, source);
}

Status settle_output(const OutputPlace& place) {
  // An output under a free name was written at its final path already, so there is nothing to
  // move.
  if (!place.replaces()) return {};
  (void)platform::sync_file(place.claim.path());
  // Once more at the last moment: a folder or the source itself may have taken the name since.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(place.final_path, ec);
  if (fs::exists(st) && !fs::is_regular_file(st))
    return fail(tr(kOutputInTheWayMessage,
                   {{"name", text::utf8_lossy(platform::path_text(place.final_path.filename()))}}));
  return platform::replace_durably(place.claim.path(), place.final_path);
}

}  // namespace tf

namespace tf {

Result<JobResult> unwritten_outcome(const OutputPlace& place, const fs::path& source,
                                    const Item& item, const JobOptions& options,
                                    const JobServices& services) {
  const std::string name = text::utf8_lossy(platform::path_text(place.final_path.filename()));
  switch (place.kind) {
    case OutputPlace::Kind::is_source:
      return fail(tr(kOutputIsSourceMessage));
    case OutputPlace::Kind::in_the_way:
      return fail(tr(kOutputInTheWayMessage, {{"name", name}}));
    case OutputPlace::Kind::up_to_date:
    case OutputPlace::Kind::write:
      break;
  }
  JobResult r;
  r.out = text::utf8_lossy(platform::path_text(place.final_path));
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(place.final_path, ec);
  // A size that cannot be read is reported as 0 and does not fail the job.
  r.size = ec ? 0 : size;
  r.outcome = Outcome::up_to_date;
  if (options.side_files && services.side_files)
    r.side_files =
        services.side_files->copy_for(source, source_tree(source, item.folder), place.final_path);
  return r;
}

}  // namespace tf
