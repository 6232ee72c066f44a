#pragma once
// The core's side of tonefold-reader (src/reader/): one long-lived reader process per app,
// started at the first read, asked by any number of threads at once over the pipe protocol
// of reader_protocol.h, and shut down with its owner.
//
// A file that crashes the reader or hangs it costs only that file. When the reader dies (a
// crash, SIGKILL, an answer that is not one), it is started again and the files it was
// reading are asked again; a file that was being read at two such deaths is given up. A file
// still unanswered when its time limit and a grace after it have passed is taken to hang the
// reader: the reader is killed and started again, the other files asked again, that file given
// up. A given-up file is for the caller to read by the engine's report (describe_file), so its
// record, or its error, is the engine's. When the program cannot be started (or dies three
// times running before answering anything), every read is for the caller from then on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "probe/reader_protocol.h"

namespace tf {

// How many requests are sent to the reader at once; it reads that many files at the same
// time, so a request never waits there behind others (its time limit runs from its sending).
inline constexpr std::size_t kReaderInFlight = 16;

class FileReader {
 public:
  // `program`: the reader to start; nullopt: there is none, and every read is the caller's.
  explicit FileReader(std::optional<std::filesystem::path> program);
  ~FileReader();  // ends the reader: its input closed, killed after a second at most
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  enum class Outcome {
    answered,   // the reader's answer is in `answer`
    fall_back,  // no reader, or it gave this file up: the caller reads it by the engine
    cancelled,  // the cancel flag was set while waiting
  };
  struct Reply {
    Outcome outcome = Outcome::fall_back;
    ReaderAnswer answer;  // kind report or picture; never timed_out (that is fall_back)
  };

  // The file as the engine's report describes it. Blocks the caller until the answer, at
  // most about twice `time_limit` (the reader's own limit, then the grace), or until `cancel`
  // is set. Any thread.
  Reply read(const std::filesystem::path& path, std::chrono::milliseconds time_limit,
             const platform::CancelFlag* cancel = nullptr);
  // The attached picture of stream `stream` of `source`, written into `destination`, a file
  // that exists (the reader opens it without following a link and truncates it). As read().
  Reply picture(const std::filesystem::path& source, std::uint64_t stream,
                const std::filesystem::path& destination, std::chrono::milliseconds time_limit,
                const platform::CancelFlag* cancel = nullptr);

  // Whether there is a program to ask (it may not have been started yet).
  bool present() const;
  // The running reader's process id, 0 when none runs (for tests).
  std::int64_t pid() const;

 private:
  struct Pending {
    ReaderRequest request;
    std::chrono::milliseconds limit{0};
    std::chrono::steady_clock::time_point hung_at;
    int deaths = 0;  // reader deaths while this request was in flight
    bool done = false;
    Reply result;
  };

  Reply ask(ReaderRequest request, std::chrono::milliseconds time_limit,
            const platform::CancelFlag* cancel);
  bool start_locked();  // lock_ held; false when the program cannot be started (again)
  void send(const ReaderRequest& request);
  void listen();  // the listener thread: answers in, the reader started again when it ends
  void give_up_locked(Pending& p);
  // The reader died, misbehaved or hangs on hung_: killed, started again, the files in flight
  // asked again but those given up. lock_ held.
  void restart_locked();
  bool deliver(std::string_view line);  // false: the line is not an answer

  const std::optional<std::filesystem::path> program_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_:
  std::map<std::uint64_t, Pending*> in_flight_;
  std::uint64_t next_id_ = 1;
  bool broken_ = false;    // no more starts
  bool stopping_ = false;  // the owner is going
  bool listening_ = false;
  int fruitless_starts_ = 0;
  std::optional<std::uint64_t> hung_;  // the request the running reader is stuck on
  // Set to end the running reader (its pump kills it); one per start.
  std::unique_ptr<platform::CancelFlag> kill_;
  std::int64_t pid_ = 0;
  // Replaced under lock_ and write_lock_ both; pumped by the listener only.
  std::optional<platform::Process> child_;
  std::mutex write_lock_;
  int in_fd_ = -1;  // guarded by write_lock_
  std::thread listener_;
};

}  // namespace tf
