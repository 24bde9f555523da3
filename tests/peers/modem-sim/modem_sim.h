// A GSM modem simulated on a pseudo-terminal, for the tests of the gateway's modem layer: it
// answers AT commands the way a verbose modem does, keeps message memories (SM, ME, SR),
// takes messages after AT+CMGS, and lets a test script what a real modem does awkwardly:
// replies in pieces, messages pushed in the middle of a reply, NUL bytes, silence, errors,
// answering at one line speed only. Every command and message body it receives is journaled.
// It shares no code with the gateway's modem layer, so the two check each other.
//
// Subtle: Linux keeps one set of terminal settings for both ends of a pseudo-terminal, so
// the line speed the gateway sets on its end is what tcgetattr reads here on the master:
// that is how "answers only at 19200 bit/s" is decided.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace modemsim {

struct StoredMessage {
  unsigned index = 0;
  bool read = false;
  std::string pdu;     // PDU-mode listing line (hex, with SMSC field)
  unsigned length = 0; // TPDU length shown in the PDU listing
  std::string sender;  // text-mode listing
  std::string text;
};

class Simulator {
 public:
  Simulator() = default;
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the pseudo-terminal and starts answering; false with *error saying why.
  bool Start(std::string* error);
  void Stop();
  const std::string& DevicePath() const { return devicePath_; }

  // Answers only while the line runs at this speed (0: at any speed).
  void AnswerOnlyAt(unsigned bitsPerSecond);
  // The next time the command comes (compared ignoring case), answers it with these pieces,
  // written one after the other with a pause between them, instead of its own answer.
  void ScriptReply(const std::string& command, std::vector<std::string> pieces);
  // Gives no answer to the command (times: how often; -1 always).
  void Refuse(const std::string& command, int times = -1);
  // Answers the command with this text (e.g. "\r\n+CMS ERROR: 321\r\n") the next times.
  void ErrorTimes(const std::string& command, int times, const std::string& answer = "\r\nERROR\r\n");
  // Answers the next message bodies with these texts (e.g. "\r\n+CMS ERROR: 512\r\n"), one each,
  // instead of "+CMGS: <reference>" and OK.
  void BodyAnswers(std::vector<std::string> answers);
  // Once the command has come (a hard reset), answers at any speed again.
  void AnySpeedAfter(const std::string& command);
  // Writes raw bytes to the gateway now.
  void Push(const std::string& raw);
  // Puts a message into a memory ("SM", "ME", "SR"); its index is chosen when 0.
  unsigned Store(const std::string& memory, StoredMessage message);
  std::vector<StoredMessage> Stored(const std::string& memory);
  // Every command line (without CR) and every message body (before Ctrl-Z) received; a lone
  // CR right after a body shows as an empty line.
  std::vector<std::string> Journal();
  // Waits (real time) until the journal holds a line equal to text; false after timeoutMs.
  bool WaitForJournal(const std::string& text, int timeoutMs);
  // The speed the line ran at when each command came.
  std::vector<unsigned> CommandSpeeds();

 private:
  void Run();
  void Answer(const std::string& command);
  std::string OwnAnswer(const std::string& command);
  void Write(const std::string& text);
  unsigned LineSpeed() const;
  std::string Listing(const std::string& argument);
  std::string MemoryCounts();

  int master_ = -1;
  int slave_ = -1;
  int wake_[2] = {-1, -1};
  std::string devicePath_;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  std::mutex lock_;
  unsigned answerSpeed_ = 0;
  std::map<std::string, std::deque<std::vector<std::string>>> scripted_;
  std::map<std::string, int> refused_;
  std::map<std::string, std::pair<int, std::string>> errors_;
  std::map<std::string, std::vector<StoredMessage>> memories_;
  std::vector<std::string> journal_;
  std::vector<unsigned> speeds_;
  bool echo_ = true;
  bool textMode_ = false;
  std::string selected_ = "SM";
  unsigned nextReference_ = 0;
  std::deque<std::string> bodyAnswers_;
  std::string anySpeedAfter_;
};

}  // namespace modemsim
