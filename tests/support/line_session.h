// A client of a line protocol (SMTP, POP3) over loopback whose server side is one session of
// the program's own handler, run on a thread of its own: send lines, read the answers line by
// line, tell when nothing comes. The session ends when the client goes.
#pragma once

#include <string>
#include <thread>

class LineSession {
 public:
  // serve takes the accepted socket and owns it.
  explicit LineSession(void (*serve)(int socket));
  ~LineSession();
  LineSession(const LineSession&) = delete;
  LineSession& operator=(const LineSession&) = delete;

  std::thread::id SessionThread() const { return session_.get_id(); }
  // Sends the text as it stands (the caller adds CR LF).
  void Send(const std::string& text);
  // The next line without CR LF; "<closed>" when the session ended or nothing came within
  // timeoutMs of real time.
  std::string Line(int timeoutMs = 30000);
  // Sends the line with CR LF and reads the answer's first line.
  std::string Command(const std::string& line);
  // True when nothing arrives within ms of real time.
  bool Quiet(int ms);
  // True when the session closes the connection within ms of real time (what arrives before
  // the close is kept for Line).
  bool Ended(int ms);

 private:
  bool Fill(int ms);

  int socket_ = -1;
  std::string buffer_;
  std::thread session_;
};
