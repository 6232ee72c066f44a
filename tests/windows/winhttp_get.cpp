// A small WinHTTP client for checking HTTPS under Wine:
//   winhttp_get [--trust ca.pem] https://localhost:PORT/path
// With --trust it first adds the PEM certificate to the machine's root store (the prefix's
// registry under Wine). Prints the status and the body; exits 0 only on status 200, 2 when
// the request fails (the system's error code on standard error).
#include <windows.h>
// after windows.h, which they need
#include <wincrypt.h>
#include <winhttp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Fetches one URL and turns the outcome into an exit code, optionally after installing a
// certificate authority. The two steps share no variables: what links them is the system root
// store, which must hold the authority before the TLS handshake checks the server's certificate.
// So wmain runs the store step first, stops on its nonzero result, and otherwise returns the
// result of the request.
int trust(const wchar_t* pem_path) {
  std::ifstream in(pem_path, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  // With no output buffer, this call only checks the PEM text and reports the decoded size; the
  // second call fills a buffer of that size.
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr))
    return std::fprintf(stderr, "not a PEM certificate\n"), 1;
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!root) return std::fprintf(stderr, "root store: %lu\n", GetLastError()), 1;
  // Replacing an existing entry lets repeated runs with the same certificate succeed.
  BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                reinterpret_cast<const BYTE*>(der.data()), size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  // Saved at once, since closing the store may overwrite the thread's last error.
  DWORD error = GetLastError();
  CertCloseStore(root, 0);
  if (!added) return std::fprintf(stderr, "adding the authority: %lu\n", error), 1;
  return 0;
}

int get(const wchar_t* url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256], path[2048];
  parts.lpszHostName = host;
  // Lengths count wide characters, not bytes. A host or path that does not fit makes
  // WinHttpCrackUrl fail, which ends in "bad address".
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(url, 0, 0, &parts)) return std::fprintf(stderr, "bad address\n"), 1;
  HINTERNET session = WinHttpOpen(L"tonefold-check", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  // Each handle is opened only if the one before it exists, so a failure at any stage leaves
  // request null and reaches the single error branch below.
  HINTERNET connection = session ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
  DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  HINTERNET request =
      connection ? WinHttpOpenRequest(connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags)
                 : nullptr;
  int code = 2;
  if (request &&
      WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                         0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    DWORD status = 0, size = sizeof status;
    // The number flag makes WinHTTP store the status as a DWORD instead of text.
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    std::printf("status %lu\n", status);
    char buf[4096];
    DWORD got = 0;
    // A successful read of zero bytes marks the end of the body.
    while (WinHttpReadData(request, buf, sizeof buf, &got) && got > 0)
      std::fwrite(buf, 1, got, stdout);
    code = status == 200 ? 0 : 1;
  } else {
    // The error code is read before the handles are closed, as those calls could change it.
    std::fprintf(stderr, "request failed: %lu\n", GetLastError());
  }
  if (request) WinHttpCloseHandle(request);
  if (connection) WinHttpCloseHandle(connection);
  if (session) WinHttpCloseHandle(session);
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  // Program name, option, file and URL make four arguments, so the URL is then at index 3.
  if (argc > 3 && std::wstring(argv[1]) == L"--trust") {
    if (int rc = trust(argv[2])) return rc;
    i = 3;
  }
  if (i >= argc) return std::fprintf(stderr, "usage: winhttp_get [--trust ca.pem] URL\n"), 1;
  return get(argv[i]);
}
