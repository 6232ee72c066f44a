#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/texts.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace tf::platform {

namespace {

using windows::error_text;
using windows::Handle;
using windows::to_fd;
using windows::to_handle;

// The exit code a killed child reports: what a Linux child ended by SIGKILL gives (128 + 9),
// so callers read one number on every platform.
constexpr UINT kKilledCode = 137;

void close_fd(int& fd) {
  if (fd >= 0) CloseHandle(to_handle(fd));
  fd = -1;
}

// Every child that must not outlive Tonefold runs in this job. The job's one handle is never
// closed by us: the system closes it when the process ends, however it ends, and then ends
// every process in the job.
HANDLE child_job() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (!j) return HANDLE(nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(j);
      return HANDLE(nullptr);
    }
    return j;
  }();
  return job;
}

// Inheritable handles exist only while this is held, so a child started on another thread
// never inherits the pipe ends meant for this one (which would keep them open after this
// child ends).
std::mutex& inheritance_mutex() {
  static std::mutex m;
  return m;
}

SECURITY_ATTRIBUTES inheritable() {
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

Handle open_null(DWORD access) {
  SECURITY_ATTRIBUTES sa = inheritable();
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                            0, nullptr));
}

// A pipe whose read end (ours) allows overlapped reads, so one thread can wait on both of a
// child's streams and a cancel event at once; the write end is the child's, inheritable.
bool make_pipe(Handle& ours, Handle& theirs) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\tonefold-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter.fetch_add(1)) + L"-" +
                      std::to_wstring(GetTickCount64());
  ours.reset(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr));
  if (!ours) return false;
  SECURITY_ATTRIBUTES sa = inheritable();
  theirs.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(theirs);
}

// An inheritable copy of one of Tonefold's own standard handles (NUL when there is none).
Handle inheritable_copy(DWORD which) {
  HANDLE own = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own && own != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                      DUPLICATE_SAME_ACCESS))
    return Handle(copy);
  return open_null(GENERIC_WRITE);
}

// The program and its arguments as one command line, or the reason there is none.
Result<std::wstring> command_line_for(const std::filesystem::path& program,
                                      const std::vector<std::string>& args) {
  std::vector<std::wstring> wide;
  wide.reserve(args.size());
  for (const std::string& a : args) {
    auto w = windows::widen_exact(a);
    if (!w) return fail(tr(kArgumentNotTextMessage));
    wide.push_back(std::move(*w));
  }
  auto line = windows::command_line(program.wstring(), wide);
  if (!line) return fail(tr(kCommandLineRefusedMessage));
  return std::move(*line);
}

struct Started {
  Handle process;
  DWORD pid = 0;
};

// CreateProcessW with exactly the given standard handles inherited and nothing else. The
// child starts suspended so that it is in the job before it can run (or start anything).
Result<Started> create_child(const std::filesystem::path& program, std::wstring& line, HANDLE in,
                             HANDLE out, HANDLE err, DWORD flags, bool in_job) {
  HANDLE list[3] = {in, out, err};
  DWORD count = 1;
  for (HANDLE h : {out, err})
    if (std::find(list, list + count, h) == list + count) list[count++] = h;

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto storage = std::make_unique<unsigned char[]>(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
    return fail(error_text(GetLastError()));
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> guard(
      attributes, DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                 count * sizeof(HANDLE), nullptr, nullptr))
    return fail(error_text(GetLastError()));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = attributes;
  PROCESS_INFORMATION pi{};
  const std::wstring path = program.wstring();
  if (!CreateProcessW(
          path.c_str(), line.data(), nullptr, nullptr, TRUE,
          flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
          nullptr, nullptr, &si.StartupInfo, &pi))
    return fail(error_text(GetLastError()));
  Handle thread(pi.hThread);
  Started started{Handle(pi.hProcess), pi.dwProcessId};
  if (in_job) {
    HANDLE job = child_job();
    if (!job || !AssignProcessToJobObject(job, pi.hProcess)) {
      std::string why = error_text(job ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY);
      TerminateProcess(pi.hProcess, kKilledCode);
      WaitForSingleObject(pi.hProcess, INFINITE);
      return fail(why);
    }
  }
  ResumeThread(thread.get());
  return started;
}

}  // namespace

// --- CancelFlag ---------------------------------------------------------------------------

CancelFlag::~CancelFlag() {
  close_fd(fd_);
}

void CancelFlag::set() {
  set_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) SetEvent(to_handle(fd_));
}

int CancelFlag::fd() const {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) fd_ = to_fd(CreateEventW(nullptr, TRUE, is_set() ? TRUE : FALSE, nullptr));
  return fd_;
}

// --- Process ------------------------------------------------------------------------------

Result<Process> Process::start(const ProcessOptions& options) {
  if (options.pipe_stdin) return fail("Standard input pipes are not made on Windows.");
  Result<std::wstring> line = command_line_for(options.program, options.args);
  if (!line) return fail(line.error());

  Handle out_read, err_read;
  Result<Started> started = fail("");
  {
    std::lock_guard lock(inheritance_mutex());
    Handle null_in = open_null(GENERIC_READ);
    if (!null_in) return fail(error_text(GetLastError()));
    Handle out_write, err_write;
    switch (options.output) {
      case Output::pipe:
        if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
          return fail(error_text(GetLastError()));
        break;
      case Output::discard:
        out_write = open_null(GENERIC_WRITE);
        err_write = open_null(GENERIC_WRITE);
        if (!out_write || !err_write) return fail(error_text(GetLastError()));
        break;
      case Output::inherit:
        out_write = inheritable_copy(STD_OUTPUT_HANDLE);
        err_write = inheritable_copy(STD_ERROR_HANDLE);
        break;
    }
    // No console window for a console program started by a window program.
    DWORD flags = CREATE_NO_WINDOW | (options.background ? BELOW_NORMAL_PRIORITY_CLASS : 0);
    started = create_child(options.program, *line, null_in.get(), out_write.get(), err_write.get(),
                           flags, /*in_job=*/true);
    // Our copies of the child's ends go here, or our reads would never see the end.
  }
  if (!started) return fail(started.error());
  Process p;
  p.pid_ = started->pid;
  p.handle_ = to_fd(started->process.release());
  p.out_fd_ = to_fd(out_read.release());
  p.err_fd_ = to_fd(err_read.release());
  return p;
}

Result<int> Process::wait() {
  if (pid_ <= 0) {
    if (exit_code_ >= 0) return exit_code_;
    return fail("No child process to wait for");
  }
  Handle process(to_handle(static_cast<int>(handle_)));
  handle_ = -1;
  pid_ = -1;
  DWORD code = 0;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &code))
    return fail(error_text(GetLastError()));
  exit_code_ = static_cast<int>(code);
  return exit_code_;
}

bool Process::ended_by(std::chrono::steady_clock::time_point deadline) {
  if (pid_ <= 0) return true;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  // INFINITE is the largest DWORD: one less is still a finite wait.
  const auto ms = static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
  return WaitForSingleObject(to_handle(static_cast<int>(handle_)), ms) != WAIT_TIMEOUT;
}

void Process::kill() {
  if (pid_ <= 0) return;
  Handle process(to_handle(static_cast<int>(handle_)));
  handle_ = -1;
  pid_ = -1;
  // The handle keeps the process object, so its id cannot have been reused meanwhile.
  TerminateProcess(process.get(), kKilledCode);
  DWORD code = 0;
  if (WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process.get(), &code))
    exit_code_ = static_cast<int>(code);
}

// --- Helpers ------------------------------------------------------------------------------

namespace {

// One of a child's streams, read with overlapped reads so that one wait covers both streams
// and the cancel event.
struct StreamReader {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov{};
  bool pending = false;
  char buf[16384];

  // Starts a read when none is under way; false when the stream has ended.
  bool start() {
    if (pending) return true;
    ov = OVERLAPPED{};
    ov.hEvent = done.get();
    ResetEvent(done.get());
    if (!ReadFile(pipe, buf, sizeof buf, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
      return false;
    pending = true;
    return true;
  }
  // The bytes of a finished read (maybe none); nullopt while it runs, -1 when the stream ended.
  std::optional<long> finished() {
    DWORD n = 0;
    if (GetOverlappedResult(pipe, &ov, &n, FALSE)) {
      pending = false;
      return static_cast<long>(n);
    }
    if (GetLastError() == ERROR_IO_INCOMPLETE) return std::nullopt;
    pending = false;
    return -1L;
  }
  // Ends a read under way; its buffer is ours again afterwards.
  void abandon() {
    if (!pending) return;
    CancelIoEx(pipe, &ov);
    DWORD n = 0;
    GetOverlappedResult(pipe, &ov, &n, TRUE);
    pending = false;
  }
};

}  // namespace

PumpEnd pump_output(Process& p, const OutputSink& on_out, const OutputSink& on_err,
                    const CancelFlag* cancel,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  constexpr DWORD kTickMs = 400;  // the cancel flag is read at least this often
  const int cancel_fd = cancel ? cancel->fd() : -1;
  auto out = std::make_unique<StreamReader>();
  auto errs = std::make_unique<StreamReader>();
  auto stop = [&](PumpEnd how) {
    p.kill();
    out->abandon();
    errs->abandon();
    return how;
  };
  while (p.stdout_fd() >= 0 || p.stderr_fd() >= 0) {
    out->pipe = to_handle(p.stdout_fd());
    errs->pipe = to_handle(p.stderr_fd());
    if (p.stdout_fd() >= 0 && !out->start()) p.close_stdout();
    if (p.stderr_fd() >= 0 && !errs->start()) p.close_stderr();
    HANDLE waits[3];
    DWORD n = 0;
    if (p.stdout_fd() >= 0) waits[n++] = out->done.get();
    if (p.stderr_fd() >= 0) waits[n++] = errs->done.get();
    if (n == 0) break;
    if (cancel_fd >= 0) waits[n++] = to_handle(cancel_fd);
    DWORD wait_ms = cancel ? kTickMs : INFINITE;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return stop(PumpEnd::timed_out);
      wait_ms =
          static_cast<DWORD>(std::min<long long>(left, wait_ms == INFINITE ? 1 << 30 : wait_ms));
    }
    WaitForMultipleObjects(n, waits, FALSE, wait_ms);
    if (cancel && cancel->is_set()) return stop(PumpEnd::cancelled);
    bool wanted = true;
    if (p.stdout_fd() >= 0) {
      if (auto got = out->finished()) {
        if (*got < 0)
          p.close_stdout();
        else if (*got > 0)
          wanted = on_out(std::string_view(out->buf, static_cast<std::size_t>(*got)));
      }
    }
    if (wanted && p.stderr_fd() >= 0) {
      if (auto got = errs->finished()) {
        if (*got < 0)
          p.close_stderr();
        else if (*got > 0)
          wanted = on_err(std::string_view(errs->buf, static_cast<std::size_t>(*got)));
      }
    }
    if (!wanted) return stop(PumpEnd::stopped);
  }
  return PumpEnd::drained;
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  Result<std::wstring> line = command_line_for(program, args);
  if (!line) return fail(line.error());
  std::lock_guard lock(inheritance_mutex());
  Handle null_in = open_null(GENERIC_READ);
  Handle null_out = open_null(GENERIC_WRITE);
  if (!null_in || !null_out) return fail(error_text(GetLastError()));
  // Outside the job, in a process group of its own and without a console: it outlives us.
  Result<Started> started =
      create_child(program, *line, null_in.get(), null_out.get(), null_out.get(),
                   DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, /*in_job=*/false);
  if (!started) return fail(started.error());
  return {};
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  // Only programs proper: a name without an extension means NAME.exe. Never a .bat or .cmd,
  // which CreateProcessW would hand to the command interpreter.
  std::wstring file = windows::widen(name);
  std::filesystem::path as_given(file);
  if (as_given.extension().empty()) file += L".exe";
  std::wstring dirs = windows::env_wide(L"PATH").value_or(L"");
  std::size_t at = 0;
  while (at <= dirs.size()) {
    std::size_t semi = dirs.find(L';', at);
    std::wstring dir = dirs.substr(at, semi == std::wstring::npos ? std::wstring::npos : semi - at);
    at = semi == std::wstring::npos ? dirs.size() + 1 : semi + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    std::error_code ec;
    std::filesystem::path candidate =
        std::filesystem::absolute(std::filesystem::path(dir) / file, ec);
    if (ec) continue;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::string_view engine_file_name() {
  return "ffmpeg.exe";
}

std::optional<std::filesystem::path> system_engine() {
  return std::nullopt;
}

std::filesystem::path archive_unpacker() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UINT n = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) break;
    if (n < buf.size()) {
      std::filesystem::path tar = std::filesystem::path(std::wstring(buf.data(), n)) / L"tar.exe";
      std::error_code ec;
      if (std::filesystem::is_regular_file(tar, ec)) return tar;
      break;
    }
    buf.resize(n);
  }
  return find_program("tar").value_or("tar");
}

}  // namespace tf::platform
