/*
 * Holds the program's identity as compile-time constants.
 */
#pragma once

namespace tf::product {

// Also a folder name in the run configuration's paths, so changing it moves the data folder.
inline constexpr const char* name = "Tonefold";
inline constexpr const char* version = "1.0.0";
// Spells out name and version again, so it must change with them.
inline constexpr const char* user_agent = "Tonefold/1.0.0 (Linux)";
inline constexpr const char* developer = "The Tonefold developers";
inline constexpr const char* site = "https://tonefold.app";

}  // namespace tf::product
