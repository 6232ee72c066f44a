#include "probe/reader.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/signals.h"

namespace tf {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long past its own time limit a file may stay unanswered before it counts as hanging the
// reader: the reader stops a slow read itself at the limit (through the library's interrupt
// callback), so only a read stuck in the system (a FIFO nobody writes to) gets this far.
std::chrono::milliseconds grace(std::chrono::milliseconds limit) {
  return std::clamp(limit, std::chrono::milliseconds(100), std::chrono::milliseconds(2000));
}

// Deaths while a request was in flight before it is given up: the first may have been another
// file's doing.
constexpr int kDeathsToGiveUp = 2;
// Starts in a row that brought no answer before the program counts as broken.
constexpr int kFruitlessStarts = 3;
// How long the reader has to end by itself once its input is closed.
constexpr std::chrono::seconds kEndWait{1};

std::string absolute_bytes(const fs::path& path) {
  std::error_code ec;
  return platform::path_text(fs::absolute(path, ec));
}

}  // namespace

FileReader::FileReader(std::optional<fs::path> program) : program_(std::move(program)) {}

FileReader::~FileReader() {
  std::unique_lock l(lock_);
  stopping_ = true;
  while (!in_flight_.empty()) give_up_locked(*in_flight_.begin()->second);
  {
    std::lock_guard w(write_lock_);
    if (child_) child_->close_stdin();
    in_fd_ = -1;
  }
  if (listener_.joinable()) {
    if (!changed_.wait_for(l, kEndWait, [this] { return !listening_; }) && kill_) kill_->set();
    l.unlock();
    listener_.join();
  }
}

bool FileReader::present() const {
  std::lock_guard l(lock_);
  return program_.has_value() && !broken_;
}

std::int64_t FileReader::pid() const {
  std::lock_guard l(lock_);
  return child_ ? pid_ : 0;
}

FileReader::Reply FileReader::read(const fs::path& path, std::chrono::milliseconds time_limit,
                                   const platform::CancelFlag* cancel) {
  ReaderRequest q;
  q.kind = ReaderRequest::Kind::read;
  q.path = absolute_bytes(path);
  return ask(std::move(q), time_limit, cancel);
}

FileReader::Reply FileReader::picture(const fs::path& source, std::uint64_t stream,
                                      const fs::path& destination,
                                      std::chrono::milliseconds time_limit,
                                      const platform::CancelFlag* cancel) {
  ReaderRequest q;
  q.kind = ReaderRequest::Kind::picture;
  q.path = absolute_bytes(source);
  q.stream = stream;
  q.destination = absolute_bytes(destination);
  return ask(std::move(q), time_limit, cancel);
}

FileReader::Reply FileReader::ask(ReaderRequest request, std::chrono::milliseconds time_limit,
                                  const platform::CancelFlag* cancel) {
  if (!program_ || request.path.empty()) return {};
  auto cancelled = [cancel] { return cancel != nullptr && cancel->is_set(); };
  constexpr auto kLook = std::chrono::milliseconds(100);  // how often the cancel flag is read
  std::unique_lock l(lock_);
  while (in_flight_.size() >= kReaderInFlight && !broken_ && !stopping_) {
    if (cancelled()) return {Outcome::cancelled, {}};
    changed_.wait_for(l, kLook);
  }
  if (broken_ || stopping_) return {};
  if (!child_ && !start_locked()) {
    broken_ = true;
    return {};
  }
  Pending p;
  p.request = std::move(request);
  p.request.id = next_id_++;
  p.request.limit_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, time_limit.count()));
  p.limit = time_limit;
  p.hung_at = Clock::now() + time_limit + grace(time_limit);
  const std::uint64_t id = p.request.id;
  in_flight_[id] = &p;
  l.unlock();
  send(p.request);
  l.lock();
  while (!p.done) {
    if (cancelled()) {
      in_flight_.erase(id);
      changed_.notify_all();
      return {Outcome::cancelled, {}};
    }
    if (Clock::now() >= p.hung_at && !hung_ && kill_) {
      // Still unanswered past its limit and the grace: the reader is stuck on it.
      hung_ = id;
      kill_->set();
    }
    changed_.wait_until(l, std::min(p.hung_at, Clock::now() + kLook));
  }
  return p.result;
}

bool FileReader::start_locked() {
  if (++fruitless_starts_ > kFruitlessStarts) return false;
  // A write to a reader that has just died must fail, not end the program.
  platform::keep_running_without_reader();
  Result<platform::Process> started = platform::Process::start(
      {.program = *program_, .args = {}, .output = platform::Output::pipe, .pipe_stdin = true});
  if (!started) return false;
  started->close_stderr();  // the reader writes nothing there; a crash's last words are lost
  {
    std::lock_guard w(write_lock_);
    child_ = std::move(*started);
    in_fd_ = child_->stdin_fd();
  }
  pid_ = child_->pid();
  kill_ = std::make_unique<platform::CancelFlag>();
  hung_.reset();
  if (!listener_.joinable()) {
    try {
      listening_ = true;
      listener_ = std::thread(&FileReader::listen, this);
    } catch (const std::system_error&) {
      listening_ = false;
      std::lock_guard w(write_lock_);
      child_.reset();  // killed and reaped
      in_fd_ = -1;
      return false;
    }
  }
  return true;
}

void FileReader::send(const ReaderRequest& request) {
  const std::string line = reader_request_line(request);
  std::lock_guard w(write_lock_);
  // A failed write is a reader that died: the listener sees it end and asks again.
  if (in_fd_ >= 0) (void)platform::write_all(in_fd_, line);
}

void FileReader::give_up_locked(Pending& p) {
  p.done = true;
  p.result = {};
  in_flight_.erase(p.request.id);
  changed_.notify_all();
}

bool FileReader::deliver(std::string_view line) {
  std::optional<ReaderAnswer> a = parse_reader_answer(line);
  if (!a) return false;
  std::lock_guard l(lock_);
  fruitless_starts_ = 0;
  auto it = in_flight_.find(a->id);
  if (it == in_flight_.end()) return true;  // cancelled meanwhile, or asked twice
  Pending& p = *it->second;
  const bool wanted = a->kind == ReaderAnswer::Kind::timed_out
                          ? false
                          : (a->kind == ReaderAnswer::Kind::picture) ==
                                (p.request.kind == ReaderRequest::Kind::picture);
  if (!wanted) {
    give_up_locked(p);  // stopped at its limit (or an answer of the wrong kind)
    return true;
  }
  p.done = true;
  p.result = {Outcome::answered, std::move(*a)};
  in_flight_.erase(it);
  changed_.notify_all();
  return true;
}

void FileReader::listen() {
  for (;;) {
    platform::Process* child = nullptr;
    platform::CancelFlag* kill = nullptr;
    {
      std::lock_guard l(lock_);
      child = child_ ? &*child_ : nullptr;
      kill = kill_.get();
    }
    if (child == nullptr) break;
    // Answers line by line, each bounded; a line that is not an answer ends this reader.
    std::string partial;
    auto on_out = [this, &partial](std::string_view piece) {
      while (!piece.empty()) {
        const std::size_t end = piece.find('\n');
        partial.append(piece.substr(0, end));
        if (partial.size() > kReaderAnswerLimit) return false;
        if (end == std::string_view::npos) break;
        if (!deliver(partial)) return false;
        partial.clear();
        piece.remove_prefix(end + 1);
      }
      return true;
    };
    // Only this thread replaces the child once it runs, so it may be pumped without the lock.
    (void)platform::pump_output(
        *child, on_out, [](std::string_view) { return true; }, kill);
    std::unique_lock l(lock_);
    if (stopping_) {
      child_->kill();
      break;
    }
    restart_locked();
    if (!child_) break;
  }
  std::lock_guard l(lock_);
  listening_ = false;
  changed_.notify_all();
}

void FileReader::restart_locked() {
  child_->kill();  // reaped; a writer stuck on its input is freed
  std::vector<Pending*> again;
  for (auto& [id, p] : in_flight_) again.push_back(p);
  const std::optional<std::uint64_t> hung = std::exchange(hung_, std::nullopt);
  for (Pending* p : again) {
    // A hang is known to be one file's; a death may have been any in flight's.
    if (hung ? p->request.id == *hung : ++p->deaths >= kDeathsToGiveUp) give_up_locked(*p);
  }
  {
    std::lock_guard w(write_lock_);
    child_.reset();
    in_fd_ = -1;
  }
  if (!start_locked()) {
    broken_ = true;
    while (!in_flight_.empty()) give_up_locked(*in_flight_.begin()->second);
    return;
  }
  for (auto& [id, p] : in_flight_) {
    p->hung_at = Clock::now() + p->limit + grace(p->limit);
    send(p->request);  // a fresh pipe holds these few lines without blocking
  }
}

}  // namespace tf
