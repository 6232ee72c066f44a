// The HTTP client's transport on Windows: WinHTTP, with the system's proxy settings and
// certificate store. Redirects are followed here, one hop at a time, so that every hop obeys
// the same rules as on Linux (at most 10, never from https to plain http) and, when the build
// names extra certificate authorities, every hop's certificate is checked against them.
#include <windows.h>
// after windows.h, which they need
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "net/http_client.h"
#include "net/http_transport.h"
#include "net/texts.h"
#include "platform/windows/wide.h"

namespace tf {

namespace {

using Clock = std::chrono::steady_clock;
using platform::windows::narrow;
using platform::windows::widen;

// The closers let unique_ptr release Windows handles on every return path; it does not call them
// for a null handle.
struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

struct StoreCloser {
  void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct CertCloser {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertCloser>;

// Turns a Windows error code into one line of text. Time-outs get the program's own message, and a
// code without a system text is reported by its number.
std::string winhttp_error(DWORD code) {
  if (code == ERROR_WINHTTP_TIMEOUT) return tr(kHttpTimedOutMessage);
  wchar_t* text = nullptr;
  // WinHTTP's own messages live in winhttp.dll, other codes in the system table, so both are
  // searched. Inserts are ignored because no arguments are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
  // FormatMessageW allocated this buffer, so it has to go back through LocalFree.
  if (text) LocalFree(text);
  // System messages usually end in a line break, which would split the line they are shown in.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
    message.pop_back();
  if (message.empty()) return tr(kHttpFailedWithCode, {{"code", std::to_string(code)}});
  return narrow(message);
}

// Call it directly after the failing function. In a return statement it reads the code before the
// local handles are closed, so closing them cannot replace it.
Status last_error() {
  return fail(winhttp_error(GetLastError()));
}

// The certificates of a PEM file, in a store of their own.
Result<Store> load_authorities(const std::string& pem) {
  // A memory store belongs to this process alone; nothing is added to the user's or machine's
  // certificate stores.
  Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) return fail(winhttp_error(GetLastError()));
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::size_t at = 0;
  int added = 0;
  while ((at = pem.find(kBegin, at)) != std::string::npos) {
    // A block without its end marker stops the search, but the certificates added before it are
    // kept.
    std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    end += kEnd.size();
    DWORD size = 0;
    const char* block = pem.data() + at;
    DWORD length = static_cast<DWORD>(end - at);
    // The first call only reports the decoded size, the second fills the buffer. A block that does
    // not decode is skipped and the search goes on behind it.
    if (CryptStringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                             nullptr)) {
      std::vector<BYTE> der(size);
      if (CryptStringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                               nullptr) &&
          CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                           CERT_STORE_ADD_ALWAYS, nullptr))
        ++added;
    }
    at = end;
  }
  // A file that yields no certificate is an error, so a wrong file shows up at start and not as
  // failed requests later.
  if (added == 0) return fail("no certificate in the extra certificate authority file");
  return store;
}

struct Url {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
};

std::optional<Url> crack(const std::wstring& text) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 asks for a pointer into `text` instead of a copy. The parts are not
  // null-terminated there, so they are read with their lengths below.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts))
    return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return std::nullopt;
  Url url;
  url.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  url.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  url.port = parts.nPort;
  url.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query comes separately, with its question mark, and has to be joined to the path again.
  url.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // A request target must start with a slash: an empty path becomes "/", and a bare "?q=1" becomes
  // "/?q=1".
  if (url.path.empty() || url.path[0] != L'/') url.path.insert(0, L"/");
  if (url.host.empty()) return std::nullopt;
  return url;
}

// A redirect's target against the address it came from.
std::wstring resolve(const std::wstring& base, const std::wstring& location) {
  auto scheme_end = base.find(L"://");
  if (location.find(L"://") != std::wstring::npos) return location;
  if (scheme_end == std::wstring::npos) return location;
  // A location starting with two slashes names a new host but keeps the scheme, so the base is cut
  // just after its colon.
  if (location.rfind(L"//", 0) == 0) return base.substr(0, scheme_end + 1) + location;
  // Skips the three characters of "://" so that the slash found is the one that starts the path.
  auto path_at = base.find(L'/', scheme_end + 3);
  std::wstring origin = path_at == std::wstring::npos ? base : base.substr(0, path_at);
  if (!location.empty() && location[0] == L'/') return origin + location;
  std::wstring path = path_at == std::wstring::npos ? L"/" : base.substr(path_at);
  // The base's query goes first, since a slash inside it would mislead the search for the last
  // directory. From "/a/b?x=/y", the location "c" gives "/a/c".
  path = path.substr(0, path.find_first_of(L"?#"));
  return origin + path.substr(0, path.rfind(L'/') + 1) + location;
}

// Returns a response header's text, or nothing when the header is absent or cannot be read.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  // The call without a buffer is meant to fail this way and leave the needed size in bytes. Any
  // other error means there is no value to fetch.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  // After success the size no longer counts the terminating null, so this also trims the spare
  // characters.
  value.resize(size / sizeof(wchar_t));
  return value;
}

std::optional<std::uint64_t> exact_length(const std::wstring& text) {
  // Nineteen digits always fit in 64 bits, while twenty may overflow. Longer text counts as no
  // length at all, as does text with anything but digits.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return n;
}

// Other 3xx codes, such as 304, are handed to the caller as final responses.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

struct HttpClient::Impl {
  Internet session;
  Store extra_authorities;  // only when the build names extra ones

  ~Impl() = default;

  // Whether the server certificate of `request` leads to one of the extra authorities, or to
  // one the system trusts. WinHTTP has already checked its name and dates.
  bool trusted(HINTERNET request) const {
    PCCERT_CONTEXT raw = nullptr;
    DWORD size = sizeof raw;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || !raw)
      return false;
    // The query hands over a certificate context that the caller must free; the wrapper does so on
    // every return.
    Cert server(raw);
    // The collection joins the certificates the server sent with the extra ones, so that the chain
    // can be built through either.
    Store all(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!all) return false;
    CertAddStoreToCollection(all.get(), server->hCertStore, 0, 0);
    CertAddStoreToCollection(all.get(), extra_authorities.get(), 0, 0);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, server.get(), nullptr, all.get(), &para, 0, nullptr,
                                 &chain))
      return false;
    bool ok = false;
    // The status is a set of bits and is compared whole. An untrusted root is forgiven only when
    // it is the sole error; together with an expired certificate, for example, the chain is
    // refused.
    DWORD errors = chain->TrustStatus.dwErrorStatus;
    if (errors == CERT_TRUST_NO_ERROR) {
      ok = true;
    } else if (errors == CERT_TRUST_IS_UNTRUSTED_ROOT && chain->cChain > 0) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      // The last element of the chain is its root. It must itself be in the extra store; a
      // certificate lower in the chain does not count.
      PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
      ok = CertFindCertificateInStore(extra_authorities.get(), X509_ASN_ENCODING, 0,
                                      CERT_FIND_EXISTING, root, nullptr) != nullptr;
    }
    CertFreeCertificateChain(chain);
    return ok;
  }
};

Result<HttpClient> HttpClient::create(const HttpOptions& options) {
  auto impl = std::make_shared<Impl>();
  impl->session.reset(WinHttpOpen(L"Tonefold", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!impl->session) return fail(winhttp_error(GetLastError()));
  // When a file is named, failing to read or parse it fails create(), so the client never runs
  // without the authorities it was told to use.
  if (!options.extra_ca_file.empty()) {
    auto pem = http_detail::read_whole_file(options.extra_ca_file);
    if (!pem) return fail(pem.error());
    auto store = load_authorities(*pem);
    if (!store) return fail(store.error());
    impl->extra_authorities = std::move(*store);
  }
  HttpClient c;
  c.impl_ = std::move(impl);
  return c;
}

Status HttpClient::get_stream(const HttpRequest& request, const HeadHandler& on_head,
                              const ChunkHandler& on_chunk) const {
  // One deadline covers all hops and the body. If redirects use 45 of 60 seconds, 15 remain for
  // the rest.
  const auto deadline = Clock::now() + request.timeout;
  auto left_ms = [&]() -> int {
    // Rounding up keeps 0 for a deadline that has passed: 0.3 ms left gives 1. That matters
    // because WinHTTP takes a time-out of 0 as no limit. The upper bound keeps the value within an
    // int.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
  };
  const bool started_https = http_detail::starts_with_https(request.url);
  // The session is shared and has a fixed agent name, so each request brings its own as an
  // additional header.
  const std::wstring agent = L"User-Agent: " + widen(request.user_agent);
  std::wstring address = widen(request.url);

  for (long hop = 0;; ++hop) {
    auto url = crack(address);
    if (!url) return fail(tr(kHttpBadAddressMessage));
    // Judged by the address the request started with, and before connecting, so nothing is sent
    // over plain http.
    if (started_https && !url->https) return fail(tr(kHttpInsecureRedirectMessage));
    // Locals are destroyed in reverse order, so each request handle closes before its connection,
    // also when the loop continues with the next hop.
    Internet connection(WinHttpConnect(impl_->session.get(), url->host.c_str(), url->port, 0));
    if (!connection) return last_error();
    Internet req(WinHttpOpenRequest(connection.get(), L"GET", url->path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    url->https ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return last_error();
    // Without this WinHTTP would follow redirects by itself, and the checks of this loop would not
    // see the hops between.
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
    if (url->https && impl_->extra_authorities) {
      // The chain is checked below, against the system's and the extra authorities.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(req.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    int ms = left_ms();
    if (ms == 0) return fail(tr(kHttpTimedOutMessage));
    WinHttpSetTimeouts(req.get(), ms, ms, ms, ms);
    // The length -1 tells WinHTTP that the header string is null-terminated.
    if (!WinHttpSendRequest(req.get(), agent.c_str(), static_cast<DWORD>(-1),
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(req.get(), nullptr))
      return last_error();
    // Comes before the status is read, so an untrusted server can neither redirect the request nor
    // reach the handlers.
    if (url->https && impl_->extra_authorities && !impl_->trusted(req.get()))
      return fail(tr(kHttpUntrustedMessage));

    HttpHead head;
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    head.status = static_cast<long>(status);
    // A redirect status without a Location header falls through and is delivered like any other
    // final response.
    if (is_redirect(head.status)) {
      if (auto location = header(req.get(), WINHTTP_QUERY_LOCATION)) {
        // `hop` equals the redirects followed so far. With a limit of 10, the eleventh request may
        // still answer, but not redirect again.
        if (hop >= http_detail::kMaxRedirects)
          return fail(
              tr(kHttpTooManyRedirects, {{"count", std::to_string(http_detail::kMaxRedirects)}}));
        // Resolved against the current hop's address, not the first one, as relative locations
        // refer to the page that sent them.
        address = resolve(address, *location);
        continue;
      }
    }
    head.reason = std::string(http_reason_phrase(head.status));
    if (auto length = header(req.get(), WINHTTP_QUERY_CONTENT_LENGTH))
      head.content_length = exact_length(*length);
    if (Status s = on_head(head); !s) return s;

    std::vector<char> buf(65536);
    std::uint64_t received = 0;
    for (;;) {
      // The time-outs are renewed before each read, so a server sending slowly cannot stretch the
      // transfer by restarting the full allowance with every piece.
      ms = left_ms();
      if (ms == 0) return fail(tr(kHttpTimedOutMessage));
      WinHttpSetTimeouts(req.get(), ms, ms, ms, ms);
      DWORD got = 0;
      if (!WinHttpReadData(req.get(), buf.data(), static_cast<DWORD>(buf.size()), &got))
        return last_error();
      if (got == 0) {
        // A connection closed early can look like a normal end; the announced length tells.
        if (head.content_length && received != *head.content_length)
          return fail(tr(kHttpCutShortMessage));
        return {};
      }
      received += got;
      // The view points into a buffer that the next read overwrites, so a handler must copy what
      // it wants to keep. Returning its error closes the handles and thereby ends the transfer.
      if (Status s = on_chunk(std::string_view(buf.data(), got)); !s) return s;
    }
  }
}

}  // namespace tf
