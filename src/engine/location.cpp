// Placeholder until the engine runner lands.
#include "engine/location.h"

namespace tf {

std::filesystem::path engine_dir() { return {}; }
std::filesystem::path engine_path() { return {}; }
bool engine_present() { return false; }
std::optional<std::filesystem::path> find_engine_exe(const std::filesystem::path&) { return {}; }
bool engine_runs(const std::filesystem::path&) { return false; }
EncoderSet engine_encoders() { return {}; }
void reset_encoder_cache() {}

}  // namespace tf
