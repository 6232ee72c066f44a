/*
 * Lets a test started as root run its body in a child process as nobody. The parent starts this
 * same program again through setpriv with a filter for the current test, waits for it and turns
 * its exit status into an expectation. A marker in the child's environment makes the same function
 * there tell the test to go on.
 */
#include "support/unprivileged.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tf::test {

namespace {
constexpr const char* kMarker = "TFD_TEST_AS_NOBODY";
}

bool body_runs_here() {
  // The marker also stops a child that is still root from starting yet another child.
  if (std::getenv(kMarker) || ::geteuid() != 0) return true;

  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find this test program";
    return false;
  }
  // readlink adds no terminating zero; the size given above left one byte for it.
  self[n] = '\0';
  std::vector<std::string> args = {
      "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", self, filter};
  std::vector<std::string> env = {std::string(kMarker) + "=1"};
  for (char** e = environ; *e; ++e)
    if (!std::string(*e).starts_with(std::string(kMarker) + "=")) env.emplace_back(*e);
  // These hold pointers into the strings of args and env, which must stay unchanged until the
  // spawn.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (::posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "cannot run setpriv";
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the run as nobody failed (status " << status << ")";
  return false;
}

}  // namespace tf::test
