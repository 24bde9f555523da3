// Running the HTTP SMS centre fake (see http_smsc_fake.h).
#include "tests/support/http_smsc_fake.h"

#include <strings.h>

#include <cstdio>
#include <fstream>

#include "tests/support/build_paths.h"

void HttpSmscFake::Scenario(const std::string& json) { WriteTextFile(dir_.File("scenario.json"), json); }

bool HttpSmscFake::Start(const std::vector<std::string>& options) {
  if (ReadTextFile(dir_.File("scenario.json")).empty()) Scenario("{}");
  std::vector<std::string> arguments = {SourceDir() + "/tests/peers/http-smsc-fake.py", "--record",
                                        dir_.File("record.jsonl"), "--scenario", dir_.File("scenario.json")};
  arguments.insert(arguments.end(), options.begin(), options.end());
  if (!child_.Start("/usr/bin/python3", arguments, {}, dir_.File("output.txt"))) return false;
  return WaitUntil(10000, [&] {
    unsigned port = 0;
    if (std::sscanf(ReadTextFile(dir_.File("output.txt")).c_str(), "LISTENING %u", &port) != 1) return false;
    port_ = static_cast<unsigned short>(port);
    return true;
  });
}

std::vector<JsonValue> HttpSmscFake::Requests() const {
  std::vector<JsonValue> requests;
  std::ifstream file(dir_.File("record.jsonl"));
  std::string line;
  while (std::getline(file, line)) {
    JsonValue value;
    if (ParseJson(line, &value)) requests.push_back(std::move(value));
  }
  return requests;
}

bool HttpSmscFake::WaitForRequests(size_t count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return Requests().size() >= count; });
}

std::string HttpSmscFake::Header(const JsonValue& request, const std::string& name) {
  for (const JsonValue& line : request["headers"].Items()) {
    const std::string& text = line.Str();
    if (text.size() > name.size() && strncasecmp(text.c_str(), name.c_str(), name.size()) == 0 &&
        text[name.size()] == ':') {
      size_t at = name.size() + 1;
      while (at < text.size() && text[at] == ' ') ++at;
      return text.substr(at);
    }
  }
  return "";
}

std::string HttpSmscFake::Diagnostics() const {
  return "\n--- fake output:\n" + ReadTextFile(dir_.File("output.txt")) + "\n--- fake record:\n" +
         ReadTextFile(dir_.File("record.jsonl"));
}
