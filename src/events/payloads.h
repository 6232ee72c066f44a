#pragma once
// Builders for the payload types. Members come out in byte order of their names, a
// non-finite float becomes null, and "integer 0" members are written as the integer 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tf::payload {

Json formats(Json format_list);
// Media files a probe_files call left out for lying deeper than `limit` folder levels.
struct ProbeDepth {
  std::uint64_t limit = 0;
  std::uint64_t too_deep = 0;
  bool at_least = false;  // the count stopped at its bound
};
// How far the probe_files call that the caller numbered `ticket` has come (probe/probe.h).
// `limit` is the most files one call reads; `walking`: the walk still finds files, so
// `total` (the files found so far) will grow.
Json probe_progress(std::uint64_t ticket, std::uint64_t done, std::uint64_t total,
                    std::uint64_t limit, std::uint64_t left_out, bool left_out_at_least,
                    const ProbeDepth& depth, bool walking = false);
// The next records of a streaming probe_files (or restore_queue) call, in order.
Json probe_rows(std::uint64_t ticket, Json records);
Json add(const std::vector<std::string>& paths, bool auto_convert);

Json engine_download_begins();  // {"pct":0,"state":"downloading","type":"engine"}
Json engine_progress(std::uint64_t got, std::uint64_t total, double pct);
Json engine_ready();
Json engine_error(const std::string& error);

Json start(std::uint64_t id, const std::string& out);
// `phase`: what is under way when it is not the conversion itself ("measure": the loudness
// pass); the member is left out when empty.
Json progress(std::uint64_t id, double pct, const std::string& speed, std::string_view phase = {});
// `loudness`: how the level was evened (an object), left out when null.
Json done(std::uint64_t id, const std::string& out, std::uint64_t size, double secs,
          Json loudness = nullptr);
// What else a "done" tells, each member left out when it says nothing new: `outcome`
// ("up_to_date": the earlier output stands and nothing was converted; "copied": the sound was
// kept as it is), `source` ("trashed", or "stayed": it was to go to the trash and cannot),
// `side_files` (pictures and lyrics copied beside the output) and `note` (sentences for the
// person: another quality than the chosen one, a source that stayed).
struct DoneDetails {
  std::string_view outcome = {};
  std::string_view source = {};
  std::uint64_t side_files = 0;
  std::string note = {};
};
Json done_with(Json done, const DoneDetails& details);
// `details`: the engine's own lines about the fault, left out when empty.
Json error(std::uint64_t id, const std::string& error, const std::string& details = {});
Json cancelled(std::uint64_t id);
Json batch_done();

// Files a watched folder brought, as probe records (probe/probe.h), taken in this order; they
// convert without a request.
Json watch_files(Json records);
// What the watch does now: `on` (watching was asked for), `owner` (this process watches: only
// one process at a time does), the folders, and how many files have arrived and are not
// converted yet.
Json watch_status(bool on, bool owner, Json folders, std::uint64_t waiting);

Json update_downloading(const std::string& version);
Json update_ready(const std::string& version, const std::string& notes);
Json update_error();

// A float member: null when not finite.
Json number_or_null(double v);

}  // namespace tf::payload
