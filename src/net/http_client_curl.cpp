// The HTTP client's transport on Linux: libcurl.
#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "net/http_transport.h"
#include "net/texts.h"

namespace tf {

namespace {

using http_detail::kMaxRedirects;
using http_detail::read_whole_file;
using http_detail::starts_with_https;

// libcurl's global state belongs to the process and must be set up once, before any handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where this libcurl looks for the system's certificate authorities.
std::string system_ca_file() {
  CURL* h = curl_easy_init();
  if (!h) return {};
  char* path = nullptr;
  std::string out;
  if (curl_easy_getinfo(h, CURLINFO_CAINFO, &path) == CURLE_OK && path) out = path;
  curl_easy_cleanup(h);
  return out;
}

}  // namespace

struct HttpClient::Impl {
  CURLSH* share = nullptr;
  // One lock per kind of shared data (DNS cache, TLS sessions).
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  // Idle easy handles. Each keeps its own live connections, so taking one back from here is
  // what reuses a connection to the same server.
  std::mutex pool_mutex;
  std::vector<CURL*> idle;
  // System authorities plus the extra ones, when the build names extra ones.
  std::string ca_bundle;

  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    if (share) curl_share_cleanup(share);
  }

  CURL* take() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* h) {
    std::lock_guard lock(pool_mutex);
    if (idle.size() < 8) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
};

namespace {

// Per-transfer state seen by libcurl's callbacks.
struct Transfer {
  CURL* handle;
  const HttpClient::HeadHandler* on_head;
  const HttpClient::ChunkHandler* on_chunk;
  bool head_sent = false;
  std::optional<Error> stopped;  // the handler's error that stopped the transfer

  HttpHead head() const {
    HttpHead h;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &h.status);
    h.reason = std::string(http_reason_phrase(h.status));
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      h.content_length = static_cast<std::uint64_t>(length);
    return h;
  }

  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    Status s = (*on_head)(head());
    if (!s) stopped = Error{s.error()};
    return s.ok();
  }
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t->send_head()) return 0;
  Status s = (*t->on_chunk)(std::string_view(data, n));
  if (!s) {
    t->stopped = Error{s.error()};
    return 0;
  }
  return n;
}

}  // namespace

Result<HttpClient> HttpClient::create(const HttpOptions& options) {
  global_init();
  auto impl = std::make_shared<Impl>();
  impl->share = curl_share_init();
  if (!impl->share) return fail(std::strerror(ENOMEM));  // its only failure: no memory left
  curl_lock_function lock = [](CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  };
  curl_unlock_function unlock = [](CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  };
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, unlock);
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

  if (!options.extra_ca_file.empty()) {
    // libcurl takes one bundle, so the extra authorities are added to the system's rather
    // than replacing them.
    auto extra = read_whole_file(options.extra_ca_file);
    if (!extra) return fail(extra.error());
    std::string system = system_ca_file();
    if (!system.empty()) {
      auto sys = read_whole_file(system);
      if (sys) impl->ca_bundle = std::move(*sys) + "\n";
    }
    impl->ca_bundle += *extra;
  }

  HttpClient c;
  c.impl_ = std::move(impl);
  return c;
}

Status HttpClient::get_stream(const HttpRequest& request, const HeadHandler& on_head,
                              const ChunkHandler& on_chunk) const {
  CURL* h = impl_->take();
  if (!h) return fail(tr(kHttpNotStartedMessage));

  Transfer t{h, &on_head, &on_chunk, false, std::nullopt};
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Once a request has started on https, no redirect may take it to plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   starts_with_https(request.url) ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!impl_->ca_bundle.empty()) {
    curl_blob blob{impl_->ca_bundle.data(), impl_->ca_bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(h);
  // An empty body never reaches the write callback; the head is still owed.
  if (rc == CURLE_OK) t.send_head();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  impl_->give_back(h);

  if (t.stopped) return *t.stopped;
  if (rc != CURLE_OK) return fail(error_text[0] ? error_text : curl_easy_strerror(rc));
  return {};
}

}  // namespace tf
