// The engine's loudness summary as the job finds it in a pass's description: any text may come
// before, around or instead of it. A summary that reads gives numbers that are finite or NaN,
// a plan from them keeps the true peak under the ceiling, and its filter chains build.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "convert/loudness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto report = tf::parse_loudnorm_report(text);
  if (!report) return 0;
  for (double v : {report->input_i, report->input_tp, report->input_lra, report->input_thresh})
    if (std::isinf(v)) std::abort();
  for (int target : {-23, -16, -14}) {
    auto plan = tf::plan_loudness(target, *report);
    if (!plan) continue;
    if (!(report->input_tp + plan->gain <= tf::kTruePeakCeiling)) std::abort();
    (void)tf::gain_filter(*plan, {48000, 2}, 48000);
    (void)tf::plan_summary(*plan);
  }
  return 0;
}
