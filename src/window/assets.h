#pragma once
// The page's own origin: app://tonefold/, served from the GResource compiled into the program.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tf::window {

inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://tonefold";
inline constexpr const char* kStartPage = "app://tonefold/index.html";

// Whether uri belongs to the app's own page (exact scheme and host; any path).
bool is_own_uri(std::string_view uri);

// Registers the scheme on the context (GTK thread, before the first load). The page may load
// nothing but these assets: the answers carry a content security policy that keeps fetches,
// frames, scripts and styles on the app's own origin.
void register_asset_scheme(WebKitWebContext* context);

// Raw bytes of a compiled-in resource below /app/tonefold/ (for example "bridge.js"); empty
// when it does not exist.
std::string resource_text(const char* name);

}  // namespace tf::window
