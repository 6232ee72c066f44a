// tonefold-reader: reads media files with the engine's own library on behalf of the core, so
// that no demuxer ever runs in the window's or the headless host's process. It takes requests
// on its standard input and answers on its standard output (probe/reader_protocol.h), several
// files at once on a few threads, until its input ends. A file that crashes it or hangs it
// costs the core a restart of this program; nothing here is kept between requests.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "probe/reader_protocol.h"
#include "reader/read_media.h"

namespace {

using tf::ReaderAnswer;
using tf::ReaderRequest;

// The largest picture handed over: no picture block holds more (convert/cover.cpp).
constexpr std::uint64_t kPictureLimit = (std::uint64_t{16} << 20) - 1;

class Work {
 public:
  void add(ReaderRequest request) {
    {
      std::lock_guard hold(lock_);
      queue_.push_back(std::move(request));
    }
    more_.notify_one();
  }
  void finish() {
    {
      std::lock_guard hold(lock_);
      finished_ = true;
    }
    more_.notify_all();
  }
  // The next request, or nullopt once the input has ended and nothing is left.
  std::optional<ReaderRequest> next() {
    std::unique_lock hold(lock_);
    more_.wait(hold, [this] { return finished_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    ReaderRequest r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }

 private:
  std::mutex lock_;
  std::condition_variable more_;
  std::deque<ReaderRequest> queue_;
  bool finished_ = false;
};

std::mutex output_lock;

void answer(const ReaderAnswer& a) {
  const std::string line = tf::reader_answer_line(a);
  std::lock_guard hold(output_lock);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(1);  // the core has gone
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void serve(Work& work) {
  while (std::optional<ReaderRequest> q = work.next()) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(std::min<std::uint64_t>(q->limit_ms, 24 * 3600 * 1000));
    ReaderAnswer a;
    a.id = q->id;
    if (q->kind == ReaderRequest::Kind::read) {
      std::optional<tf::ReaderReport> r = tf::reader::read_file(q->path, deadline);
      if (r) a.report = std::move(*r);
      a.kind = r ? ReaderAnswer::Kind::report : ReaderAnswer::Kind::timed_out;
    } else {
      std::optional<std::uint64_t> n =
          tf::reader::write_picture(q->path, q->stream, q->destination, kPictureLimit, deadline);
      a.picture = n.value_or(0);
      a.kind = n ? ReaderAnswer::Kind::picture : ReaderAnswer::Kind::timed_out;
    }
    answer(a);
  }
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  tf::reader::set_up_library();
  Work work;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back([&work] { serve(work); });

  // Requests line by line; a line longer than any request is skipped to its end.
  std::string pending;
  bool skipping = false;
  char buffer[64 << 10];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view piece(buffer, static_cast<std::size_t>(n));
    while (!piece.empty()) {
      const std::size_t end = piece.find('\n');
      const std::string_view part = piece.substr(0, end);
      if (!skipping) pending.append(part);
      if (pending.size() > tf::kReaderRequestLimit) {
        pending.clear();
        skipping = true;
      }
      if (end == std::string_view::npos) break;
      if (!skipping)
        if (std::optional<ReaderRequest> q = tf::parse_reader_request(pending)) work.add(*q);
      pending.clear();
      skipping = false;
      piece.remove_prefix(end + 1);
    }
  }
  work.finish();
  for (std::thread& t : workers) t.join();
  return 0;
}
