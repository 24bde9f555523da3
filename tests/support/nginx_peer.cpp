// nginx started by a test (see nginx_peer.h).
//
// Subtle: a POST body only reaches nginx's $request_body when nginx reads it for a proxy,
// so /post proxies to a silent /sink location of the same server (not logged) and the
// logged line of /post carries the body.
#include "tests/support/nginx_peer.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/peer_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr int kNginxStartAttempts = 4;
constexpr int kNginxPeerReadyLimitMs = 15000;

// Splits a log line into words; a double-quoted word may hold blanks (nginx escapes quotes
// inside logged values, so none appears unescaped).
std::vector<std::string> LogWords(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    if (line[at] == '"') {
      const size_t end = line.find('"', at + 1);
      const size_t stop = end == std::string::npos ? line.size() : end;
      words.push_back(line.substr(at + 1, stop - at - 1));
      at = stop + 1;
    } else {
      const size_t end = line.find(' ', at);
      const size_t stop = end == std::string::npos ? line.size() : end;
      words.push_back(line.substr(at, stop - at));
      at = stop;
    }
  }
  return words;
}

std::string Configuration(const std::string& folder, unsigned short plainPort,
                          unsigned short tlsPort, const std::string& certificate,
                          const std::string& key) {
  std::ostringstream text;
  text << "daemon off;\n"
       << "master_process off;\n"
       << "pid " << folder << "/nginx.pid;\n"
       << "error_log " << folder << "/error.log info;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  default_type text/plain;\n"
       << "  log_format sarvo '$connection $connection_requests $request_method "
          "\"$request_uri\" $status \"$request_body\" $ssl_protocol $remote_user "
          "$ssl_server_name';\n"
       << "  access_log " << folder << "/access.log sarvo;\n"
       << "  client_body_temp_path " << folder << "/temp/body;\n"
       << "  proxy_temp_path " << folder << "/temp/proxy;\n"
       << "  fastcgi_temp_path " << folder << "/temp/fastcgi;\n"
       << "  uwsgi_temp_path " << folder << "/temp/uwsgi;\n"
       << "  scgi_temp_path " << folder << "/temp/scgi;\n"
       << "  client_body_buffer_size 64k;\n"
       << "  keepalive_timeout 60s;\n"
       << "  keepalive_requests 1000;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << plainPort << ";\n";
  if (tlsPort != 0) {
    text << "    listen 127.0.0.1:" << tlsPort << " ssl;\n"
         << "    ssl_certificate " << certificate << ";\n"
         << "    ssl_certificate_key " << key << ";\n";
  }
  text << "    root " << folder << "/html;\n"
       << "    location = /hello.txt { }\n"
       << "    location = /post {\n"
       << "      proxy_pass http://127.0.0.1:" << plainPort << "/sink;\n"
       << "    }\n"
       << "    location = /sink { access_log off; return 200 'posted\\n'; }\n"
       << "    location = /redirect { return 302 /hello.txt; }\n"
       << "    location / { return 404; }\n"
       << "  }\n"
       << "}\n";
  return text.str();
}

}  // namespace

NginxPeer::NginxPeer(std::string folder) : folder_(std::move(folder)) {}

NginxPeer::~NginxPeer() { Stop(); }

bool NginxPeer::Start(const std::string& certificate, const std::string& key) {
  if (access(kNginx, X_OK) != 0) {
    error_ = std::string(kNginx) + " is missing: run scripts/setup (package nginx-light)";
    return false;
  }
  std::error_code ignored;
  std::filesystem::create_directories(File("html"), ignored);
  std::filesystem::create_directories(File("temp"), ignored);
  if (!WriteTextFile(File("html/hello.txt"), kNginxHelloBody)) {
    error_ = "cannot write " + File("html/hello.txt");
    return false;
  }
  // A port found free may be taken again before nginx binds it: try again with others.
  for (int attempt = 0; attempt < kNginxStartAttempts; ++attempt) {
    if (StartOnce(certificate, key)) return true;
  }
  return false;
}

bool NginxPeer::StartOnce(const std::string& certificate, const std::string& key) {
  plainPort_ = FindFreePort();
  tlsPort_ = 0;
  if (!certificate.empty()) {
    do tlsPort_ = FindFreePort();
    while (tlsPort_ == plainPort_);
  }
  const std::string configuration = File("nginx.conf");
  const std::string text = Configuration(folder_, plainPort_, tlsPort_, certificate, key);
  if (!WriteTextFile(configuration, text)) {
    error_ = "cannot write " + configuration;
    return false;
  }
  if (!process_.Start(kNginx,
                      {"-p", folder_ + "/", "-c", configuration, "-e", File("error.log")}, {},
                      File("nginx.out"))) {
    error_ = "cannot start " + std::string(kNginx);
    return false;
  }
  const bool ready = WaitUntil(kNginxPeerReadyLimitMs, [&] {
    return !process_.Running() ||
           (LoopbackPortAccepts(plainPort_) && (tlsPort_ == 0 || LoopbackPortAccepts(tlsPort_)));
  });
  if (ready && process_.Running()) return true;
  error_ = "nginx did not start: " + ReadTextFile(File("nginx.out")) + ErrorLog();
  Stop();
  return false;
}

void NginxPeer::Stop() { StopPeerProcess(&process_); }

std::vector<NginxAccessLine> NginxPeer::AccessLines() const {
  std::vector<NginxAccessLine> lines;
  std::istringstream text(ReadTextFile(File("access.log")));
  std::string raw;
  while (std::getline(text, raw)) {
    const std::vector<std::string> words = LogWords(raw);
    if (words.size() < 9) continue;
    NginxAccessLine line;
    line.connection = words[0];
    line.requestOnConnection = atoi(words[1].c_str());
    line.method = words[2];
    line.uri = words[3];
    line.status = atoi(words[4].c_str());
    line.body = words[5];
    line.tlsProtocol = words[6];
    line.remoteUser = words[7];
    line.serverName = words[8];
    line.raw = raw;
    lines.push_back(line);
  }
  return lines;
}

std::vector<NginxAccessLine> NginxPeer::WaitForAccessLines(size_t count, int timeoutMs) const {
  std::vector<NginxAccessLine> lines;
  WaitUntil(timeoutMs, [&] {
    lines = AccessLines();
    return lines.size() >= count;
  });
  return lines;
}

std::string NginxPeer::ErrorLog() const { return ReadTextFile(File("error.log")); }
