// The one writer of the ".RFC" mail files that the relay's mail output sends: alerts, the
// 2-way "mailto:" actions and the relay's own reports all queue their mails through it.
//
// Subtle: header values come from outside (a texter's query, a sender number, a peer's
// error text), so every control byte is removed from them before they are written: a line
// break inside a value would otherwise start a header of the sender's choosing (a Bcc line).
// Only the text written with Text() keeps its line breaks. The file is published complete,
// so the relay never picks up half a mail.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/files.h"

class RelayMailFile {
 public:
  RelayMailFile() = default;
  RelayMailFile(const RelayMailFile&) = delete;
  RelayMailFile& operator=(const RelayMailFile&) = delete;

  // A new uniquely named ".RFC" file in <program data>/<queue>/ (created when missing): the
  // mail output "ORLIXOUT", or "ORLIXIN" for mails the relay itself takes in and routes
  // (reports and replies to phones). False when it cannot be made (errno kept).
  bool Create(std::string_view queue = "ORLIXOUT");
  // <program data>/ORLIXOUT/ + fileName, created or replaced at publication (a message's own
  // mail file, named after its message number). False when it cannot be made.
  bool CreateNamed(std::string_view fileName);
  // The final name, once created.
  const std::string& Path() const { return path_; }

  // "name: value" and CR LF, the value without control bytes.
  void Header(std::string_view name, std::string_view value);
  // A header's continuation line: a blank, the value without control bytes, CR LF.
  void Continuation(std::string_view value);
  // The date, a fresh Message-ID and the MIME version (generated_mail_headers.h).
  void GeneratedHeaders();
  // Text as it stands (the empty line after the headers, the body, the MIME part lines).
  void Text(std::string_view text);
  // The rest of the open file in Base64 lines of 80 characters, the last one ended by CR LF
  // as well. False when the file cannot be read (nothing of it is then written).
  bool Base64OfFile(int source);

  // Publishes the file. False when any write failed or the name could not be taken: the
  // file is then removed and nothing reaches the relay.
  bool Publish();

 private:
  void Write(std::string_view bytes);

  SharedFile file_;
  std::string path_;
  bool failed_ = false;
};
