// in-own-network <program> [arguments...]: runs a test program in a network namespace of its
// own, with only its own loopback up, so the fixed ports it needs (UDP 2948, 9200-9203) are
// never held by another program of the machine and such tests run beside each other. The
// program's peers are its children and live in the same namespace. Where the machine gives no
// namespace (no privilege, unprivileged user namespaces off or stripped of their rights) the
// program runs as before in the machine's network, after one line saying so, and takes turns
// through the machine-wide port locks (tests/support/fixed_port_lock.h).
//
// Subtle: a user namespace cannot be left once entered, and some machines let it be made but
// refuse the rights inside it. So a child tries the whole setup first; the program itself
// enters a namespace only after the child showed that one works with its loopback up.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The variable that tells the port locks their process is in the namespace made for it.
constexpr const char* kOwnNetworkVariable = "SARVO_OWN_NETWORK";

bool WriteProcFile(const std::string& path, const std::string& text, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written) *error = path + ": " + std::strerror(errno);
  if (fd >= 0) close(fd);
  return written;
}

bool BringLoopbackUp(std::string* error) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags |= IFF_UP;
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!up) *error = std::string("bringing lo up: ") + std::strerror(errno);
  close(fd);
  return up;
}

// A network namespace for this process: a plain one where the process may make it (root),
// else one inside a user namespace that maps the process's own user and group to themselves,
// so files it writes and checks of its rights stay as outside. The loopback is brought up
// before the program runs: the program itself has no right to do it.
bool EnterOwnNetwork(std::string* error) {
  if (unshare(CLONE_NEWNET) == 0) return BringLoopbackUp(error);
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    *error = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  return WriteProcFile("/proc/self/setgroups", "deny", error) &&
         WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1", error) &&
         WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1", error) &&
         BringLoopbackUp(error);
}

// Whether EnterOwnNetwork works here, tried in a child; why not in *error.
bool OwnNetworkWorks(std::string* error) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    close(pipeFds[0]);
    close(pipeFds[1]);
    return false;
  }
  if (child == 0) {
    close(pipeFds[0]);
    std::string reason;
    const bool works = EnterOwnNetwork(&reason);
    if (!works) (void)!write(pipeFds[1], reason.data(), reason.size());
    _exit(works ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string reason;
  char buffer[256];
  ssize_t length;
  while ((length = read(pipeFds[0], buffer, sizeof(buffer))) > 0) reason.append(buffer, static_cast<size_t>(length));
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool works = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!works) *error = reason.empty() ? "the trial child failed" : reason;
  return works;
}

std::string NetworkNamespaceName() {
  char name[64];
  const ssize_t length = readlink("/proc/self/ns/net", name, sizeof(name) - 1);
  return length > 0 ? std::string(name, static_cast<size_t>(length)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: in-own-network <program> [arguments...]\n");
    return 2;
  }
  std::string error;
  if (OwnNetworkWorks(&error) && EnterOwnNetwork(&error)) {
    setenv(kOwnNetworkVariable, NetworkNamespaceName().c_str(), 1);
  } else {
    unsetenv(kOwnNetworkVariable);
    std::fprintf(stderr,
                 "in-own-network: no network namespace of its own on this machine (%s): %s runs in the "
                 "machine's network and takes turns for its fixed ports through the port locks\n",
                 error.c_str(), argv[1]);
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "in-own-network: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
