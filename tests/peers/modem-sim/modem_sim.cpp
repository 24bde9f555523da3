// The simulated modem.
#include "modem_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace modemsim {

namespace {

// Either byte ends a message body in Run: Ctrl-Z sends it, Escape drops it with a plain OK.
constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;
constexpr auto kPiecePause = std::chrono::milliseconds(60);
const std::string kOK = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

// The cast matters because toupper is undefined for negative char values, and bytes above 0x7F can
// arrive on the line.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Searching backwards from position 0 can only match at the very start, so a prefix further along
// the text doesn't count.
bool Starts(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The B constants are codes and need not equal the bit rate, hence the table. A speed not listed
// gives 0, which never equals a nonzero answerSpeed_, so Answer then stays silent.
unsigned SpeedOf(speed_t speed) {
  switch (speed) {
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    default: return 0;
  }
}

// The memory name in quotes at the start of text, upper case.
std::string QuotedName(const std::string& text) {
  // Finds the first quoted name wherever it stands, so AT+CPMS="SM","ME" gives SM. A missing
  // opening or closing quote gives an empty name.
  const size_t open = text.find('"');
  const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
  return close == std::string::npos ? "" : Upper(text.substr(open + 1, close - open - 1));
}

}  // namespace

Simulator::~Simulator() { Stop(); }

// When a later step fails, the descriptors already opened stay in the members, and Stop, run by
// the destructor, closes them.
bool Simulator::Start(std::string* error) {
  char name[256] = "";
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    *error = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  // The slave end stays open here so the master never reads a hang-up between two users,
  // and starts raw so nothing is echoed by the line discipline.
  termios settings{};
  tcgetattr(slave_, &settings);
  cfmakeraw(&settings);
  tcsetattr(slave_, TCSANOW, &settings);
  // Close-on-exec keeps programs started by the same process from inheriting the terminal ends and
  // holding the line open.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  devicePath_ = name;
  // Indexing creates each memory empty, so AT+CPMS= accepts its name. Messages stored before Start
  // are kept, as an existing entry is left as it is.
  memories_["SM"];
  memories_["ME"];
  memories_["SR"];
  // The thread starts last because Run uses the descriptors and memories set up above.
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Simulator::Stop() {
  if (thread_.joinable()) {
    // The flag is set before the byte is written, and the byte ends a poll that could otherwise
    // wait up to a second.
    stop_ = true;
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  // Closing comes after the join because the thread still polls and reads these descriptors.
  // Resetting each to -1 makes a second Stop, such as the destructor's, do nothing.
  for (int* fd : {&master_, &slave_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void Simulator::AnswerOnlyAt(unsigned bitsPerSecond) {
  std::lock_guard<std::mutex> hold(lock_);
  answerSpeed_ = bitsPerSecond;
}

void Simulator::ScriptReply(const std::string& command, std::vector<std::string> pieces) {
  std::lock_guard<std::mutex> hold(lock_);
  // Replies queue up per command: two calls for the same command answer its next two arrivals in
  // order.
  scripted_[Upper(command)].push_back(std::move(pieces));
}

void Simulator::Refuse(const std::string& command, int times) {
  std::lock_guard<std::mutex> hold(lock_);
  // A new call replaces the count left from an earlier one. The key is the whole command line,
  // arguments included, so refusing AT+CMGL=4 leaves AT+CMGL=0 answered.
  refused_[Upper(command)] = times;
}

void Simulator::ErrorTimes(const std::string& command, int times, const std::string& answer) {
  std::lock_guard<std::mutex> hold(lock_);
  errors_[Upper(command)] = {times, answer};
}

// Takes no lock, so a push can land between the pieces of a scripted reply that Answer is still
// sending.
void Simulator::Push(const std::string& raw) { Write(raw); }

void Simulator::BodyAnswers(std::vector<std::string> answers) {
  std::lock_guard<std::mutex> hold(lock_);
  // Replaces answers not yet used. An empty text writes nothing, so that body meets silence.
  bodyAnswers_.assign(answers.begin(), answers.end());
}

void Simulator::AnySpeedAfter(const std::string& command) {
  std::lock_guard<std::mutex> hold(lock_);
  anySpeedAfter_ = Upper(command);
}

unsigned Simulator::Store(const std::string& memory, StoredMessage message) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<StoredMessage>& messages = memories_[Upper(memory)];
  if (message.index == 0) {
    // One above the highest index in use, so gaps are not refilled: with 1 and 4 stored the next
    // is 5, and an empty memory starts at 1. An index given by the caller is kept without a check
    // for duplicates.
    unsigned highest = 0;
    for (const StoredMessage& m : messages) highest = std::max(highest, m.index);
    message.index = highest + 1;
  }
  messages.push_back(message);
  return message.index;
}

std::vector<StoredMessage> Simulator::Stored(const std::string& memory) {
  std::lock_guard<std::mutex> hold(lock_);
  return memories_[Upper(memory)];
}

std::vector<std::string> Simulator::Journal() {
  std::lock_guard<std::mutex> hold(lock_);
  return journal_;
}

std::vector<unsigned> Simulator::CommandSpeeds() {
  std::lock_guard<std::mutex> hold(lock_);
  return speeds_;
}

// Compares exactly, case included, since commands are journaled as they were received. An entry
// from before the call also counts, and the journal is looked at once even with a timeout of 0.
bool Simulator::WaitForJournal(const std::string& text, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      // The lock is held for the search only, so the simulator thread can add entries during the
      // sleep.
      std::lock_guard<std::mutex> hold(lock_);
      if (std::find(journal_.begin(), journal_.end(), text) != journal_.end()) return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Loops because write may accept only part of the text. It must not take lock_: Answer calls it
// for the echo and for error answers with that lock already held.
void Simulator::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(master_, text.data() + done, text.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

unsigned Simulator::LineSpeed() const {
  termios settings{};
  if (tcgetattr(master_, &settings) != 0) return 0;
  return SpeedOf(cfgetospeed(&settings));
}

// The thread's loop: it gathers bytes into command lines or message bodies. The state lives
// outside the loop, so a command or body split over several reads is still put together.
void Simulator::Run() {
  std::string line;
  std::string body;
  bool inBody = false;
  bool afterBody = false;  // a lone CR right after a body is journaled as an empty line
  while (!stop_) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, 1000) <= 0) continue;
    if (fds[1].revents != 0) break;
    char chunk[512];
    const ssize_t got = read(master_, chunk, sizeof(chunk));
    if (got <= 0) {
      // A short pause keeps a failing read from turning the loop into a busy spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    for (ssize_t i = 0; i < got; ++i) {
      const char c = chunk[i];
      // Within a body only Ctrl-Z and Escape are special. CR and LF are kept as part of the text.
      if (inBody) {
        if (c == kCtrlZ || c == kEscape) {
          inBody = false;
          {
            std::lock_guard<std::mutex> hold(lock_);
            journal_.push_back(body);
          }
          if (c == kEscape) {
            Write(kOK);
          } else {
            std::string answer;
            {
              std::lock_guard<std::mutex> hold(lock_);
              if (!bodyAnswers_.empty()) {
                answer = bodyAnswers_.front();
                bodyAnswers_.pop_front();
              } else {
                // References run from 1 to 255 and wrap: 0 gives 1, 254 gives 255, and 255 gives 1
                // again. A body answered from bodyAnswers_ uses up no reference.
                nextReference_ = nextReference_ % 255 + 1;
                answer = "\r\n+CMGS: " + std::to_string(nextReference_) + "\r\n" + kOK;
              }
            }
            Write(answer);
          }
          body.clear();
          afterBody = true;
        } else {
          body += c;
        }
        continue;
      }
      if (c == '\r') {
        std::string command = line;
        line.clear();
        // An Escape sent while no body is open ends up at the front of the next command, so it is
        // stripped here. Escape and CR alone count as an empty line.
        while (!command.empty() && (command.front() == kEscape || command.front() == ' ' || command.front() == '\n'))
          command.erase(0, 1);
        if (command.empty()) {
          if (afterBody) {
            std::lock_guard<std::mutex> hold(lock_);
            journal_.push_back("");
          }
          afterBody = false;
          continue;
        }
        afterBody = false;
        Answer(command);
        if (Starts(Upper(command), "AT+CMGS=")) {
          std::lock_guard<std::mutex> hold(lock_);
          // A refused or failed CMGS gives no prompt, so no body follows.
          inBody = !refused_.count(Upper(command)) && !errors_.count(Upper(command));
        }
      } else if (c != '\n') {
        line += c;
      }
    }
  }
}

// The order of the checks decides what wins: wrong speed, then refusal, then error, then scripted
// reply, then the modem's own answer. A refused or failed command leaves its scripted replies
// queued for later.
void Simulator::Answer(const std::string& command) {
  const std::string upper = Upper(command);
  std::vector<std::string> pieces;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Journal and speed are recorded before any check, so a command that gets no answer still
    // shows up in both.
    journal_.push_back(command);
    const unsigned speed = LineSpeed();
    speeds_.push_back(speed);
    if (answerSpeed_ != 0 && speed != answerSpeed_) return;
    // Comes after the speed check, so the reset command itself must arrive at the accepted speed.
    // It comes before the refusal check, so a refused reset still lifts the limit.
    if (!anySpeedAfter_.empty() && upper == anySpeedAfter_) answerSpeed_ = 0;
    // Echo uses the setting from before the command runs, so ATE0 is itself still echoed and ATE1
    // is not.
    if (echo_) Write(command + "\r");
    auto refused = refused_.find(upper);
    if (refused != refused_.end()) {
      // Only a positive count runs down. Anything else keeps the command silent until Refuse is
      // called again.
      if (refused->second > 0 && --refused->second == 0) refused_.erase(refused);
      return;
    }
    auto error = errors_.find(upper);
    if (error != errors_.end()) {
      // Copied first, because the erase below destroys the entry that holds the text.
      const std::string answer = error->second.second;
      if (--error->second.first <= 0) errors_.erase(error);
      Write(answer);
      return;
    }
    auto scripted = scripted_.find(upper);
    if (scripted != scripted_.end() && !scripted->second.empty()) {
      // Moved out so the pieces are written after the lock is released. Tests can then read the
      // journal or store messages during the pauses.
      pieces = std::move(scripted->second.front());
      scripted->second.pop_front();
    }
  }
  if (!pieces.empty()) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      // Pauses fall between pieces only: three pieces take two pauses, 120 ms in all.
      if (i > 0) std::this_thread::sleep_for(kPiecePause);
      Write(pieces[i]);
    }
    return;
  }
  std::string answer;
  {
    std::lock_guard<std::mutex> hold(lock_);
    answer = OwnAnswer(upper);
  }
  Write(answer);
  // The network's reply to a USSD request follows as a separate unsolicited line. Scripted,
  // refused and failed requests have returned earlier and don't get it.
  if (Starts(upper, "AT+CUSD=1")) {
    std::this_thread::sleep_for(kPiecePause);
    Write("\r\n+CUSD: 0,\"Balance 10.00\",15\r\n");
  }
}

// The caller holds lock_. The selected memory's count fills all three used/total pairs, so two
// messages give 2,30,2,30,2,30. Store does not enforce the 30.
std::string Simulator::MemoryCounts() {
  const std::string used = std::to_string(memories_[selected_].size());
  return "\r\n+CPMS: " + used + ",30," + used + ",30," + used + ",30\r\n";
}

// The caller holds lock_. Any argument other than the four tested, an empty one included, lists
// everything.
std::string Simulator::Listing(const std::string& argument) {
  // PDU mode: 0 unread, 1 read, 4 all; text mode: "REC UNREAD", "REC READ", "ALL".
  bool wantUnread = true, wantRead = true;
  if (argument == "0" || argument == "\"REC UNREAD\"") wantRead = false;
  if (argument == "1" || argument == "\"REC READ\"") wantUnread = false;
  std::string out;
  for (StoredMessage& m : memories_[selected_]) {
    if (m.read ? !wantRead : !wantUnread) continue;
    const std::string status = m.read ? "REC READ" : "REC UNREAD";
    if (textMode_) {
      out += "\r\n+CMGL: " + std::to_string(m.index) + ",\"" + status + "\",\"" + m.sender + "\",,\"26/12/15,10:00:00+04\"\r\n" + m.text;
    } else {
      out += "\r\n+CMGL: " + std::to_string(m.index) + "," + (m.read ? "1" : "0") + ",," + std::to_string(m.length) +
             "\r\n" + m.pdu;
    }
    // Marked after its line is built, so a new message is listed as unread once and as read from
    // then on. A second AT+CMGL=0 therefore skips it.
    m.read = true;
  }
  return out + "\r\n" + kOK;
}

// Expects the command in upper case and lock_ held, and must not lock again, since std::mutex is
// not recursive. Exact matches and prefixes are tried in turn, and what matches none gets ERROR.
std::string Simulator::OwnAnswer(const std::string& c) {
  if (c == "AT") return kOK;
  // The comma expression sets the flag and then returns OK.
  if (c == "ATE0" || c == "ATE0V1") return echo_ = false, kOK;
  if (c == "ATE1" || c == "ATE1V1") return echo_ = true, kOK;
  if (Starts(c, "ATI") && c.size() == 4 && c[3] >= '0' && c[3] <= '5') return "\r\nSarvo test modem\r\n" + kOK;
  if (c == "AT+CFUN?") return "\r\n+CFUN: 1\r\n" + kOK;
  if (c == "AT+CFUN=?") return "\r\n+CFUN: (0,1),(0,1)\r\n" + kOK;
  if (c == "AT+CFUN=1" || c == "AT+CFUN=1,1") return kOK;
  if (c == "AT+CPIN?") return "\r\n+CPIN: READY\r\n" + kOK;
  if (Starts(c, "AT+CPIN=")) return kOK;
  if (c == "AT+CSMS?") return "\r\n+CSMS: 0,1,1,1\r\n" + kOK;
  if (c == "AT+CSMS=0" || c == "AT+CSMS=1" || c == "AT+CSMS=128") return "\r\n+CSMS: 1,1,1\r\n" + kOK;
  if (c == "AT+CMGF=0" || c == "AT+CMGF=1") return textMode_ = c.back() == '1', kOK;
  // Only the prompt is sent here. Run collects the body and writes the +CMGS result once it ends.
  if (Starts(c, "AT+CMGS=")) return "\r\n> ";
  if (c == "AT+CPMS=?") return "\r\n+CPMS: (\"SM\",\"ME\",\"SR\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")\r\n" + kOK;
  if (c == "AT+CPMS?") {
    // The selected memory first, then the other two, each with its count.
    std::string answer = "\r\n+CPMS: ";
    std::vector<std::string> order = {selected_};
    for (const char* name : {"SM", "ME", "SR"}) {
      if (name != selected_) order.push_back(name);
    }
    for (size_t i = 0; i < order.size(); ++i) {
      answer += (i ? ",\"" : "\"") + order[i] + "\"," + std::to_string(memories_[order[i]].size()) + ",30";
    }
    return answer + "\r\n" + kOK;
  }
  if (Starts(c, "AT+CPMS=")) {
    const std::string name = QuotedName(c);
    // An unknown name leaves the current selection unchanged.
    if (!memories_.count(name)) return "\r\n+CMS ERROR: 302\r\n";
    selected_ = name;
    return MemoryCounts() + kOK;
  }
  // The argument starts after the eight characters of AT+CMGL=, so AT+CMGL=4 passes 4 and a bare
  // AT+CMGL passes an empty text.
  if (Starts(c, "AT+CMGL")) return Listing(c.size() > 8 ? c.substr(8) : "");
  if (Starts(c, "AT+CMGD=")) {
    std::vector<StoredMessage>& messages = memories_[selected_];
    // atoi stops at the first non-digit, so AT+CMGD=3,0 deletes index 3. The index is the
    // message's own number, not its place in the vector, so the others keep theirs.
    const unsigned index = static_cast<unsigned>(std::atoi(c.c_str() + 8));
    const auto found = std::find_if(messages.begin(), messages.end(), [&](const StoredMessage& m) { return m.index == index; });
    if (found == messages.end()) return "\r\n+CMS ERROR: 321\r\n";
    messages.erase(found);
    return kOK;
  }
  if (c == "AT+CNMI?") return "\r\n+CNMI: 2,2,0,1,0\r\n" + kOK;
  if (c == "AT+CNMI=?") return "\r\n+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)\r\n" + kOK;
  if (Starts(c, "AT+CNMI=")) return kOK;
  if (c == "AT+COPS?") return "\r\n+COPS: 0,0,\"SIM NET\"\r\n" + kOK;
  if (c == "AT+CREG?") return "\r\n+CREG: 0,1\r\n" + kOK;
  if (c == "AT+CSQ") return "\r\n+CSQ: 20,99\r\n" + kOK;
  if (c == "AT+CNUM") return "\r\n+CNUM: ,\"+15550000\",145\r\n" + kOK;
  if (c == "AT+CSCA?") return "\r\n+CSCA: \"+15550001\",145\r\n" + kOK;
  static const char* const kPlainOK[] = {"AT+CMEE=1",  "AT+WS46=12", "AT+CMMS=2",         "AT+CGATT=1", "AT+CGSMS=2",
                                         "AT+CGSMS=3", "AT+CNMA",    "AT+CNMA=2",         "AT+CSCS=\"GSM\""};
  for (const char* ok : kPlainOK) {
    if (c == ok) return kOK;
  }
  if (Starts(c, "AT+CUSD=1,")) return kOK;
  return kError;
}

}  // namespace modemsim
