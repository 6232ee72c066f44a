#pragma once
// Runs a test's body as the unprivileged user "nobody". Root may read any file and is not held
// to process limits, so tests about unreadable files or a thread limit mean nothing as root
// (CI runs as root).
//
//   TEST(Suite, Name) {
//     if (!tf::test::body_runs_here()) return;  // as root: the body ran in a child as nobody
//     ... the body ...
//   }

namespace tf::test {

// True when the caller is to run the body now: it is not root, or it is the child below. As
// root, runs this test program again as nobody (setpriv) for the current test only, expects
// that run to pass, and returns false.
bool body_runs_here();

}  // namespace tf::test
