// The WML and HTML pages of a multimedia message, built from marker templates: a head (with
// optional from and subject blocks), one block per part (text, image, video, audio, other)
// and a tail. Used by the SMS-link store and by pages pushed to phones.
//
// Subtle: everything that comes from the message (sender, subject, text, part names) is
// escaped for the page it goes into; only an operator's own template keeps raw markup.
#pragma once

#include <string>
#include <string_view>

struct PageRequest {
  std::string headerFile;    // the message's text form; its parts in the folder beside it
  std::string wmlTemplate;   // template texts; empty gives the built-in one
  std::string htmlTemplate;
  std::string wmlName;       // names in the "Invalid ... file" debug lines
  std::string htmlName;
  std::string senderText;    // "name (address)" or the address; empty when none
  bool smsLink = false;      // SMS-link link forms (code query) rather than pushed-page ones
  unsigned code = 0;         // SMS link: the viewing code
  std::string phoneNumber;   // SMS link: the recipient number in the code query
  std::string storeName;     // pushed page: the message's store name in its links
  size_t excerptLimit = 50;  // the excerpt of the first text (50 SMS link, 150 pushed page)
  bool removeEmptyFromLine = false;  // SMS-link WML: the "@@FROM@@" line goes without a sender
};

struct BuiltPages {
  bool haveWml = false;
  bool haveHtml = false;
  std::string wml;
  std::string html;
  std::string subject;  // as shown (the translated "Multimedia Message" when none)
  std::string excerpt;  // start of the first text; empty when none
};

BuiltPages BuildMessagePages(const PageRequest& request);

// The built-in templates.
const std::string& BuiltInWmlTemplate();
const std::string& BuiltInHtmlTemplate();
