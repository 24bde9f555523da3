// Running the SMS centre simulators (see script_smsc_simulator.h).
#include "tests/support/script_smsc_simulator.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/support/build_paths.h"

bool ScriptSmscSimulator::Start(const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {SourceDir() + "/tests/peers/" + script_, "--record", dir_.File("record.jsonl"),
                                        "--commands", dir_.File("commands.jsonl")};
  arguments.insert(arguments.end(), options.begin(), options.end());
  if (!child_.Start("/usr/bin/python3", arguments, {}, dir_.File("output.txt"))) return false;
  return WaitUntil(10000, [&] {
    const std::string output = ReadTextFile(dir_.File("output.txt"));
    unsigned port = 0;
    if (std::sscanf(output.c_str(), "LISTENING %u", &port) != 1) return false;
    port_ = static_cast<unsigned short>(port);
    return true;
  });
}

std::vector<JsonValue> ScriptSmscSimulator::Events() const {
  std::vector<JsonValue> events;
  std::ifstream file(dir_.File("record.jsonl"));
  std::string line;
  while (std::getline(file, line)) {
    JsonValue value;
    if (ParseJson(line, &value)) events.push_back(std::move(value));
  }
  return events;
}

std::optional<JsonValue> ScriptSmscSimulator::WaitFor(const std::function<bool(const JsonValue&)>& match, int timeoutMs,
                                               size_t count) const {
  std::optional<JsonValue> found;
  WaitUntil(timeoutMs, [&] {
    size_t seen = 0;
    for (const JsonValue& event : Events()) {
      if (match(event) && ++seen == count) {
        found = event;
        return true;
      }
    }
    return false;
  });
  return found;
}

void ScriptSmscSimulator::Command(const std::string& json) {
  std::ofstream file(dir_.File("commands.jsonl"), std::ios::app);
  file << json << "\n";
}

std::string ScriptSmscSimulator::Diagnostics() const {
  return "\n--- simulator output:\n" + ReadTextFile(dir_.File("output.txt")) + "\n--- simulator record:\n" +
         ReadTextFile(dir_.File("record.jsonl"));
}

std::function<bool(const JsonValue&)> OperationIs(int op) {
  return [op](const JsonValue& event) { return event["event"].Str() == "operation" && event["op"].Int() == op; };
}

std::function<bool(const JsonValue&)> AnswerTo(int op) {
  return [op](const JsonValue& event) { return event["event"].Str() == "answer" && event["op"].Int() == op; };
}

std::function<bool(const JsonValue&)> ResponseTo(int op) {
  return [op](const JsonValue& event) { return event["event"].Str() == "response" && event["op"].Int() == op + 50; };
}
