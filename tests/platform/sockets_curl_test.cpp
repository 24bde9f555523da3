// test-labels: peers
// A dual-stack listener from the support library, reached by curl over IPv4 and IPv6.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "platform/quillon/quillon.h"
#include "tests/support/loopback_sockets.h"

extern char** environ;

namespace {

// Runs curl (found on PATH) and returns what it printed; status gets its exit status.
std::string RunCurl(const std::vector<std::string>& arguments, int* status) {
  std::vector<char*> argv;
  std::vector<std::string> words = {"curl"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(output[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    int raw = 0;
    waitpid(pid, &raw, 0);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  } else {
    *status = -1;
  }
  close(output[0]);
  return text;
}

// Accepts one request and answers it; gives the peer's address text.
std::string ServeOne(int listener) {
  std::string peer;
  const int client = AcceptWithin(listener, 20000, &peer);
  if (client < 0) return "(no connection)";
  std::string request;
  char buffer[2048];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd watch{client, POLLIN, 0};
    if (poll(&watch, 1, 20000) <= 0) break;
    const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
  close(client);
  return peer;
}

TEST(Sockets, DualStackListenerIsReachedByCurlOverBothFamilies) {
  ASSERT_TRUE(TestIPV6());
  const int listener = IPV6OpenSocket(0, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 100), 0);
  const std::string port = std::to_string(BoundPort(listener));

  struct Case {
    const char* family;
    std::string url;
    const char* peer;
  };
  const Case cases[] = {
      {"-4", "http://127.0.0.1:" + port + "/", "127.0.0.1"},
      {"-6", "http://[::1]:" + port + "/", "::1"},
  };
  for (const Case& c : cases) {
    std::future<std::string> server = std::async(std::launch::async, ServeOne, listener);
    int status = -1;
    const std::string body = RunCurl({c.family, "--noproxy", "*", "-s", "-m", "20", c.url}, &status);
    EXPECT_EQ(status, 0) << c.url;
    EXPECT_EQ(body, "ok") << c.url;
    EXPECT_EQ(server.get(), c.peer) << c.url;
  }
  close(listener);
}

}  // namespace
