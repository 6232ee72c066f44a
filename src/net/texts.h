#pragma once
// The HTTP client's failure texts that reach a person (see base/texts.h), through the engine
// overlay, and the front ends' line when there is no client to be had. libcurl's own
// descriptions are passed on as they are.

#include "base/texts.h"

namespace tf {

// {reason}: why HttpClient::create() failed (the system's or libcurl's text).
inline constexpr const char* kHttpClientNotSetUpMessage =
    N_("The HTTP client could not be set up: {reason}");
inline constexpr const char* kHttpNotStartedMessage = N_("Could not start the HTTP request.");
inline constexpr const char* kHttpTooLargeMessage = N_("The answer was too large.");
inline constexpr const char* kHttpTimedOutMessage = N_("The operation timed out.");
inline constexpr const char* kHttpBadAddressMessage =
    N_("The address is not a valid http or https address.");
inline constexpr const char* kHttpInsecureRedirectMessage =
    N_("A redirect from https to plain http was refused.");
inline constexpr const char* kHttpUntrustedMessage = N_("The server's certificate is not trusted.");
// {count}: the most redirects followed.
inline constexpr const char* kHttpTooManyRedirects = N_("Maximum ({count}) redirects followed");
inline constexpr const char* kHttpCutShortMessage =
    N_("The connection closed before the whole answer arrived.");
// {code}: the system's error number, when it has no text for it.
inline constexpr const char* kHttpFailedWithCode = N_("HTTP transfer failed (error {code})");

}  // namespace tf
