/*
 * Holds the parts of the HTTP client that do not depend on the transport: the https test, reading
 * a file whole, the reason phrase lookup and the collecting GET. get() builds on get_stream(),
 * whose handlers run during that call and fill one local response, first the head and then the
 * body piece by piece. An error from either handler ends the transfer and comes back as the error
 * of get().
 */
#include "net/http_client.h"

#include <array>
#include <fstream>
#include <sstream>

#include "net/http_transport.h"
#include "net/texts.h"

namespace tf {

namespace {

struct Phrase {
  long code;
  std::string_view text;
};

// The registered reason phrases (IANA HTTP status code registry).
constexpr auto kPhrases = std::to_array<Phrase>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

}  // namespace

namespace http_detail {

bool starts_with_https(std::string_view url) {
  static constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

Result<std::string> read_whole_file(const std::string& path) {
  // The path's bytes are taken as UTF-8. Passing the plain string would make Windows read them in
  // its own code page and miss names outside ASCII.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) return fail("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace http_detail

// The returned view points at a string literal, so callers may keep it for the life of the
// process.
std::string_view http_reason_phrase(long status) {
  for (const Phrase& p : kPhrases)
    if (p.code == status) return p.text;
  return "<unknown status code>";
}

Result<HttpResponse> HttpClient::get(const HttpRequest& request, std::uint64_t max_body) const {
  HttpResponse out;
  Status s = get_stream(
      request,
      [&](const HttpHead& head) -> Status {
        out.head = head;
        // The announced length only saves reallocations. One above max_body reserves nothing, and
        // the request then fails once the body itself passes the limit.
        if (head.content_length && *head.content_length <= max_body)
          out.body.reserve(static_cast<std::size_t>(*head.content_length));
        return {};
      },
      [&](std::string_view chunk) -> Status {
        // Tested before appending, so the body never exceeds the limit. With max_body 10, chunks
        // of 6 and 4 bytes pass, while 6 and 5 fail at the second.
        if (out.body.size() + chunk.size() > max_body) return fail(tr(kHttpTooLargeMessage));
        out.body.append(chunk);
        return {};
      });
  if (!s) return fail(s.error());
  return out;
}

}  // namespace tf
