// The Windows toolchain and the libraries built for it: threads from the posix runtime,
// GoogleMock, nlohmann-json and libsodium (SHA-256, Ed25519), all linked into one static program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks that four libraries work once linked together, each through a result known in advance.
// The tests share no state, so they can run in any order; only the hashing test uses this helper,
// to compare a binary digest with its published text form.
std::string hex(const unsigned char* p, std::size_t n) {
  std::string s;
  char buf[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

TEST(WindowsToolchain, ThreadsRun) {
  std::atomic<int> sum = 0;
  std::vector<std::thread> threads;
  for (int i = 1; i <= 4; ++i) threads.emplace_back([&sum, i] { sum += i; });
  // Every thread holds a reference to sum, so all must be joined before it is read; 1 + 2 + 3 + 4
  // gives 10.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(sum, 10);
}

TEST(WindowsToolchain, JsonReadsAndWrites) {
  auto j = nlohmann::json::parse(R"({"name":"B\u00fcro","n":[1,2]})");
  EXPECT_EQ(j["name"], "B\xc3\xbcro");
  EXPECT_THAT(j["n"].get<std::vector<int>>(), testing::ElementsAre(1, 2));
}

TEST(WindowsToolchain, SodiumHashesAndVerifies) {
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  const unsigned char abc[] = {'a', 'b', 'c'};
  crypto_hash_sha256(digest, abc, sizeof abc);
  EXPECT_EQ(hex(digest, sizeof digest),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_keypair(pk, sk);
  crypto_sign_detached(sig, nullptr, abc, sizeof abc, sk);
  EXPECT_EQ(crypto_sign_verify_detached(sig, abc, sizeof abc, pk), 0);
  sig[0] ^= 1;
  EXPECT_NE(crypto_sign_verify_detached(sig, abc, sizeof abc, pk), 0);
}

}  // namespace
