// The HTTP client's WinHTTP transport under Wine against the local HTTPS test server
// (http_client.sh starts it): the extra certificate authority, statuses, lengths, redirects
// and the body limit, with the same outcomes as the libcurl transport on Linux.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tf {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The server's address (https://localhost:PORT), its test authority and its root folder.
const std::string kBase = env("TFD_TEST_HTTPS");
const std::string kAuthority = env("TFD_TEST_CA");
const std::string kRoot = env("TFD_TEST_ROOT");

HttpRequest request(const std::string& path) {
  return HttpRequest{
      .url = kBase + path, .user_agent = "Tonefold-test/1", .timeout = std::chrono::seconds(60)};
}

HttpClient trusting_client() {
  auto c = HttpClient::create(HttpOptions{kAuthority});
  if (!c) throw std::runtime_error(c.error());
  return *c;
}

TEST(WinHttpClient, TheExtraAuthorityIsTrustedAndNothingElse) {
  // First: Wine keeps connections for every session of the process, so a connection that a
  // trusting client made could otherwise serve this request.
  auto system_only = HttpClient::create(HttpOptions{});
  ASSERT_TRUE(system_only);
  EXPECT_FALSE(system_only->get(request("/hello.txt"), 1 << 20));

  auto body = trusting_client().get(request("/hello.txt"), 1 << 20);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->head.status, 200);
  EXPECT_EQ(body->head.reason, "OK");
  EXPECT_EQ(body->body, "hello from the test server\n");
  EXPECT_EQ(body->head.content_length, body->body.size());
  EXPECT_FALSE(HttpClient::create(HttpOptions{kRoot + "\\missing.pem"}));
}

TEST(WinHttpClient, RoutesGiveTheSameOutcomesAsOnLinux) {
  const std::string port = kBase.substr(kBase.rfind(':') + 1);
  std::ofstream(kRoot + "\\routes.json") << R"({
    "/missing": {"status": 404},
    "/relative": {"redirect": "hello.txt"},
    "/absolute": {"redirect": ")" + kBase + R"(/hello.txt"},
    "/to-http": {"redirect": "http://localhost:)" +
                                                port + R"(/hello.txt"},
    "/loop": {"redirect": "/loop"},
    "/unknown-length": {"file": "hello.txt", "length": "none"},
    "/short": {"file": "hello.txt", "length": "short"}
  })";
  struct Case {
    const char* path;
    long status;  // 0: the request fails
    bool known_length;
  };
  const Case cases[] = {
      {"/missing", 404, true}, {"/relative", 200, true}, {"/absolute", 200, true},
      {"/to-http", 0, false},  {"/loop", 0, false},      {"/unknown-length", 200, false},
      {"/short", 0, false},
  };
  HttpClient client = trusting_client();
  for (const Case& c : cases) {
    auto got = client.get(request(c.path), 1 << 20);
    if (c.status == 0) {
      EXPECT_FALSE(got) << c.path;
      continue;
    }
    ASSERT_TRUE(got) << c.path << ": " << got.error();
    EXPECT_EQ(got->head.status, c.status) << c.path;
    EXPECT_EQ(got->head.content_length.has_value(), c.known_length) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(got->body, "hello from the test server\n") << c.path;
    }
  }
}

TEST(WinHttpClient, BodyLimitAndHandlerErrorsStopTheTransfer) {
  HttpClient client = trusting_client();
  auto small = client.get(request("/hello.txt"), 5);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "The answer was too large.");
  Status stopped = client.get_stream(
      request("/hello.txt"), [](const HttpHead&) -> Status { return fail("no thanks"); },
      [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "no thanks");
}

}  // namespace
}  // namespace tf
