#pragma once
// The one shared HTTP(S) client of the process, built on libcurl (Linux) or WinHTTP (Windows).
//
// Every request sets its own user agent and time-out; redirects are followed (at most 10),
// certificates are always verified, and a redirect never leaves https for plain http.
// Copies of the client are cheap handles to the same connection pool and may be used from
// any number of threads at once. Each call blocks the calling thread until the transfer ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tf {

struct HttpOptions {
  // A PEM file of certificate authorities trusted besides the system's. Empty: none.
  std::string extra_ca_file;
};

struct HttpRequest {
  std::string url;
  std::string user_agent;
  // Covers connecting, the response head and the whole body.
  std::chrono::seconds timeout{60};
};

// The head of the final response (after redirects).
struct HttpHead {
  long status = 0;
  std::string reason;  // the status's standard phrase, "<unknown status code>" where none
  std::optional<std::uint64_t> content_length;  // only an exact, announced length
};

struct HttpResponse {
  HttpHead head;
  std::string body;
};

class HttpClient {
 public:
  // Built once at start. create() takes the build's options (defined in app/, which knows
  // the deployment values). Fails only when the extra certificate authority file cannot be
  // read; a transport that cannot be set up (libcurl missing) fails each transfer instead.
  static Result<HttpClient> create();
  static Result<HttpClient> create(const HttpOptions& options);

  // Called once with the final response's head before any body chunk. An error stops the
  // transfer and becomes the result of get_stream.
  using HeadHandler = std::function<Status(const HttpHead&)>;
  // Called with each piece of the body, in order, as it arrives. An error stops the transfer
  // and becomes the result of get_stream.
  using ChunkHandler = std::function<Status(std::string_view chunk)>;

  // A streaming GET: the body is handed over piece by piece and never collected here.
  // Fails with the handlers' error, or with libcurl's description of a transfer failure
  // (no network, name not found, TLS failure, time-out, connection lost).
  Status get_stream(const HttpRequest& request, const HeadHandler& on_head,
                    const ChunkHandler& on_chunk) const;

  // A GET whose whole body is collected in memory, up to max_body bytes (more fails the
  // request). Any status is returned; the caller decides what it means.
  Result<HttpResponse> get(const HttpRequest& request, std::uint64_t max_body) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The standard reason phrase of an HTTP status code, "<unknown status code>" when it has none.
std::string_view http_reason_phrase(long status);

}  // namespace tf
