// The shared HTTP client against a real HTTPS server on 127.0.0.1.
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/product.h"
#include "support/https_server.h"

namespace tf {
namespace {

using test::HttpsServer;

// Sends requests through HttpClient over real TLS connections and checks what reaches the caller:
// the head, the pieces of the body and the final status. stream() is the common path, which
// gathers what both handlers receive into a Streamed for the test to examine after the call. Two
// outcomes are kept apart: a broken or refused transfer makes the status fail, while an HTTP error
// such as 404 is a completed transfer whose head carries the code.
HttpClient client() {
  auto c = HttpClient::create({test::testbed_ca_file()});
  EXPECT_TRUE(c.ok()) << c.error();
  return *c;
}

HttpRequest request(const std::string& url) {
  return {url, product::user_agent, std::chrono::seconds(20)};
}

struct Streamed {
  Status status;
  // A list, so that a test can see whether the head handler ran once, several times or not at all.
  std::vector<HttpHead> heads;
  std::string body;
  std::size_t chunks = 0;
  std::size_t largest_chunk = 0;
};

Streamed stream(const HttpClient& http, const std::string& url) {
  Streamed s;
  s.status = http.get_stream(
      request(url),
      [&](const HttpHead& h) -> Status {
        s.heads.push_back(h);
        return {};
      },
      [&](std::string_view chunk) -> Status {
        ++s.chunks;
        s.largest_chunk = std::max(s.largest_chunk, chunk.size());
        // A string_view owns nothing, so the bytes are copied here to outlive the handler's call.
        s.body.append(chunk);
        return {};
      });
  return s;
}

TEST(HttpClient, DefaultClientCanBeBuilt) {
  auto c = HttpClient::create();
  ASSERT_TRUE(c.ok()) << c.error();
}

TEST(HttpClient, StreamsALargeBodyInSmallPiecesWithItsLength) {
  HttpsServer server;
  std::string big(3 * 1024 * 1024, '\0');
  // The pattern repeats every 251 bytes, which does not divide evenly into pieces of 16 KiB, so
  // pieces that arrive in the wrong order change the result.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  server.put("big.bin", big);

  Streamed s = stream(client(), server.url("/big.bin"));
  ASSERT_TRUE(s.status.ok()) << s.status.error();
  ASSERT_EQ(s.heads.size(), 1u);
  EXPECT_EQ(s.heads[0].status, 200);
  EXPECT_EQ(s.heads[0].reason, "OK");
  EXPECT_EQ(s.heads[0].content_length, big.size());
  // EXPECT_TRUE on the comparison keeps a mismatch from printing two strings of 3 MiB.
  EXPECT_TRUE(s.body == big);
  // The client hands the body over as it arrives, at most 16 KiB at a time, and never
  // collects it.
  EXPECT_GT(s.chunks, 10u);
  // With pieces of at most 16 KiB, 3 MiB takes at least 192 of them, far above the 10 asked for.
  EXPECT_LE(s.largest_chunk, 16u * 1024);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["ua"], product::user_agent);
}

TEST(HttpClient, ReportsStatusAndStandardPhraseWithoutFailing) {
  HttpsServer server;
  // 599 has no standard phrase, so it shows the text that is used in place of one.
  server.routes({{"/gone", {{"status", 404}}}, {"/odd", {{"status", 599}}}});
  auto http = client();

  Streamed missing = stream(http, server.url("/gone"));
  ASSERT_TRUE(missing.status.ok()) << missing.status.error();
  EXPECT_EQ(missing.heads.at(0).status, 404);
  EXPECT_EQ(missing.heads.at(0).reason, "Not Found");

  Streamed odd = stream(http, server.url("/odd"));
  EXPECT_EQ(odd.heads.at(0).reason, "<unknown status code>");
}

TEST(HttpClient, BodyWithoutAnnouncedLengthHasNoLength) {
  HttpsServer server;
  server.put("a.bin", std::string(100000, 'x'));
  server.routes({{"/a.bin", {{"length", "none"}}}});
  Streamed s = stream(client(), server.url("/a.bin"));
  ASSERT_TRUE(s.status.ok()) << s.status.error();
  // A missing length is an empty optional and not 0, so it cannot be mistaken for an empty body.
  EXPECT_FALSE(s.heads.at(0).content_length.has_value());
  EXPECT_EQ(s.body.size(), 100000u);
}

TEST(HttpClient, BodyCutShortFailsWithTheClientsText) {
  HttpsServer server;
  server.put("a.bin", std::string(200000, 'x'));
  server.routes({{"/a.bin", {{"length", "short"}}}});
  Streamed s = stream(client(), server.url("/a.bin"));
  ASSERT_FALSE(s.status.ok());
  EXPECT_FALSE(s.status.error().empty());
  // The chunk handler may already have received part of the body when the transfer fails, so a
  // caller that stores pieces as they come has to discard them itself.
  EXPECT_LT(s.body.size(), 200000u);
}

TEST(HttpClient, CertificatesAreAlwaysVerified) {
  HttpsServer server;
  server.put("a.txt", "hello");
  auto plain = HttpClient::create(HttpOptions{});  // the system's authorities only
  ASSERT_TRUE(plain.ok());
  Streamed s = stream(*plain, server.url("/a.txt"));
  ASSERT_FALSE(s.status.ok());
  // Neither handler has run: the certificate is refused before any answer is read.
  EXPECT_TRUE(s.heads.empty());
  EXPECT_TRUE(s.body.empty());
}

TEST(HttpClient, MissingExtraAuthorityFileFailsCreation) {
  // A bad path shows up when the client is created and not at the first request.
  auto c = HttpClient::create({"/nonexistent/ca.pem"});
  EXPECT_FALSE(c.ok());
}

// A listening plain TCP socket on 127.0.0.1 that never answers: it only tells whether
// anyone connected to it.
class PlainListener {
 public:
  PlainListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which makes the kernel choose a free one. getsockname then writes it back
    // into this structure, in network byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
  }
  ~PlainListener() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  PlainListener(const PlainListener&) = delete;
  PlainListener& operator=(const PlainListener&) = delete;

  int port() const { return port_; }
  // True when a connection is waiting to be accepted.
  bool was_reached() const {
    pollfd p{fd_, POLLIN, 0};
    // With a timeout of 0 poll returns at once. The kernel completes connections up to the backlog
    // by itself, so an attempt shows up here although nothing calls accept.
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(HttpClient, RedirectsAreFollowedButNeverToPlainHttp) {
  HttpsServer server;
  PlainListener plain;
  server.put("target.txt", "arrived");
  // /loop leads back to itself, so only the client's own limit can end it.
  Json routes = {
      {"/hop", {{"redirect", server.url("/target.txt")}}},
      {"/down", {{"redirect", "http://127.0.0.1:" + std::to_string(plain.port()) + "/target.txt"}}},
      {"/loop", {{"redirect", server.url("/loop")}}}};
  server.routes(routes);
  auto http = client();

  Streamed hop = stream(http, server.url("/hop"));
  ASSERT_TRUE(hop.status.ok()) << hop.status.error();
  EXPECT_EQ(hop.body, "arrived");
  // The first head is already the target's, so the redirect answer is not passed to the head
  // handler.
  EXPECT_EQ(hop.heads.at(0).status, 200);

  // Refused by the client itself: the plain listener is never even connected to.
  Streamed down = stream(http, server.url("/down"));
  EXPECT_FALSE(down.status.ok());
  EXPECT_TRUE(down.body.empty());
  EXPECT_FALSE(plain.was_reached()) << "the client followed the redirect to plain http";

  // The server has already logged the requests of the two earlier streams, so only the difference
  // belongs to the loop.
  auto before = server.requests().size();
  Streamed loop = stream(http, server.url("/loop"));
  EXPECT_FALSE(loop.status.ok());
  EXPECT_EQ(server.requests().size() - before, 11u);  // the first request and 10 redirects
}

TEST(HttpClient, HandlerErrorsStopTheTransfer) {
  HttpsServer server;
  server.put("a.bin", std::string(1 << 20, 'x'));
  auto http = client();

  // An error from a handler becomes the status of the whole call with its text unchanged, so the
  // caller's own reason is not replaced by a transport error.
  Status by_head = http.get_stream(
      request(server.url("/a.bin")), [](const HttpHead&) -> Status { return fail("no thanks"); },
      [](std::string_view) -> Status {
        ADD_FAILURE() << "no chunk after a refused head";
        return {};
      });
  EXPECT_EQ(by_head.error(), "no thanks");

  std::size_t chunks = 0;
  Status by_chunk = http.get_stream(
      request(server.url("/a.bin")), [](const HttpHead&) -> Status { return {}; },
      [&](std::string_view) -> Status {
        ++chunks;
        return fail("disk full");
      });
  EXPECT_EQ(by_chunk.error(), "disk full");
  // A body of 1 MiB comes in at least 64 pieces, so a count of 1 shows that none is delivered
  // after the refusal.
  EXPECT_EQ(chunks, 1u);
}

TEST(HttpClient, WholeBodyGetKeepsToItsLimit) {
  HttpsServer server;
  server.put("small.json", "{\"a\":1}");
  server.put("large.bin", std::string(5000, 'x'));
  auto http = client();

  auto small = http.get(request(server.url("/small.json")), 1000);
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->body, "{\"a\":1}");
  // 5000 bytes exceed the limit of 1000, and the call fails instead of returning a shortened body.
  EXPECT_FALSE(http.get(request(server.url("/large.bin")), 1000).ok());
}

TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
  HttpsServer server;
  server.put("a.bin", std::string(300000, 'y'));
  auto http = client();
  std::vector<std::thread> threads;
  // Each thread adds to its own element and the vector is not resized meanwhile, so no lock is
  // needed. The sums are read after all threads have joined.
  std::vector<std::size_t> sizes(6);
  for (std::size_t i = 0; i < sizes.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        auto r = http.get(request(server.url("/a.bin")), 1 << 20);
        // A failed request adds nothing, so it shows in the sum: three rounds of 300000 bytes must
        // make 900000.
        if (r.ok()) sizes[i] += r->body.size();
      }
    });
  for (auto& t : threads) t.join();
  for (std::size_t s : sizes) EXPECT_EQ(s, 900000u);
}

TEST(HttpClient, UnreachableServerFailsWithTheClientsText) {
  int port;
  {
    // Started only to learn a port, then destroyed at the end of the block so that nothing listens
    // there when the client connects.
    HttpsServer gone;
    port = gone.port();
  }
  Streamed s = stream(client(), "https://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_FALSE(s.status.ok());
  EXPECT_FALSE(s.status.error().empty());
}

}  // namespace
}  // namespace tf
