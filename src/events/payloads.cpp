/*
 * Turns plain values into the JSON payloads that EventChannel carries to a front end. The "type"
 * member names the kind of event, and where one type covers several stages, as "engine" and
 * "update" do, "state" tells them apart. The builders share no state and send nothing themselves:
 * a caller builds a payload, then hands it to one of the channel's senders. Optional members are
 * added after the fixed ones and only when they carry something, so a reader must expect them to
 * be absent.
 */
#include "events/payloads.h"

#include <cmath>

namespace tf::payload {

// JSON has no spelling for NaN or infinity, so a percentage worked out as 0.0 / 0.0 goes out as
// null.
Json number_or_null(double v) {
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

Json formats(Json format_list) {
  return {{"type", "formats"}, {"formats", std::move(format_list)}};
}

Json probe_progress(std::uint64_t ticket, std::uint64_t done, std::uint64_t total,
                    std::uint64_t limit, std::uint64_t left_out, bool left_out_at_least,
                    const ProbeDepth& depth, bool walking) {
  // `depth` is flattened into the payload: {3, 5, true} becomes depth_limit 3, too_deep 5 and
  // too_deep_at_least true. "limit" counts files, "depth_limit" folder levels.
  return {{"type", "probe_progress"},
          {"ticket", ticket},
          {"done", done},
          {"total", total},
          {"limit", limit},
          {"left_out", left_out},
          {"left_out_at_least", left_out_at_least},
          {"depth_limit", depth.limit},
          {"too_deep", depth.too_deep},
          {"too_deep_at_least", depth.at_least},
          {"walking", walking}};
}

Json probe_rows(std::uint64_t ticket, Json records) {
  return {{"type", "probe_rows"}, {"ticket", ticket}, {"records", std::move(records)}};
}

Json add(const std::vector<std::string>& paths, bool auto_convert) {
  return {{"type", "add"}, {"paths", paths}, {"auto", auto_convert}};
}

Json engine_download_begins() {
  return {{"type", "engine"}, {"state", "downloading"}, {"pct", 0}};
}

// `pct` is taken as the caller worked it out; it is not checked against `got` and `total`.
Json engine_progress(std::uint64_t got, std::uint64_t total, double pct) {
  return {{"type", "engine"},
          {"state", "downloading"},
          {"pct", number_or_null(pct)},
          {"got", got},
          {"total", total}};
}

Json engine_ready() {
  return {{"type", "engine"}, {"state", "ready"}};
}

// The type stays "engine", which keeps this apart from error(), whose type is "error" and which
// carries an id.
Json engine_error(const std::string& error) {
  return {{"type", "engine"}, {"state", "error"}, {"error", error}};
}

Json start(std::uint64_t id, const std::string& out) {
  return {{"type", "start"}, {"id", id}, {"out", out}};
}

Json progress(std::uint64_t id, double pct, const std::string& speed, std::string_view phase) {
  Json p = {{"type", "progress"}, {"id", id}, {"pct", number_or_null(pct)}, {"speed", speed}};
  // Copied into a string, so the payload does not depend on the buffer behind the view.
  if (!phase.empty()) p["phase"] = std::string(phase);
  return p;
}

Json done(std::uint64_t id, const std::string& out, std::uint64_t size, double secs,
          Json loudness) {
  Json p = {
      {"type", "done"}, {"id", id}, {"out", out}, {"size", size}, {"secs", number_or_null(secs)}};
  if (!loudness.is_null()) p["loudness"] = std::move(loudness);
  return p;
}

// Extends a payload made by done(). With outcome "copied" and side_files 2 it gains just those two
// members; with default details it comes back unchanged.
Json done_with(Json done, const DoneDetails& d) {
  if (!d.outcome.empty()) done["outcome"] = std::string(d.outcome);
  if (!d.source.empty()) done["source"] = std::string(d.source);
  if (d.side_files != 0) done["side_files"] = d.side_files;
  if (!d.note.empty()) done["note"] = d.note;
  return done;
}

Json error(std::uint64_t id, const std::string& error, const std::string& details) {
  Json p = {{"type", "error"}, {"id", id}, {"error", error}};
  if (!details.empty()) p["details"] = details;
  return p;
}

Json cancelled(std::uint64_t id) {
  return {{"type", "cancelled"}, {"id", id}};
}

Json batch_done() {
  return {{"type", "batch_done"}};
}

Json watch_files(Json records) {
  return {{"type", "watch_files"}, {"files", std::move(records)}};
}

Json watch_status(bool on, bool owner, Json folders, std::uint64_t waiting) {
  return {{"type", "watch"},
          {"on", on},
          {"owner", owner},
          {"folders", std::move(folders)},
          {"waiting", waiting}};
}

Json update_downloading(const std::string& version) {
  return {{"type", "update"}, {"state", "downloading"}, {"version", version}, {"pct", 0}};
}

Json update_ready(const std::string& version, const std::string& notes) {
  return {{"type", "update"}, {"state", "ready"}, {"version", version}, {"notes", notes}};
}

Json update_error() {
  return {{"type", "update"}, {"state", "error"}};
}

}  // namespace tf::payload
