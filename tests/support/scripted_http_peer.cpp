// The scripted loopback HTTP server of the client tests (see the header).
#include "tests/support/scripted_http_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Offset just after the empty line, or npos.
size_t HeaderEnd(std::string_view raw) {
  const size_t crlf = raw.find("\r\n\r\n");
  const size_t lf = raw.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::string_view::npos;
  if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) return crlf + 4;
  return lf + 2;
}

std::string HeaderValue(std::string_view raw, std::string_view name, bool* present) {
  if (present != nullptr) *present = false;
  const size_t end = HeaderEnd(raw);
  const std::string_view block = raw.substr(0, end == std::string_view::npos ? raw.size() : end);
  size_t line = block.find('\n');  // skip the request or status line
  while (line != std::string_view::npos && line + 1 < block.size()) {
    const size_t start = line + 1;
    size_t next = block.find('\n', start);
    std::string_view text = block.substr(start, next == std::string_view::npos ? block.npos : next - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos && EqualsIgnoringCase(text.substr(0, colon), name)) {
      std::string_view value = text.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      if (present != nullptr) *present = true;
      return std::string(value);
    }
    line = next;
  }
  return "";
}

// Bytes of a whole request at the front of raw, or 0 while it is incomplete.
size_t CompleteRequestLength(std::string_view raw) {
  const size_t end = HeaderEnd(raw);
  if (end == std::string_view::npos) return 0;
  if (HeaderValue(raw, "Transfer-Encoding", nullptr).find("chunked") != std::string::npos) {
    const size_t last = raw.find("\r\n0\r\n\r\n", end - 2);
    return last == std::string_view::npos ? 0 : last + 7;
  }
  const size_t length = std::strtoul(HeaderValue(raw, "Content-Length", nullptr).c_str(), nullptr, 10);
  return raw.size() >= end + length ? end + length : 0;
}

const char* ReasonFor(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

bool SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

}  // namespace

std::string ScriptedRequest::RequestLine() const {
  const size_t end = raw.find_first_of("\r\n");
  return raw.substr(0, end);
}

std::string ScriptedRequest::Method() const {
  const std::string line = RequestLine();
  return line.substr(0, line.find(' '));
}

std::string ScriptedRequest::Target() const {
  const std::string line = RequestLine();
  const size_t first = line.find(' ');
  if (first == std::string::npos) return "";
  const size_t second = line.find(' ', first + 1);
  return line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string ScriptedRequest::Header(std::string_view name, bool* present) const {
  return HeaderValue(raw, name, present);
}

std::string ScriptedRequest::HeaderBlock() const {
  const size_t end = HeaderEnd(raw);
  return end == std::string::npos ? raw : raw.substr(0, end);
}

std::string ScriptedRequest::Body() const {
  const size_t end = HeaderEnd(raw);
  return end == std::string::npos ? "" : raw.substr(end);
}

ScriptedAnswer HttpAnswer(int status, std::string_view body, std::string_view extraHeaders,
                          std::string_view version) {
  ScriptedAnswer answer;
  answer.bytes = std::string(version) + " " + std::to_string(status) + " " + ReasonFor(status) +
                 "\r\n" + std::string(extraHeaders) +
                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  return answer;
}

ScriptedAnswer RedirectAnswer(std::string_view location, int status) {
  return HttpAnswer(status, "", "Location: " + std::string(location) + "\r\n");
}

ScriptedAnswer EofBodyAnswer(std::string_view body, std::string_view version) {
  ScriptedAnswer answer;
  answer.bytes = std::string(version) + " 200 OK\r\nContent-Type: text/plain\r\n\r\n" + std::string(body);
  answer.closeAfter = true;
  return answer;
}

ScriptedAnswer ChunkedAnswer(std::string_view body, std::vector<size_t> chunkSizes) {
  ScriptedAnswer answer;
  answer.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
  size_t at = 0;
  auto addChunk = [&](size_t size) {
    char line[32];
    snprintf(line, sizeof(line), "%zx\r\n", size);
    answer.bytes += line;
    answer.bytes.append(body.substr(at, size));
    answer.bytes += "\r\n";
    at += size;
  };
  for (size_t size : chunkSizes) {
    if (at + size > body.size()) size = body.size() - at;
    if (size > 0) addChunk(size);
  }
  if (at < body.size()) addChunk(body.size() - at);
  answer.bytes += "0\r\n\r\n";
  return answer;
}

ScriptedHttpPeer::ScriptedHttpPeer(std::vector<ScriptedAnswer> script) : script_(std::move(script)) {
  Start();
}

ScriptedHttpPeer::ScriptedHttpPeer(Responder responder) : responder_(std::move(responder)) {
  Start();
}

void ScriptedHttpPeer::Start() {
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) return;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return;
  }
  port_ = ntohs(address.sin_port);
  listener_ = fd;
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpPeer::~ScriptedHttpPeer() {
  stopping_ = true;
  if (wakePipe_[1] >= 0) (void)!write(wakePipe_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(lock_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
  if (listener_ >= 0) close(listener_);
  for (int fd : wakePipe_) {
    if (fd >= 0) close(fd);
  }
}

std::string ScriptedHttpPeer::Url(std::string_view path) const {
  return "http://" + HostPort() + std::string(path);
}

std::string ScriptedHttpPeer::HostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::vector<ScriptedRequest> ScriptedHttpPeer::Requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

bool ScriptedHttpPeer::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(lock_);
  return arrived_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= count; });
}

void ScriptedHttpPeer::AcceptLoop() {
  while (!stopping_) {
    pollfd watch[2] = {{listener_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(watch, 2, -1) < 0) continue;
    if (stopping_ || (watch[1].revents & POLLIN)) break;
    if (!(watch[0].revents & POLLIN)) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const unsigned connection = connections_++;
    std::lock_guard<std::mutex> hold(lock_);
    threads_.emplace_back([this, client, connection] { Serve(client, connection); });
  }
}

ScriptedAnswer ScriptedHttpPeer::NextAnswer(const ScriptedRequest& request) {
  std::lock_guard<std::mutex> hold(answerLock_);
  if (responder_) return responder_(request);
  if (nextScripted_ < script_.size()) return script_[nextScripted_++];
  return HttpAnswer(500, "No scripted answer\n");
}

void ScriptedHttpPeer::Serve(int client, unsigned connection) {
  std::string pending;
  unsigned answered = 0;
  char buffer[16384];
  while (!stopping_) {
    size_t length = CompleteRequestLength(pending);
    while (length == 0 && !stopping_) {
      pollfd watch[2] = {{client, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
      if (poll(watch, 2, -1) < 0) continue;
      if (watch[1].revents & POLLIN) break;
      const ssize_t got = recv(client, buffer, sizeof(buffer), 0);
      if (got <= 0) {
        close(client);
        return;
      }
      pending.append(buffer, static_cast<size_t>(got));
      length = CompleteRequestLength(pending);
    }
    if (length == 0) break;

    ScriptedRequest request;
    request.connection = connection;
    request.indexOnConnection = answered;
    request.raw = pending.substr(0, length);
    pending.erase(0, length);
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(request);
    }
    arrived_.notify_all();

    const ScriptedAnswer answer = NextAnswer(request);
    if (answer.closeWithoutAnswer) break;
    if (!answer.interim.empty() && !SendAll(client, answer.interim)) break;
    if (answer.delayMs > 0) {
      pollfd watch{wakePipe_[0], POLLIN, 0};
      (void)poll(&watch, 1, static_cast<int>(answer.delayMs));
    }
    if (!SendAll(client, answer.bytes)) break;
    ++answered;
    if (answer.closeAfter) break;
    const unsigned limit = answersPerConnection_.load();
    if (limit != 0 && answered >= limit) break;
  }
  shutdown(client, SHUT_WR);
  close(client);
}
