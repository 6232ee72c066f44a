// The HTTP client's transport on Linux: libcurl, opened at the first transfer.
//
// Linked, libcurl and the TLS, directory and SSH libraries it brings would be mapped and
// relocated at every start, several megabytes before the window's first frame, for a client
// that most runs first use 20 seconds in (the update check) or never. So only its header is
// used at build time, and the library (its Debian soname) is opened the first time a
// transfer starts. A system without it fails that transfer with the loader's reason.
#include <curl/curl.h>
#include <dlfcn.h>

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

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The part of libcurl's interface this transport calls, bound by name.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
};

struct LoadedCurl {
  Curl api;
  std::string error;  // empty once the library is open and its global state set up
};

// Binds one function; the first one missing names the failure.
template <class F>
void bind(void* library, const char* name, F& function, std::string& error) {
  function = reinterpret_cast<F>(dlsym(library, name));
  if (!function && error.empty()) error = std::string(kCurlLibrary) + ": no " + name;
}

LoadedCurl load_curl() {
  LoadedCurl loaded;
  // Never closed: libcurl's global state belongs to the process from here on.
  void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    loaded.error = why ? why : kCurlLibrary;
    return loaded;
  }
  Curl& c = loaded.api;
  std::string& e = loaded.error;
  bind(library, "curl_global_init", c.global_init, e);
  bind(library, "curl_easy_init", c.easy_init, e);
  bind(library, "curl_easy_cleanup", c.easy_cleanup, e);
  bind(library, "curl_easy_reset", c.easy_reset, e);
  bind(library, "curl_easy_setopt", c.easy_setopt, e);
  bind(library, "curl_easy_getinfo", c.easy_getinfo, e);
  bind(library, "curl_easy_perform", c.easy_perform, e);
  bind(library, "curl_easy_strerror", c.easy_strerror, e);
  bind(library, "curl_share_init", c.share_init, e);
  bind(library, "curl_share_setopt", c.share_setopt, e);
  bind(library, "curl_share_cleanup", c.share_cleanup, e);
  if (!e.empty()) return loaded;
  // The global state must be set up once, before any handle.
  if (CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) e = c.easy_strerror(rc);
  return loaded;
}

// libcurl, opened once for the process by the first caller; the others wait for it.
const LoadedCurl& curl_library() {
  static const LoadedCurl loaded = load_curl();
  return loaded;
}

// The bound interface. Only called once curl_library() has succeeded.
const Curl& curl() {
  return curl_library().api;
}

// Where this libcurl looks for the system's certificate authorities.
std::string system_ca_file() {
  CURL* h = curl().easy_init();
  if (!h) return {};
  char* path = nullptr;
  std::string out;
  if (curl().easy_getinfo(h, CURLINFO_CAINFO, &path) == CURLE_OK && path) out = path;
  curl().easy_cleanup(h);
  return out;
}

}  // namespace

struct HttpClient::Impl {
  // The extra authorities read at create(); joined with the system's at the first transfer.
  std::string extra_authorities;

  std::once_flag start_once;
  Status started;  // the first transfer's outcome of opening libcurl and the share handle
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
    for (CURL* h : idle) curl().easy_cleanup(h);
    if (share) curl().share_cleanup(share);
  }

  // Opens libcurl (once per process) and this client's share handle (once per client).
  const Status& start() {
    std::call_once(start_once, [this] { started = open(); });
    return started;
  }

  Status open() {
    if (const std::string& why = curl_library().error; !why.empty())
      return fail(tr(kHttpClientNotSetUpMessage, {{"reason", why}}));
    share = curl().share_init();
    // Its only failure: no memory left.
    if (!share) return fail(tr(kHttpClientNotSetUpMessage, {{"reason", std::strerror(ENOMEM)}}));
    curl_lock_function lock = [](CURL*, curl_lock_data data, curl_lock_access, void* user) {
      static_cast<Impl*>(user)->share_locks[data].lock();
    };
    curl_unlock_function unlock = [](CURL*, curl_lock_data data, void* user) {
      static_cast<Impl*>(user)->share_locks[data].unlock();
    };
    curl().share_setopt(share, CURLSHOPT_LOCKFUNC, lock);
    curl().share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock);
    curl().share_setopt(share, CURLSHOPT_USERDATA, this);
    curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

    if (!extra_authorities.empty()) {
      // libcurl takes one bundle, so the extra authorities are added to the system's rather
      // than replacing them.
      std::string system = system_ca_file();
      if (!system.empty()) {
        auto sys = read_whole_file(system);
        if (sys) ca_bundle = std::move(*sys) + "\n";
      }
      ca_bundle += extra_authorities;
    }
    return {};
  }

  CURL* take() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl().easy_reset(h);
        return h;
      }
    }
    return curl().easy_init();
  }

  void give_back(CURL* h) {
    std::lock_guard lock(pool_mutex);
    if (idle.size() < 8) {
      idle.push_back(h);
      return;
    }
    curl().easy_cleanup(h);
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
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &h.status);
    h.reason = std::string(http_reason_phrase(h.status));
    curl_off_t length = -1;
    if (curl().easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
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
  auto impl = std::make_shared<Impl>();
  if (!options.extra_ca_file.empty()) {
    auto extra = read_whole_file(options.extra_ca_file);
    if (!extra) return fail(extra.error());
    impl->extra_authorities = std::move(*extra);
  }
  HttpClient c;
  c.impl_ = std::move(impl);
  return c;
}

Status HttpClient::get_stream(const HttpRequest& request, const HeadHandler& on_head,
                              const ChunkHandler& on_chunk) const {
  if (const Status& started = impl_->start(); !started) return started;
  CURL* h = impl_->take();
  if (!h) return fail(tr(kHttpNotStartedMessage));

  Transfer t{h, &on_head, &on_chunk, false, std::nullopt};
  char error_text[CURL_ERROR_SIZE] = {};

  curl().easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl().easy_setopt(h, CURLOPT_SHARE, impl_->share);
  curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl().easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count() * 1000));
  curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl().easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Once a request has started on https, no redirect may take it to plain http.
  curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                     starts_with_https(request.url) ? "https" : "http,https");
  curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!impl_->ca_bundle.empty()) {
    curl_blob blob{impl_->ca_bundle.data(), impl_->ca_bundle.size(), CURL_BLOB_NOCOPY};
    curl().easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl().easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl().easy_perform(h);
  // An empty body never reaches the write callback; the head is still owed.
  if (rc == CURLE_OK) t.send_head();
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  impl_->give_back(h);

  if (t.stopped) return *t.stopped;
  if (rc != CURLE_OK) return fail(error_text[0] ? error_text : curl().easy_strerror(rc));
  return {};
}

}  // namespace tf
