// The JSON-lines peers of json_lines_peer.h: posix_spawn with three pipes' worth of file
// actions, one reader thread per peer, and an orderly stop.
//
// Subtle: both pipe ends are made close-on-exec, so the child keeps only its own stdin and
// stdout (dup2 clears the flag on the copies) and the parent's end of stdout reaches end of
// file as soon as the child is gone, which is what lets the reader thread finish.
#include "tests/support/json_lines_peer.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

const std::string kPeersFolder = SourceDir() + "/tests/peers";
// The failure text in StartScript spells this limit out as 10 s, so change the two together.
constexpr int kReadyWaitMs = 10000;
constexpr int kQuitWaitMs = 2000;

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A pipe may take only part of the data, so the loop drops what was written and goes on with the
// rest. A signal restarts the write; any other failure, or a write of nothing, ends it with false.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Callers run this with lock_ held, so a predicate must not call back into the peer: the mutex is
// not recursive and the call would deadlock.
bool Matches(const JsonValue& event, std::string_view ev, const JsonLinesPeer::Predicate& predicate) {
  if (!ev.empty() && event["ev"].Str() != ev) return false;
  return !predicate || predicate(event);
}

}  // namespace

// The reader thread uses this object's members and must be joined before they go; destroying a
// joinable std::thread would end the program.
JsonLinesPeer::~JsonLinesPeer() { Stop(); }

// Checks the installation, makes the pipes, spawns node, starts the reader and waits for the ready
// event, in that order. Nothing here clears the events or ended_, so one object serves one run of
// a script.
std::optional<JsonValue> JsonLinesPeer::StartScript(const std::string& script,
                                                   const std::vector<std::string>& scriptArguments,
                                                   std::string_view readyEvent) {
  const std::string node = FindOnPath("node");
  if (node.empty()) {
    error_ = "node is not installed: run scripts/setup (it installs nodejs and npm)";
    return std::nullopt;
  }
  if (!IsFolder(kPeersFolder + "/node_modules/smpp")) {
    error_ = kPeersFolder + "/node_modules is missing: run scripts/setup (npm ci --prefix tests/peers)";
    return std::nullopt;
  }

  int inputPipe[2];
  int outputPipe[2];
  if (::pipe2(inputPipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  // When this second pipe fails, both ends of the first are already open and have to be closed
  // before returning.
  if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ::close(inputPipe[0]);
    ::close(inputPipe[1]);
    return std::nullopt;
  }
  const std::string errorPath = scratch_.File("stderr");
  std::vector<std::string> arguments = {node, kPeersFolder + "/" + script};
  arguments.insert(arguments.end(), scriptArguments.begin(), scriptArguments.end());
  std::vector<char*> argv;
  // argv points into the strings of arguments, so that vector must be complete by now; adding to
  // it later could move the strings.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inputPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's copies of the child's ends are closed next, whether or not the spawn worked. If
  // the parent kept the write end of stdout, the reader would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(inputPipe[0]);
  ::close(outputPipe[1]);
  // posix_spawn returns the error number itself, which is why the text is made from spawned and
  // not from errno.
  if (spawned != 0) {
    // The pid is unspecified after a failed spawn, and Stop acts on any positive value.
    pid_ = -1;
    ::close(inputPipe[1]);
    ::close(outputPipe[0]);
    error_ = std::string("cannot start node: ") + std::strerror(spawned);
    return std::nullopt;
  }
  input_ = inputPipe[1];
  output_ = outputPipe[0];
  reader_ = std::thread(&JsonLinesPeer::ReadEvents, this, output_);

  // The search starts at event 0, so a ready event printed before this line still counts. A peer
  // that exits early ends the wait at once, since the reader sets ended_.
  std::optional<JsonValue> ready = WaitForEvent(readyEvent, kReadyWaitMs);
  if (!ready) {
    error_ = script + " did not report \"" + std::string(readyEvent) + "\" within 10 s: " +
             Transcript();
    Stop();
  }
  return ready;
}

// Asks first, then forces: quit and end of input, polling until the limit, then SIGKILL. A second
// call finds pid_ and the descriptors at -1 and does nothing.
void JsonLinesPeer::Stop() {
  if (pid_ > 0) {
    Send(R"({"cmd":"quit"})");
    if (input_ >= 0) {
      ::close(input_);  // end of input ends it too
      input_ = -1;
    }
    bool reaped = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuitWaitMs);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      // WNOHANG gives 0 while the child still runs. An error other than EINTR means there is no
      // such child left to wait for, so it also counts as reaped.
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        reaped = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      // After the kill the wait blocks, so that no zombie is left behind.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
  }
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  // The join comes before output_ is closed, because the reader may still be reading from that
  // descriptor.
  if (reader_.joinable()) reader_.join();
  if (output_ >= 0) {
    ::close(output_);
    output_ = -1;
  }
}

// True means the line went into the pipe, not that the peer has acted on it. The command must not
// contain a newline, which would split it into two lines.
bool JsonLinesPeer::Send(std::string_view jsonCommand) {
  if (input_ < 0) return false;
  std::string line(jsonCommand);
  line += '\n';
  // A simulator that died must not take the test down with SIGPIPE.
  struct sigaction ignore {};
  // A signal's disposition belongs to the whole process, so the earlier one is kept here and put
  // back after the write. With SIGPIPE ignored, writing to a closed pipe fails and Send returns
  // false.
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  const bool ok = WriteAll(input_, line);
  ::sigaction(SIGPIPE, &previous, nullptr);
  return ok;
}

// Runs on the reader thread until end of file or a read error. One read can hold several lines or
// part of one, so the unfinished tail stays in pending until its newline arrives.
void JsonLinesPeer::ReadEvents(int fd) {
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t lineEnd;
    while ((lineEnd = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, lineEnd);
      pending.erase(0, lineEnd + 1);
      JsonValue event;
      std::lock_guard<std::mutex> guard(lock_);
      // A line that parses but is not an object, such as a bare number, is kept with the bad lines
      // and shows up only in Transcript.
      if (ParseJson(line, &event) && event.kind() == JsonValue::Kind::kObject) {
        events_.push_back(std::move(event));
      } else {
        badLines_.push_back(line);
      }
      arrived_.notify_all();
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  // Set under the lock, so a waiter either sees it before sleeping or is woken by the
  // notification.
  ended_ = true;
  arrived_.notify_all();
}

// Returns a copy, because the reader may grow the vector as soon as the lock is released.
std::vector<JsonValue> JsonLinesPeer::Events() const {
  std::lock_guard<std::mutex> guard(lock_);
  return events_;
}

std::vector<JsonValue> JsonLinesPeer::EventsNamed(std::string_view ev, const Predicate& predicate) const {
  std::vector<JsonValue> found;
  std::lock_guard<std::mutex> guard(lock_);
  for (const JsonValue& event : events_) {
    if (Matches(event, ev, predicate)) found.push_back(event);
  }
  return found;
}

size_t JsonLinesPeer::EventCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return events_.size();
}

// next survives each wake-up, so an event is tested once. With from at 3, the first three events
// are skipped. The end time is fixed at the start, so unrelated events do not extend the wait.
std::optional<JsonValue> JsonLinesPeer::WaitForEvent(std::string_view ev, int timeoutMs,
                                                     const Predicate& predicate, size_t from) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> guard(lock_);
  size_t next = from;
  for (;;) {
    for (; next < events_.size(); ++next) {
      if (Matches(events_[next], ev, predicate)) return events_[next];
    }
    // Tested only after the scan, so events that came just before the peer ended are still found.
    if (ended_) return std::nullopt;
    if (arrived_.wait_until(guard, end) == std::cv_status::timeout) {
      // Events can arrive as the time runs out, so the rest is scanned once more before giving up.
      for (; next < events_.size(); ++next) {
        if (Matches(events_[next], ev, predicate)) return events_[next];
      }
      return std::nullopt;
    }
  }
}

// Counts over all events since the start, including those before the call. To wait for two more
// after three, ask for five.
bool JsonLinesPeer::WaitForEvents(std::string_view ev, size_t count, int timeoutMs,
                                  const Predicate& predicate) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    size_t seen = 0;
    for (const JsonValue& event : events_) {
      if (Matches(event, ev, predicate)) ++seen;
    }
    if (seen >= count) return true;
    if (ended_ || arrived_.wait_until(guard, end) == std::cv_status::timeout) {
      seen = 0;
      for (const JsonValue& event : events_) {
        if (Matches(event, ev, predicate)) ++seen;
      }
      return seen >= count;
    }
  }
}

std::optional<JsonValue> JsonLinesPeer::Stats(int timeoutMs) {
  // The count is taken before sending: a quick reply could otherwise fall below it and be missed,
  // and with no count an older stats event would match.
  const size_t from = EventCount();
  if (!Send(R"({"cmd":"stats"})")) return std::nullopt;
  return WaitForEvent("stats", timeoutMs, {}, from);
}

// Bad lines come after all events, so the text does not show how the two were interleaved.
std::string JsonLinesPeer::Transcript() const {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const JsonValue& event : events_) text += event.Source() + "\n";
    for (const std::string& line : badLines_) text += "(not JSON) " + line + "\n";
  }
  const std::string errors = ReadTextFile(scratch_.File("stderr"));
  if (!errors.empty()) text += "stderr:\n" + errors;
  return text;
}

// Str() is empty for other kinds, so the number 5 does not match the text "5".
JsonLinesPeer::Predicate FieldIs(std::string key, std::string value) {
  return [key = std::move(key), value = std::move(value)](const JsonValue& event) {
    return event[key].Str() == value;
  };
}

JsonLinesPeer::Predicate FieldIs(std::string key, int64_t value) {
  return [key = std::move(key), value](const JsonValue& event) {
    // The kind is tested because an absent field reads as 0 and would otherwise match a wanted 0.
    return event[key].IsNumber() && event[key].Int() == value;
  };
}
