// Building a message's WML and HTML pages from marker templates.
#include "relay/delivery/pages/message_pages.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <utility>
#include <sstream>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/charset/charset.h"
#include "foundation/charset/charset_to_utf8.h"
#include "foundation/media/image_tools.h"
#include "foundation/mime/header_words.h"
#include "foundation/mime/markup_text.h"
#include "foundation/text/templates.h"
#include "relay/content/media_tools.h"
#include "relay/delivery/pages/sms_link_delivery.h"
#include "relay/delivery/shared/translated_text.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kTag[] = "DeliverMMSMessage";
constexpr size_t kSubjectMax = 249;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

size_t FindNoCase(std::string_view text, std::string_view pattern, size_t from = 0) {
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, pattern.data(), pattern.size()) == 0) return i;
  }
  return std::string_view::npos;
}

// Past a marker: the text resumes at the next character above blank.
size_t SkipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ') ++at;
  return at;
}

struct Template {
  std::string head;
  std::string text;
  std::string content;
  std::string image;
  std::string video;
  std::string audio;
  std::string tail;
  bool hasImage = false;
  bool hasVideo = false;
  bool hasAudio = false;
};

// The block between "@@BEGIN<name>@@" and "@@END<name>@@"; false when absent. end receives
// the position after the end marker.
bool Block(std::string_view text, std::string_view name, std::string* block, size_t* start, size_t* end) {
  const std::string begin = "@@BEGIN" + std::string(name) + "@@";
  const std::string finish = "@@END" + std::string(name) + "@@";
  const size_t at = FindNoCase(text, begin);
  if (at == std::string_view::npos) return false;
  const size_t from = SkipBlanks(text, at + begin.size());
  size_t stop = FindNoCase(text, finish, from);
  if (stop == std::string_view::npos) stop = text.size();
  block->assign(text.substr(from, stop - from));
  *start = at;
  *end = stop == text.size() ? stop : stop + finish.size();
  return true;
}

bool CutTemplate(const std::string& text, const std::string& name, Template* out) {
  size_t start = 0;
  size_t end = 0;
  size_t first = text.size();
  size_t last = 0;
  if (!Block(text, "TEXT", &out->text, &start, &end)) {
    WriteDebugLogF(kTag, "Invalid %s file -- no @@BEGINTEXT@@ marker", name.c_str());
    return false;
  }
  first = std::min(first, start);
  last = std::max(last, end);
  if (!Block(text, "CONTENT", &out->content, &start, &end)) {
    WriteDebugLogF(kTag, "Invalid %s file -- no @@BEGINCONTENT@@ marker", name.c_str());
    return false;
  }
  first = std::min(first, start);
  last = std::max(last, end);
  struct Kind {
    const char* name;
    std::string* block;
    bool* found;
  };
  const Kind kinds[] = {{"CONTENTIMAGE", &out->image, &out->hasImage},
                        {"CONTENTVIDEO", &out->video, &out->hasVideo},
                        {"CONTENTAUDIO", &out->audio, &out->hasAudio}};
  for (const Kind& kind : kinds) {
    if (Block(text, kind.name, kind.block, &start, &end)) {
      *kind.found = true;
      first = std::min(first, start);
      last = std::max(last, end);
    }
  }
  out->head = text.substr(0, first);
  out->tail = text.substr(SkipBlanks(text, last));
  return true;
}

// Keeps the block's content (markers removed) or removes it with its content.
void KeepOrRemove(std::string* text, std::string_view name, bool keep) {
  const std::string begin = "@@BEGIN" + std::string(name) + "@@";
  const std::string finish = "@@END" + std::string(name) + "@@";
  for (;;) {
    const size_t at = FindNoCase(*text, begin);
    if (at == std::string::npos) return;
    size_t stop = FindNoCase(*text, finish, at);
    const size_t stopEnd = stop == std::string::npos ? text->size() : SkipBlanks(*text, stop + finish.size());
    if (!keep) {
      text->erase(at, stopEnd - at);
      continue;
    }
    if (stop != std::string::npos) text->erase(stop, stopEnd - stop);
    text->erase(at, SkipBlanks(*text, at + begin.size()) - at);
  }
}

enum class Page { kWml, kHtml };

std::string Escape(Page page, std::string_view value) {
  return page == Page::kWml ? XMLEscapedText(value, XmlMarkup::kEscapeAll) : HTMLEscapeValue(value);
}

void ReplaceAll(std::string* text, std::string_view token, std::string_view value) {
  size_t at = 0;
  while ((at = FindNoCase(*text, token, at)) != std::string::npos) {
    text->replace(at, token.size(), value);
    at += value.size();
  }
}

std::string ReadFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The charset parameter of a part line's type: quoted, or up to ";", "," or blank.
std::string CharsetOf(std::string_view type) {
  const size_t at = FindNoCase(type, "charset=");
  if (at == std::string::npos) return {};
  std::string_view value = type.substr(at + 8);
  if (!value.empty() && value[0] == '"') {
    value.remove_prefix(1);
    return std::string(value.substr(0, value.find('"'))).substr(0, 99);
  }
  return std::string(value.substr(0, value.find_first_of(";, "))).substr(0, 99);
}

struct PartLine {
  std::string path;      // the part file
  std::string fileName;  // after the last "/"
  std::string type;      // media type, lower-case as written
  std::string params;    // the whole text after the path
};

struct Pages {
  std::string wml;
  std::string html;
};

class PageBuilder {
 public:
  PageBuilder(const PageRequest& request, const Template* wml, const Template* html)
      : request_(request), wml_(wml), html_(html) {}

  void Text(const PartLine& part, BuiltPages* built) {
    bool ok = false;
    std::string text = ReadFile(part.path, &ok);
    if (!ok) {
      WriteDebugLogF(kTag, "Unable to open %s", part.path.c_str());
      return;
    }
    std::string charset = CharsetOf(part.params);
    if (strcasecmp(charset.c_str(), "iso-10646-ucs-2") == 0 || strcasecmp(charset.c_str(), "utf-16") == 0) {
      text = UTF16BytesToUTF8(text, false);
    } else if (strcasecmp(charset.c_str(), "utf-16le") == 0) {
      text = UTF16BytesToUTF8(text, true);
    } else if (!charset.empty() && strcasecmp(charset.c_str(), "utf-8") != 0) {
      ConvertCharsetToUTF8(&charset, &text);
    }
    if (built->excerpt.empty() && !text.empty()) {
      built->excerpt = TruncateAtWordBoundary(text.substr(0, 249), request_.excerptLimit);
    }
    Append(wml_, &pages_.wml, Page::kWml, [&](std::string* block, Page page) {
      ReplaceAll(block, "@@TEXT@@", Escape(page, text));
    }, true);
    Append(html_, &pages_.html, Page::kHtml, [&](std::string* block, Page page) {
      ReplaceAll(block, "@@TEXT@@", Escape(page, text));
    }, true);
  }

  void Media(const PartLine& part, const std::string& kind) {
    std::string preview;
    if (kind == "image") {
      const std::string stem = part.path.substr(0, part.path.rfind('.') == std::string::npos ||
                                                           part.path.rfind('.') < part.path.rfind('/')
                                                       ? part.path.size()
                                                       : part.path.rfind('.'));
      char suffix[32];
      snprintf(suffix, sizeof suffix, "-%u-small.jpg", ++previews_);
      const std::string previewPath = stem + suffix;
      ConvertImage(part.path, previewPath, true, GetImagePreviewWidth(), GetImagePreviewHeight());
      if (access(previewPath.c_str(), F_OK) == 0) preview = previewPath.substr(previewPath.rfind('/') + 1);
    }
    const std::string title = kind == "video" ? GetTranslatedTextDownloadVideo() : GetTranslatedTextDownloadImage();
    Content(part, kind, preview, title, true);
  }

  void Other(const PartLine& part) {
    std::string title = GetTranslatedTextDownloadFile();
    if (StartsNoCase(part.type, "image/")) title = GetTranslatedTextDownloadImage();
    else if (StartsNoCase(part.type, "audio/") || StartsNoCase(part.type, "text/x-imelody")) title = GetTranslatedTextDownloadAudio();
    else if (StartsNoCase(part.type, "video/")) title = GetTranslatedTextDownloadVideo();
    Content(part, "", "", title, false);
  }

  Pages& pages() { return pages_; }

 private:
  template <typename Fill>
  void Append(const Template* page, std::string* out, Page kind, Fill fill, bool textBlock,
              const std::string& mediaKind = "") {
    if (page == nullptr) return;
    std::string block = page->content;
    if (textBlock) block = page->text;
    else if (mediaKind == "image" && page->hasImage) block = page->image;
    else if (mediaKind == "video" && page->hasVideo) block = page->video;
    else if (mediaKind == "audio" && page->hasAudio) block = page->audio;
    fill(&block, kind);
    *out += block;
  }

  // The URL of a file in the link forms of the delivery.
  std::string Url(const std::string& fileName) const {
    const std::string encoded = URLEncodeValue(fileName);
    if (request_.smsLink) return encoded + Query() + encoded;
    return "/" + request_.storeName + "/" + encoded;
  }
  std::string Query() const {
    char code[16];
    snprintf(code, sizeof code, "%06u", request_.code);
    return "?PhoneNumber=" + URLEncodeValue(request_.phoneNumber) + "&amp;Code=" + code + "&amp;Ref=";
  }

  void Content(const PartLine& part, const std::string& kind, const std::string& preview, const std::string& title,
               bool media) {
    auto fill = [&](std::string* block, Page page) {
      const std::string escapedTitle = Escape(page, title);
      std::string href;
      if (request_.smsLink && media) {
        href = "/@@MessageID@@/" + URLEncodeValue(part.fileName);
      } else {
        href = Url(part.fileName);
      }
      const std::string link = "<a href=\"" + href + "\">" + escapedTitle + "</a>\r\n<br/>\r\n";
      std::string previewLink;
      if (!preview.empty()) {
        previewLink = "<a href=\"" + Url(part.fileName) + "\"><img src=\"" + Url(preview) +
                      "\" alt=\"Image\"/></a>\r\n<br/>\r\n";
      }
      ReplaceAll(block, "@@CONTENTPREVIEW@@", previewLink);
      ReplaceAll(block, "@@CONTENTLINK@@", link);
      ReplaceAll(block, "@@CONTENTURLPREVIEW@@", preview.empty() ? std::string() : Url(preview));
      ReplaceAll(block, "@@CONTENTURLTYPE@@", Escape(page, part.type));
      ReplaceAll(block, "@@CONTENTURL@@", Url(part.fileName));
      ReplaceAll(block, "@@CONTENTFILENAME@@", Escape(page, part.fileName));
      const bool video = page == Page::kHtml && kind == "video";
      unsigned width = 0;
      unsigned height = 0;
      unsigned rotation = 0;
      if (video) {
        GetVideoAttributes(part.path, &width, &height, &rotation);
        if (rotation == 90 || rotation == 270) std::swap(width, height);
      }
      ReplaceAll(block, "@@CONTENTVIDEOWIDTH@@", video ? std::to_string(width) : std::string());
      ReplaceAll(block, "@@CONTENTVIDEOHEIGHT@@", video ? std::to_string(height) : std::string());
      // "@@CONTENTURLCONVERT-<extension>@@": a copy of the video in that type, made once.
      for (size_t at = FindNoCase(*block, "@@CONTENTURLCONVERT-"); at != std::string::npos;
           at = FindNoCase(*block, "@@CONTENTURLCONVERT-", at)) {
        const size_t stop = block->find("@@", at + 20);
        const size_t end = stop == std::string::npos ? block->size() : stop + 2;
        const std::string extension = stop == std::string::npos ? std::string() : block->substr(at + 20, stop - at - 20);
        std::string link;
        const bool usable = video && !extension.empty() && extension.size() <= 10 &&
                            extension.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
        if (usable) {
          const size_t dot = part.path.rfind('.');
          const size_t slash = part.path.rfind('/');
          const std::string copy =
              (dot == std::string::npos || dot < slash ? part.path : part.path.substr(0, dot)) + "." + extension;
          if (access(copy.c_str(), F_OK) != 0) ConvertVideo(part.path, copy, rotation);
          if (access(copy.c_str(), F_OK) == 0) {
            link = "/" + (request_.smsLink ? std::string("@@MessageID@@") : request_.storeName) + "/" +
                   URLEncodeValue(copy.substr(copy.rfind('/') + 1));
          }
        }
        block->replace(at, end - at, link);
        at += link.size();
      }
    };
    Append(wml_, &pages_.wml, Page::kWml, fill, false, kind);
    Append(html_, &pages_.html, Page::kHtml, fill, false, kind);
  }

  const PageRequest& request_;
  const Template* wml_;
  const Template* html_;
  Pages pages_;
  unsigned previews_ = 0;
};

std::string CompleteHead(std::string head, Page page, const std::string& senderText, const std::string& subject,
                         bool removeFromLine) {
  if (removeFromLine && senderText.empty()) {
    const size_t at = FindNoCase(head, "@@FROM@@");
    if (at != std::string::npos) {
      const size_t lineStart = head.rfind('\n', at);
      const size_t lineEnd = head.find('\n', at);
      const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
      head.erase(from, lineEnd == std::string::npos ? head.size() - from : lineEnd + 1 - from);
    }
  }
  KeepOrRemove(&head, "FROM", !senderText.empty());
  KeepOrRemove(&head, "SUBJECT", !subject.empty());
  ReplaceAll(&head, "@@FROM@@", Escape(page, senderText));
  ReplaceAll(&head, "@@SUBJECT@@", Escape(page, subject));
  return head;
}

}  // namespace

const std::string& BuiltInWmlTemplate() {
  static const std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
      "<wml>\r\n<card id=\"msg\" title=\"@@SUBJECT@@\">\r\n<p>\r\n"
      "@@BEGINFROM@@\r\n<b>From:</b> @@FROM@@<br/>\r\n@@ENDFROM@@\r\n"
      "@@BEGINSUBJECT@@\r\n<b>@@SUBJECT@@</b><br/>\r\n@@ENDSUBJECT@@\r\n<br/>\r\n"
      "@@BEGINTEXT@@\r\n@@TEXT@@\r\n<br/>\r\n@@ENDTEXT@@\r\n"
      "@@BEGINCONTENT@@\r\n@@CONTENTPREVIEW@@\r\n@@CONTENTLINK@@\r\n<br/>\r\n@@ENDCONTENT@@\r\n"
      "</p>\r\n</card>\r\n</wml>\r\n";
  return text;
}

const std::string& BuiltInHtmlTemplate() {
  static const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!DOCTYPE html>\r\n<html>\r\n<head>\r\n"
      "<title>@@SUBJECT@@</title>\r\n"
      "<link rel=\"stylesheet\" href=\"sarvosms.css\" type=\"text/css\"/>\r\n"
      "<meta name=\"viewport\" content=\"width=320, user-scalable=yes\"/>\r\n</head>\r\n<body>\r\n"
      "@@BEGINFROM@@\r\n   <p class=\"from\">From:&nbsp;&nbsp;@@FROM@@</p>\r\n@@ENDFROM@@\r\n"
      "@@BEGINSUBJECT@@\r\n   <p class=\"subject\">@@SUBJECT@@</p>\r\n@@ENDSUBJECT@@\r\n"
      "@@BEGINTEXT@@\r\n   <p class=\"text\">\r\n@@TEXT@@\r\n   </p>\r\n@@ENDTEXT@@\r\n"
      "@@BEGINCONTENT@@\r\n   <p class=\"content\">\r\n@@CONTENTPREVIEW@@\r\n@@CONTENTLINK@@\r\n   </p>\r\n"
      "@@ENDCONTENT@@\r\n</body>\r\n</html>\r\n";
  return text;
}

BuiltPages BuildMessagePages(const PageRequest& request) {
  BuiltPages built;
  Template wml;
  Template html;
  const bool haveWml = CutTemplate(request.wmlTemplate.empty() ? BuiltInWmlTemplate() : request.wmlTemplate,
                                   request.wmlName, &wml);
  const bool haveHtml = CutTemplate(request.htmlTemplate.empty() ? BuiltInHtmlTemplate() : request.htmlTemplate,
                                    request.htmlName, &html);

  bool ok = false;
  const std::string form = ReadFile(request.headerFile, &ok);
  const std::string folder = request.headerFile.substr(0, request.headerFile.rfind('/') + 1);
  std::vector<PartLine> parts;
  std::string subject;
  std::istringstream lines(form);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsNoCase(line, "Subject:")) {
      subject = line.substr(8);
      while (!subject.empty() && subject[0] == ' ') subject.erase(0, 1);
      subject = subject.substr(0, kSubjectMax);
    } else if (StartsNoCase(line, "X-SarvoMMS-Content-Location:")) {
      std::string value = line.substr(28);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      for (char& c : value) {
        if (c == '\\') c = '/';
      }
      PartLine part;
      const size_t semicolon = value.find(';');
      const std::string relative = value.substr(0, semicolon);
      if (relative.find("..") != std::string::npos) continue;  // a part stays inside its folder
      part.path = folder + relative;
      part.fileName = relative.substr(relative.rfind('/') + 1);
      part.params = semicolon == std::string::npos ? std::string() : value.substr(semicolon + 1);
      part.type = part.params.substr(0, part.params.find(';'));
      parts.push_back(part);
    }
  }
  DecodeMIMEHeaderWords(&subject);
  while (!subject.empty() && static_cast<unsigned char>(subject.back()) <= ' ') subject.pop_back();
  const std::string translated = GetTranslatedTextMultimediaMessage();
  if (FindNoCase(subject, "no subject") != std::string::npos) subject.clear();
  if (subject.empty()) subject = translated;
  built.subject = subject;

  PageBuilder builder(request, haveWml ? &wml : nullptr, haveHtml ? &html : nullptr);
  for (PartLine& part : parts) {
    if (strcasecmp(part.type.c_str(), "application/ogg") == 0) {
      unsigned width = 0;
      unsigned height = 0;
      unsigned rotation = 0;
      GetVideoAttributes(part.path, &width, &height, &rotation);
      part.type = width != 0 && height != 0 ? "video/ogg" : "audio/ogg";
    }
    if (StartsNoCase(part.type, "text/plain")) {
      builder.Text(part, &built);
    } else if (StartsNoCase(part.type, "image/")) {
      builder.Media(part, "image");
    } else if (StartsNoCase(part.type, "video/")) {
      builder.Media(part, "video");
    } else if (StartsNoCase(part.type, "audio/")) {
      builder.Media(part, "audio");
    } else if (StartsNoCase(part.type, "application/smil")) {
      continue;
    } else {
      builder.Other(part);
    }
  }

  std::string htmlSubject = subject;
  if (RelaySettings()->mmsSmsTextExcerptForBlankSubject && !built.excerpt.empty() && subject == translated) {
    htmlSubject = TruncateAtWordBoundary(built.excerpt, 50);
  }
  if (haveWml) {
    built.haveWml = true;
    built.wml = CompleteHead(wml.head, Page::kWml, request.senderText, subject, request.removeEmptyFromLine) +
                builder.pages().wml + wml.tail;
  }
  if (haveHtml) {
    built.haveHtml = true;
    built.html = CompleteHead(html.head, Page::kHtml, request.senderText, htmlSubject, false) +
                 builder.pages().html + html.tail;
  }
  return built;
}
