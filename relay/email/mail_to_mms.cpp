// The conversion of an inbound mail into an MMS: header file, part files, SMIL, the SMS step,
// the encoder and the hand-off to the delivery stage.
#include "relay/email/mail_to_mms.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/charset/charset_to_utf8.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/header_words.h"
#include "foundation/mime/markup_text.h"
#include "foundation/mime/mime.h"
#include "foundation/mime/mime_part_headers.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/settings/relay/mail/relay_mail_conversion_settings.h"
#include "foundation/state/gateway_state.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon.h"
#include "relay/content/media_tools.h"
#include "relay/content/mime_multipart.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/shared/translated_text.h"
#include "relay/delivery/store/message_store.h"
#include "relay/email/mail_to_sms.h"
#include "relay/email/mm4_direct.h"
#include "relay/foundation/content_policy.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kMailToMmsTag[] = "ThreadRouteSMTPIn";
// Five minutes, for the image converter as well as for the MMS encoder.
constexpr uint32_t kEncoderWaitMs = 300000;
// The link between the steps of a conversion: each part file is announced by one such line in the
// header text, and ListPartLines finds the parts again by it. The second part pass takes a part
// out by overwriting the start of this name.
constexpr char kPartLine[] = "X-SarvoMMS-Content-Location: ";

// Empty selects the "kestro" program in the program directory.
std::string g_encoderPath;

bool MailToMmsStartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}
bool MailToMmsEqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
// Cuts control bytes as well as blanks, so a CR left at the end of a line goes too.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// True for a regular file only; a directory of that name does not count.
bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ReadWhole(const std::string& path, std::string* bytes) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.Valid() && ReadWholeFileContents(fd.Get(), bytes);
}

// Loops because write may take fewer bytes than offered; a result of 0 counts as failure, so the
// loop cannot spin. The file is emptied on opening, so after false it may hold only the beginning
// of the bytes.
bool WriteWhole(const std::string& path, std::string_view bytes) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
  if (!fd.Valid()) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// A header value's type: quoted up to the closing quote, else up to a blank or ';'.
std::string ContentTypeValue(std::string_view value) {
  // " image/jpeg; name=a.jpg" gives "image/jpeg". A value with an opening quote but no closing one
  // is taken to its end.
  value = Trim(value);
  std::string out;
  if (!value.empty() && value.front() == '"') {
    const size_t close = value.find('"', 1);
    out = std::string(value.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    size_t end = 0;
    while (end < value.size() && value[end] != ';' && static_cast<unsigned char>(value[end]) > ' ') ++end;
    out = std::string(value.substr(0, end));
  }
  return out.substr(0, 249);
}

// A parameter of a header line, its name found without regard to case.
bool FindParameter(std::string_view text, std::string_view name, std::string* value, size_t limit) {
  // Lowering changes bytes one for one, so an offset found in lower is valid in text, from which
  // the value is taken with its case kept.
  const std::string lower = Lower(text);
  const std::string wanted = Lower(name) + "=";
  size_t at = 0;
  while ((at = lower.find(wanted, at)) != std::string::npos) {
    // Skips a hit that is only the tail of a longer name: "name=" inside "filename=", or
    // "application-id=" inside "reply-to-application-id=".
    if (at > 0 && (isalnum(static_cast<unsigned char>(lower[at - 1])) || lower[at - 1] == '-')) {
      at += wanted.size();
      continue;
    }
    std::string_view rest = text.substr(at + wanted.size());
    bool quoted = false;
    while (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      quoted = true;
    }
    size_t end = 0;
    if (quoted) {
      end = rest.find('"');
      if (end == std::string_view::npos) end = rest.size();
    } else {
      while (end < rest.size() && rest[end] != ';' && static_cast<unsigned char>(rest[end]) >= '!') ++end;
    }
    *value = std::string(rest.substr(0, std::min(end, limit)));
    return true;
  }
  return false;
}

// "photo.jpg" gives "jpg"; a name without a dot, or one that ends in a dot, gives an empty text.
std::string Extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return {};
  return std::string(name.substr(dot + 1));
}

std::string RandomName(std::string_view type) {
  char name[16];
  snprintf(name, sizeof name, "%08X", GetNextRandomId());
  std::string ext = ExtensionFromContentType(type);
  // The extension is used with or without its own dot, so the name gets exactly one, as in
  // "00001A2B.jpg".
  if (!ext.empty() && ext.front() != '.') ext = "." + ext;
  return name + ext;
}

std::string ReplaceExtension(const std::string& name, const char* ext) {
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ext;
}

// The media converter of images with the input's type given, so that the file's content
// cannot choose another decoder.
void ConvertBmpToJpeg(const std::string& input, const std::string& output) {
  const std::string program = ConversionToolPath(kImageConverter);
  // Reports nothing to the caller, which looks for the output file instead; without a converter
  // program no such file is made.
  if (program.empty()) return;
  ProgramStart start;
  start.argv = {program, "bmp:" + input, "jpg:" + output};
  RunProgram(start, kEncoderWaitMs);
}

// A part between its decoding and its header lines. ConvertPart may change name, type and charset,
// so the header lines are built from it afterwards.
struct Part {
  std::string name;  // file name in the part folder
  std::string type;
  std::string charset;
  std::string contentId;
};

// Charset, HTML, WAV and BMP conversions of a written part.
void ConvertPart(const std::string& folder, Part* part) {
  const RelayOptionsPtr options = RelaySettings();
  const std::string path = folder + part->name;
  if (MailToMmsStartsNoCase(part->type, "text/") && !part->charset.empty() && !MailToMmsEqualsNoCase(part->charset, "utf-8")) {
    std::string text;
    std::string charset = part->charset;
    // The charset is renamed only after the converted text is on disk. If reading or converting
    // fails, the old bytes stay together with their old charset name.
    if (ReadWhole(path, &text) && ConvertCharsetToUTF8(&charset, &text) && WriteWhole(path, text)) {
      part->charset = "utf-8";
    }
  }
  // Runs after the charset step, so markup whose charset could be converted is already UTF-8 here.
  // The type changes to text/plain but the file name stays.
  if (MailToMmsEqualsNoCase(part->type, "text/html")) {
    std::string text;
    if (ReadWhole(path, &text)) {
      ConvertHTMLToText(&text);
      WriteWhole(path, text);
    }
    part->type = "text/plain";
  }
  if ((MailToMmsEqualsNoCase(part->type, "audio/wav") || MailToMmsEqualsNoCase(part->type, "audio/x-wav")) && options->convertEMailWavAmr) {
    const std::string name = ReplaceExtension(part->name, ".amr");
    // An audio/wav part may already be named "clip.amr". Input and output would then be the same
    // file, and the unlink below would delete the result, so such a part is left as it came.
    if (name != part->name) {
      ConvertWAVtoAMR(path, folder + name);
      if (FileExists(folder + name)) {
        unlink(path.c_str());
        part->name = name;
        part->type = "audio/amr";
      }
    }
  }
  if (MailToMmsEqualsNoCase(part->type, "image/bmp") && options->convertEMailBmpJpg) {
    const std::string name = ReplaceExtension(part->name, ".jpg");
    if (name != part->name) {
      ConvertBmpToJpeg(path, folder + name);
      if (FileExists(folder + name)) {
        unlink(path.c_str());
        part->name = name;
        part->type = "image/jpeg";
      }
    }
  }
}

// WAV and BMP parts are taken when they will be converted into a type the relay accepts.
bool ConvertibleType(std::string_view type) {
  // These conditions must match the ones in ConvertPart. A type accepted here that ConvertPart
  // leaves alone is decoded to disk, only to be deleted again by the check after the conversion.
  const RelayOptionsPtr options = RelaySettings();
  return ((MailToMmsEqualsNoCase(type, "audio/wav") || MailToMmsEqualsNoCase(type, "audio/x-wav")) && options->convertEMailWavAmr) ||
         (MailToMmsEqualsNoCase(type, "image/bmp") && options->convertEMailBmpJpg);
}

std::string PartLines(const std::string& prefix, const Part& part) {
  // Gives for example "X-SarvoMMS-Content-Location: 1A2B/photo.jpg;image/jpeg". Name, type,
  // charset and content id come from the mail, so each is escaped to stay within its line.
  std::string line = kPartLine + EscapeLineValue(prefix + part.name) + ";" + EscapeLineValue(part.type);
  if (!part.charset.empty()) line += ";charset=" + EscapeLineValue(part.charset);
  line += "\r\n";
  if (!part.contentId.empty()) line += "X-SarvoMMS-Content-ID: " + EscapeLineValue(part.contentId) + "\r\n";
  return line;
}

// Decodes a section of the input by its transfer encoding into the open output.
void DecodeSection(int in, int out, std::string_view encoding, std::string_view boundary) {
  // Reads from the current offset of in. Encodings other than the two named, such as 7bit, 8bit or
  // none at all, are copied unchanged. An empty boundary is what SingleBody passes for a body
  // without parts.
  const std::string enc(Trim(encoding));
  if (MailToMmsEqualsNoCase(enc, "base64")) {
    Base64DecodeFilePart(in, out, boundary);
  } else if (MailToMmsEqualsNoCase(enc, "quoted-printable")) {
    QuotedPrintableDecodeFilePart(in, out, boundary);
  } else {
    CopyFilePart(in, out, boundary);
  }
}

// An empty text counts as holding nothing visible.
bool HoldsNothingVisible(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// Holds copies of path and type, so the header text may be edited while a list is walked; start
// stays valid only as long as the edits before it keep the length.
struct PartLine {
  size_t start = 0;  // of the line in the header text
  std::string path;
  std::string type;
};

std::vector<PartLine> ListPartLines(const std::string& header) {
  std::vector<PartLine> lines;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t eol = header.find('\n', pos);
    if (eol == std::string::npos) eol = header.size();
    std::string_view line = std::string_view(header).substr(pos, eol - pos);
    if (MailToMmsStartsNoCase(line, kPartLine)) {
      // The value is read as path;type;more: "1A2B/a.txt;text/plain;charset=utf-8" gives the path
      // "1A2B/a.txt" and the type "text/plain". Without a semicolon the type stays empty.
      std::string_view value = line.substr(sizeof kPartLine - 1);
      const size_t semi = value.find(';');
      PartLine part;
      part.start = pos;
      part.path = std::string(Trim(value.substr(0, semi)));
      if (semi != std::string_view::npos) {
        const std::string_view rest = value.substr(semi + 1);
        part.type = std::string(Trim(rest.substr(0, rest.find(';'))));
      }
      lines.push_back(std::move(part));
    }
    pos = eol + 1;
  }
  return lines;
}

void MakeDirectories(const std::string& folder) {
  // A failure is not reported here; it shows when a file in the folder cannot be opened.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

std::string DecodeFolder() {
  char data[kQuillonPathSize];
  GetProgramDataDirectory(data);
  // The directory text has to end in a slash, since nothing is put between it and the folder name.
  return std::string(data) + "ORLIXIN/DECODE/";
}

}  // namespace

void SetMmsEncoderPath(std::string path) { g_encoderPath = std::move(path); }

// Reads in from its current offset, writes each accepted part as a file into partFolder and
// appends its lines to *headerText; returns how many parts were written. Nested multiparts are
// handled by recursion on the same descriptor, folder and header text. The boundary line includes
// its leading "--".
int ParseAttachmentsFromInboundEMail(int in, const std::string& boundaryLine, const std::string& partFolder,
                                     const std::string& partPrefix, std::string* headerText, bool alternative,
                                     unsigned depth, unsigned earlier) {
  constexpr char kParseTag[] = "ParseAttachmentsFromInboundMessage";
  int count = 0;
  char line[kMaxFileLineLength + 1];
  for (;;) {
    if (!ReadFileLine(in, line, sizeof line)) return count;
    // Tested before the opening form, because a closing boundary begins with the same text and
    // only adds "--" at its end.
    if (IsMimeClosingBoundary(line, boundaryLine)) return count;
    if (!IsMimeBoundaryLine(line, boundaryLine)) continue;
    // Every part is a file of its own: a stranger's mail of tiny parts would otherwise cost a
    // file for every few bytes of its body.
    if (earlier + static_cast<unsigned>(count) >= kMaxMimeEntries) {
      WriteDebugLogF(kParseTag, "Skipping the parts past the %u a message holds", kMaxMimeEntries);
      return count;
    }

    MimePartHeaderReader reader;
    std::string rawType;
    for (;;) {
      // Remembers where the line starts. A part may have no empty line after its headers; the
      // boundary met instead is given back by the seek below, so the outer decoding step and loop
      // see it and the next part is not lost.
      const off_t before = lseek(in, 0, SEEK_CUR);
      if (!ReadFileLine(in, line, sizeof line) || line[0] == '\0') break;
      if (IsMimeBoundaryLine(line, boundaryLine)) {
        lseek(in, before, SEEK_SET);
        break;
      }
      // The type is taken from this physical line alone, after the 13 characters of the name; the
      // other fields come from the reader, which is given every header line.
      if (MailToMmsStartsNoCase(line, "Content-Type:")) rawType = ContentTypeValue(line + 13);
      reader.Line(line);
    }
    MimePartHeaders headers = reader.Finish();
    // MIME defines a part without a Content-Type as plain text.
    std::string type = rawType.empty() ? std::string("text/plain") : rawType;
    std::string name = headers.name;
    // These would name a directory instead of a file. An empty name gets a random one further
    // down.
    if (name == "." || name == "..") name.clear();

    // The test for "multipart/" is needed beside the type check: where the settings allow every
    // type, a nested multipart would otherwise be stored as one single part.
    if (!headers.boundary.empty() && (!IsContentTypeAllowed(type) || MailToMmsStartsNoCase(type, "multipart/"))) {
      // One call a level: a multipart deeper than any mail needs is passed over with its parts,
      // up to this level's next boundary, so a stranger's nesting cannot exhaust the stack.
      if (depth + 1 >= kMaxMultipartNesting) {
        WriteDebugLog(kParseTag, "Skipping a multipart nested too deep");
        continue;
      }
      // The flag for alternatives describes the new level only; it is not inherited from this one.
      count += ParseAttachmentsFromInboundEMail(in, headers.boundary, partFolder, partPrefix, headerText,
                                                MailToMmsEqualsNoCase(type, "multipart/alternative"), depth + 1,
                                                earlier + static_cast<unsigned>(count));
      continue;
    }
    const std::string ext = Extension(name);
    // Many mails send files as octet-stream, so the extension decides: "photo.jpg" can become
    // image/jpeg. An answer that merely repeats the extension, such as application/abc for
    // "x.abc", tells nothing new and is ignored.
    if (MailToMmsEqualsNoCase(type, "application/octet-stream") && !ext.empty()) {
      const std::string byExt = ContentTypeFromExtension(ext);
      if (!byExt.empty() && !MailToMmsEqualsNoCase(byExt, "application/" + ext)) type = byExt;
    } else if (!IsContentTypeAllowed(type) && !ext.empty()) {
      // Here the type from the extension replaces the given one only if it is allowed, so the log
      // below otherwise still shows what the mail said.
      const std::string byExt = ContentTypeFromExtension(ext);
      if (!byExt.empty() && IsContentTypeAllowed(byExt)) type = byExt;
    }
    const bool allowed = IsContentTypeAllowed(type) || ConvertibleType(type);
    // HTML outside multipart/alternative is taken even when its type is not allowed, because
    // ConvertPart makes plain text of it. Directly inside an alternative it would repeat the text
    // of the plain version. After a skip, the outer loop reads past the body to the next boundary.
    if (!allowed && !(MailToMmsEqualsNoCase(type, "text/html") && !alternative)) {
      WriteDebugLogF(kParseTag, "Skipping %s, content type %s", EscapeLineValue(name).c_str(),
                     EscapeLineValue(type).c_str());
      continue;
    }
    // Two attachments may both be called "image.jpg". The second gets a random name, since opening
    // it under the same name would empty the first.
    if (name.empty() || FileExists(partFolder + name)) name = RandomName(type);
    Part part{name, type, headers.charset, headers.contentId};
    {
      // The inner block closes the file before the steps below open it again by name.
      UniqueFd out(open((partFolder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
      if (!out.Valid()) continue;  // the part is missing from the message
      DecodeSection(in, out.Get(), headers.transferEncoding, boundaryLine);
    }
    if (MailToMmsEqualsNoCase(type, "text/plain")) {
      std::string bytes;
      ReadWhole(partFolder + name, &bytes);
      // A part of two CR LF pairs is 4 bytes and goes; 17 blanks are over the limit and stay. No
      // header line has been written yet, so removing the file is enough.
      if (bytes.size() <= 16 && HoldsNothingVisible(bytes)) {
        unlink((partFolder + name).c_str());
        WriteDebugLog(kParseTag, "Skipping empty text/plain body part");
        continue;
      }
    }
    // From here on part.name and part.type count, not name and type, because a conversion may have
    // replaced the file.
    ConvertPart(partFolder, &part);
    // Plain text passes without being on the allowed list, which is what lets converted HTML
    // through.
    if (!IsContentTypeAllowed(part.type) && !MailToMmsEqualsNoCase(part.type, "text/plain")) {
      // A WAV or BMP part whose conversion failed is no more acceptable than it came.
      unlink((partFolder + part.name).c_str());
      WriteDebugLogF(kParseTag, "Skipping %s, content type %s", EscapeLineValue(part.name).c_str(),
                     EscapeLineValue(part.type).c_str());
      continue;
    }
    *headerText += PartLines(partPrefix, part);
    ++count;
  }
}

// Prepares an MMS that came as an attachment for delivery: walks its binary header fields, sets
// the message type to m-retrieve-conf and adds a Date if there is none. True also when nothing had
// to change; the file is then not written.
bool RelayFixMMSHeader(const std::string& path) {
  constexpr char kFixTag[] = "FixMMSHeader";
  std::string pdu;
  if (!ReadWhole(path, &pdu)) return false;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(pdu.data());
  const unsigned char* end = data + pdu.size();
  const unsigned char* p = data;
  bool changed = false;
  bool dateSeen = false;
  size_t contentTypeAt = std::string::npos;
  while (p < end) {
    const unsigned char code = *p;
    // Content-Type is the last header field of an MMS and the body follows it, so the walk must
    // stop here. Its offset is also the place for an added Date.
    if (code == 0x84) {
      contentTypeAt = static_cast<size_t>(p - data);
      break;
    }
    const unsigned char* value = p + 1;
    if (value >= end) break;
    if (code == 0x8C && *value != 0x84) {
      // One byte replaces another, so the text keeps its length and the pointers into it stay
      // good.
      pdu[static_cast<size_t>(value - data)] = static_cast<char>(0x84);
      WriteDebugLog(kFixTag, "Changed MMS Message type to m-retrieve-conf");
      changed = true;
    }
    if (code == 0x85) dateSeen = true;
    if (code < 0x80) {
      // An application header: a text name, then its value.
      p = SkipWSPFieldValue(p, end);
      if (p < end) p = SkipWSPFieldValue(p, end);
    } else {
      p = SkipWSPFieldValue(value, end);
    }
  }
  // Without a Content-Type there is no known end of the headers, so no Date is added then.
  if (contentTypeAt != std::string::npos && !dateSeen) {
    std::string date(1, static_cast<char>(0x85));
    // A 32-bit time needs at most 5 bytes in this form, one for the length and up to four for the
    // value.
    unsigned char encoded[16];
    uint32_t length = 0;
    WSPEncodeLongInteger(static_cast<uint32_t>(time(nullptr)), encoded, length);
    date.append(reinterpret_cast<const char*>(encoded), length);
    // May move the buffer, which makes data, end and p invalid; they must not be used after this
    // line.
    pdu.insert(contentTypeAt, date);
    WriteDebugLog(kFixTag, "Inserted Date header into MMS file");
    changed = true;
  }
  // Writes back only a changed message; a failed write is the other way to return false.
  return !changed || WriteWhole(path, pdu);
}

// Lists the parts already named in the header text and spreads them over slides, each a <par> with
// at most one audio, one text and one visual part. Image, text, image gives two slides: image with
// text, then the second image alone. The header text stays as it was when the file cannot be
// written.
bool GenerateMailSmil(const std::string& partFolder, const std::string& partPrefix, std::string* headerText) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const std::vector<PartLine> parts = ListPartLines(*headerText);
  bool visual = false;
  for (const PartLine& part : parts) {
    // Types other than audio and plain text count as visual; they take the upper 75% of the screen
    // and leave the text 25%. Without them both regions get the full height.
    if (!MailToMmsStartsNoCase(part.type, "audio/") && !MailToMmsStartsNoCase(part.type, "text/plain")) visual = true;
  }
  std::string smil = "<smil>\r\n";
  if (!options->emailAutoSmilOldFormat) {
    // The setting replaces the whole head element, regions included, so it has to define "Text"
    // and "Image" itself for the region attributes below.
    if (!options->emailAutoSmilHeader.empty()) {
      smil += options->emailAutoSmilHeader;
      if (smil.back() != '\n') smil += "\r\n";
    } else {
      smil += "<head>\r\n<layout>\r\n";
      if (visual) {
        smil += "<region id=\"Image\" height=\"75%\" width=\"100%\" fit=\"meet\"/>\r\n";
        smil += "<region id=\"Text\" top=\"75%\" height=\"25%\" width=\"100%\" fit=\"scroll\"/>\r\n";
      } else {
        smil += "<region id=\"Image\" height=\"100%\" width=\"100%\" fit=\"meet\"/>\r\n";
        smil += "<region id=\"Text\" height=\"100%\" width=\"100%\" fit=\"scroll\"/>\r\n";
      }
      smil += "</layout>\r\n</head>\r\n";
    }
  }
  smil += "<body>\r\n";
  const bool old = options->emailAutoSmilOldFormat;
  bool open = false;
  bool hasText = false, hasAudio = false, hasVisual = false;
  for (const PartLine& part : parts) {
    if (MailToMmsStartsNoCase(part.type, "application/smil")) continue;
    enum { kAudio, kText, kVideo, kImage, kOther } kind = kOther;
    if (MailToMmsStartsNoCase(part.type, "audio/")) kind = kAudio;
    else if (MailToMmsStartsNoCase(part.type, "text/plain")) kind = kText;
    else if (MailToMmsStartsNoCase(part.type, "video/")) kind = kVideo;
    else if (MailToMmsStartsNoCase(part.type, "image/")) kind = kImage;
    // Video, image and unknown types share one place, so two of them never stand on the same
    // slide.
    bool* place = kind == kAudio ? &hasAudio : kind == kText ? &hasText : &hasVisual;
    // A second part of a kind already on the slide closes it and starts the next one.
    if (open && *place) {
      smil += "</par>\r\n";
      open = false;
    }
    if (!open) {
      // The duration settings hold the whole element.
      smil += kind == kText    ? options->emailAutoSmilParDurText
              : kind == kVideo ? options->emailAutoSmilParDurVideo
                               : options->emailAutoSmilParDurImage;
      smil += "\r\n";
      open = true;
      hasText = hasAudio = hasVisual = false;
    }
    *place = true;
    const size_t slash = part.path.find_first_of("/\\");
    // The SMIL lies beside the part files, so the folder in front is cut: "1A2B/photo.jpg" becomes
    // "photo.jpg".
    const std::string src = EscapeLineValue(slash == std::string::npos ? part.path : part.path.substr(slash + 1));
    switch (kind) {
      case kAudio: smil += "<audio src=\"" + src + "\"/>\r\n"; break;
      case kText: smil += "<text src=\"" + src + "\"" + (old ? "" : " region=\"Text\"") + "/>\r\n"; break;
      case kVideo: smil += "<video src=\"" + src + "\"" + (old ? "" : " region=\"Image\"") + "/>\r\n"; break;
      case kImage: smil += "<img src=\"" + src + "\"" + (old ? "" : " region=\"Image\"") + "/>\r\n"; break;
      case kOther: smil += "<ref src=\"" + src + "\"" + (old ? "" : " region=\"Image\"") + "/>\r\n"; break;
    }
  }
  if (open) smil += "</par>\r\n";
  smil += "</body>\r\n</smil>\r\n";
  // The file comes before its header line, so the header never names a SMIL that could not be
  // written.
  if (!WriteWhole(partFolder + "sarvosms.smil", smil)) return false;
  *headerText += std::string(kPartLine) + partPrefix + "sarvosms.smil;application/smil;charset=utf-8\r\n";
  return true;
}

namespace {

// The second header pass: copies the mail's own headers into the header file and reads the
// top-level content fields. The relay's envelope block ("X-ORLIX...") never reaches it.
struct TopLevel {
  std::string type;
  std::string boundary;  // "--" + parameter
  // Serves only for its extension, from which SingleBody may derive a type.
  std::string name;
  std::string charset;
  std::string encoding;
  bool subjectSeen = false;
};

// Called for the Content-Type line and again for each of its continuation lines, so a boundary on
// a folded line is found too. Boundary, name and charset take the latest value; the two
// application ids keep the first one, including one set before this pass.
void ReadContentTypeParameters(std::string_view text, TopLevel* top, InboundMail& mail) {
  std::string value;
  if (FindParameter(text, "boundary", &value, 149)) top->boundary = "--" + value;
  if (FindParameter(text, "name", &value, 149)) top->name = SanitizeFileName(value);
  if (FindParameter(text, "charset", &value, 149)) {
    top->charset = value;
    WriteDebugLogF(kMailToMmsTag, "charset=%s", EscapeLineValue(value).c_str());
  }
  if (mail.info.applicId.empty() && FindParameter(text, "Application-ID", &value, 99)) mail.info.applicId = value;
  if (mail.info.replyApplicId.empty() && FindParameter(text, "Reply-To-Application-ID", &value, 99)) {
    mail.info.replyApplicId = value;
  }
}

std::string SecondHeaderPass(InboundMail& mail, TopLevel* top, size_t* bodyOffset) {
  std::string out;
  // The offset found here is later used to seek in the queue file, so mail.data must begin with
  // the same bytes as that file.
  const std::string_view buffer = mail.data;
  const std::string multimedia = GetTranslatedTextMultimediaMessage();
  // Remembers what became of the last named header, since its continuation lines must share its
  // fate: copied, searched for parameters or dropped.
  enum class Last { kOther, kContentType, kDropped } last = Last::kOther;
  size_t pos = 0;
  *bodyOffset = buffer.size();
  while (pos < buffer.size()) {
    const size_t lineStart = pos;
    size_t eol = buffer.find('\n', pos);
    const size_t next = eol == std::string_view::npos ? buffer.size() : eol + 1;
    if (eol == std::string_view::npos) eol = buffer.size();
    std::string_view line = buffer.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the copy is cut; pos already goes to the next line, so the rest of an overlong line is
    // dropped and not taken for a header.
    if (line.size() > 1023) line = line.substr(0, 1023);
    pos = next;
    if (Trim(line).empty()) {
      *bodyOffset = next;
      break;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (last == Last::kContentType) ReadContentTypeParameters(line, top, mail);
      if (last == Last::kOther) out += EscapeLineValue(line) + "\r\n";
      continue;
    }
    last = Last::kOther;
    // The converter writes recipients and message id itself, from the mail record, so the mail's
    // own lines would come twice. Envelope lines must not get into the header file.
    if (MailToMmsStartsNoCase(line, "To:") || MailToMmsStartsNoCase(line, "Cc:") || MailToMmsStartsNoCase(line, "Bcc:") ||
        MailToMmsStartsNoCase(line, "X-ORLIX") || MailToMmsStartsNoCase(line, "Message-ID:")) {
      last = Last::kDropped;
    } else if (MailToMmsStartsNoCase(line, "Content-Type:")) {
      top->type = ContentTypeValue(line.substr(13));
      ReadContentTypeParameters(line.substr(13), top, mail);
      last = Last::kContentType;
    } else if (MailToMmsStartsNoCase(line, "Content-Transfer-Encoding:")) {
      top->encoding = std::string(Trim(line.substr(26))).substr(0, 249);
      last = Last::kDropped;
    } else if (MailToMmsStartsNoCase(line, "Subject:")) {
      last = Last::kDropped;
      // Only the first Subject counts. The state is already set to dropped, so the continuation
      // lines of a second one go as well.
      if (top->subjectSeen) continue;
      top->subjectSeen = true;
      // A folded subject is read whole; its continuation lines are dropped with it.
      const std::string whole = UnfoldHeaderLine(buffer, lineStart, kInboundUnfoldedLimit);
      std::string subject(Trim(std::string_view(whole).substr(8)));
      DecodeMIMEHeaderWords(&subject);
      subject = std::string(Trim(subject));
      // A subject that holds the relay's own generic multimedia text is left out. It still counts
      // as seen, so the text for mails without a subject is not put in its place.
      if (!multimedia.empty() && whole.find(multimedia) != std::string::npos) continue;
      out += "Subject: " + EscapeLineValue(subject) + "\r\n";
    } else {
      // A stray CR inside a received line must not start a line of its own in the header file.
      out += EscapeLineValue(line) + "\r\n";
    }
  }
  if (!top->subjectSeen) {
    const std::string noSubject = ReadGatewaySetting(kMmsNoSubjectSetting).text;
    if (!noSubject.empty()) out += "Subject: " + EscapeLineValue(noSubject) + "\r\n";
  }
  return out;
}

// The stand-by body when the mail yields no usable part: the first 49 bytes of the subject as
// plain text.
std::string SubjectPart(const InboundMail& mail, const std::string& folder, const std::string& prefix) {
  WriteWhole(folder + "body.txt", mail.info.subject.substr(0, 49) + "\r\n");
  return std::string(kPartLine) + prefix + "body.txt;text/plain\r\n";
}

// The single body: one part of the type the top-level headers give.
std::string SingleBody(int in, const InboundMail& mail, const TopLevel& top, const std::string& folder,
                       const std::string& prefix) {
  std::string type = top.type.empty() ? std::string("text/plain") : top.type;
  // HTML is let through here and below without being on the allowed list, because ConvertPart
  // turns it into plain text.
  if (!IsContentTypeAllowed(type) && !MailToMmsEqualsNoCase(type, "text/html")) {
    const std::string ext = Extension(top.name);
    if (!ext.empty()) {
      const std::string byExt = ContentTypeFromExtension(ext);
      if (!byExt.empty() && IsContentTypeAllowed(byExt)) type = byExt;
    }
  }
  if (!IsContentTypeAllowed(type) && !MailToMmsEqualsNoCase(type, "text/html")) return SubjectPart(mail, folder, prefix);
  std::string ext = ExtensionFromContentType(type);
  if (!ext.empty() && ext.front() != '.') ext = "." + ext;
  Part part{"body" + ext, type, top.charset, {}};
  {
    UniqueFd out(open((folder + part.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
    if (!out.Valid()) return {};
    // The empty boundary makes the section run to the end of the mail, as there are no further
    // parts.
    DecodeSection(in, out.Get(), top.encoding, {});
    // An empty body gets one blank, so that its part file is not empty.
    if (lseek(out.Get(), 0, SEEK_END) == 0 && write(out.Get(), " ", 1) != 1) return {};
  }
  ConvertPart(folder, &part);
  return PartLines(prefix, part);
}

// Turns ".wav" and ".bmp" references of a mail's own SMIL into the converted names.
void RewriteOwnSmil(const std::string& path, bool wav, bool bmp) {
  std::string smil;
  if (!ReadWhole(path, &smil)) return;
  // Searching happens in the lowered copy and replacing in smil. Both keep the same offsets
  // because each replacement is 4 bytes for 4: src="clip.WAV" becomes src="clip.amr".
  const std::string lower = Lower(smil);
  bool changed = false;
  size_t at = 0;
  while ((at = lower.find("src", at)) != std::string::npos) {
    size_t p = at + 3;
    while (p < lower.size() && lower[p] == ' ') ++p;
    at += 3;
    if (p >= lower.size() || lower[p] != '=') continue;
    const size_t close = lower.find('>', p);
    const size_t stop = close == std::string::npos ? lower.size() : close;
    // Looks from the equals sign up to the end of the tag; the last start tried still leaves room
    // for 4 characters.
    for (size_t q = p; q + 4 <= stop; ++q) {
      if (wav && lower.compare(q, 4, ".wav") == 0) {
        smil.replace(q, 4, ".amr");
        changed = true;
      } else if (bmp && lower.compare(q, 4, ".bmp") == 0) {
        smil.replace(q, 4, ".jpg");
        changed = true;
      }
    }
  }
  if (changed) WriteWhole(path, smil);
}

std::string ReportTypeLine(InboundMessageKind kind) {
  switch (kind) {
    case InboundMessageKind::kDeliveryReport: return "X-Mms-Message-Type: m-delivery-ind\r\n";
    case InboundMessageKind::kReadReport: return "X-Mms-Message-Type: m-read-rec-ind\r\n";
    default: return "X-Mms-Message-Type: m-retrieve-conf\r\n";
  }
}

// A phone number from a labelled delivery entry ("BCC: +4477.../TYPE=PLMN").
std::string LabelledNumber(std::string_view entry) {
  for (std::string_view label : {"TO: ", "CC: ", "BCC: "}) {
    if (MailToMmsStartsNoCase(entry, label)) {
      std::string_view rest = entry.substr(label.size());
      // "TO: +123/TYPE=PLMN" gives "+123". Without "/TYPE=" the whole rest is the number, and an
      // entry without one of the labels gives an empty text.
      const size_t type = Lower(rest).find("/type=");
      return std::string(rest.substr(0, type));
    }
  }
  return {};
}

}  // namespace

// Builds a header text and part files from the mail, lets the SMS step send what goes out as SMS,
// runs the encoder on the header file and hands the finished MMS to delivery. Results go back
// through the mail record: failed, or failed with keep. The order matters, since the SMS step
// reads the finished header text and the encoder needs it on disk.
void ConvertMailToMMS(InboundMail* mailRecord) {
  InboundMail& mail = *mailRecord;
  const std::string decode = DecodeFolder();
  MakeDirectories(decode);
  // All work files share the name of the queue file: "1A2B.RFC" leads to "1A2B.HDR", the folder
  // "1A2B/" and "1A2B.MMS". A path without a slash works too, because npos + 1 is 0.
  std::string base = mail.fileName.substr(mail.fileName.find_last_of('/') + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  const std::string headerPath = decode + base + ".HDR";
  const std::string partFolder = decode + base + "/";
  const std::string prefix = base + "/";
  {
    // Creates the header file empty before anything else, so a folder that cannot be written ends
    // the conversion before any SMS has been sent.
    UniqueFd probe(open(headerPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
    WriteDebugLogF(kMailToMmsTag, "%s", EscapeLineValue(headerPath).c_str());
    if (!probe.Valid()) {
      mail.failed = mail.keep = true;
      return;
    }
  }
  uint32_t transaction = 0;
  const std::string storeName = NewInboundStorePath(&transaction);
  if (mail.info.mmsMessageId.empty()) mail.info.mmsMessageId = storeName;
  const bool ordinary = mail.info.kind == InboundMessageKind::kOrdinary;
  const RelayOptionsPtr relay = RelaySettings();

  // Header lines 1 to 7.
  std::string header = ReportTypeLine(mail.info.kind);
  char line[64];
  snprintf(line, sizeof line, "X-Mms-Transaction-ID: %08X\r\n", transaction);
  header += line;
  TopLevel top;
  size_t bodyOffset = 0;
  std::string copied;
  // Must run before the version line is chosen, because the Content-Type parameters can supply the
  // application ids that decide between 1.3 and Auto. The copied lines themselves are added
  // further down.
  if (ordinary) copied = SecondHeaderPass(mail, &top, &bodyOffset);
  const bool applic = !mail.info.applicId.empty() || !mail.info.replyApplicId.empty() || !mail.info.auxApplicInfo.empty();
  header += applic ? "X-Mms-Mms-Version: 1.3\r\n" : "X-Mms-Mms-Version: Auto\r\n";
  const bool readWanted = mail.info.readReportWanted && relay->enableReadReceipt;
  // The id from the mail record is used for reports and for mails that ask for one, so that a
  // later report can name it; other mails carry the store name.
  if (!ordinary || mail.info.deliveryReportWanted || readWanted) {
    header += "X-Mms-Message-ID: " + EscapeLineValue(mail.info.mmsMessageId) + "\r\n";
    if (ordinary && mail.info.deliveryReportWanted) header += "X-Mms-Delivery-Report: Yes\r\n";
    if (ordinary && readWanted) header += "X-Mms-Read-Reply: Yes\r\n";
  } else {
    header += "X-Mms-Message-ID: " + storeName + "\r\n";
  }
  if (!mail.info.status.empty()) header += "X-Mms-Status: " + EscapeLineValue(mail.info.status) + "\r\n";
  if (!mail.info.readStatus.empty()) header += "X-Mms-Read-Status: " + EscapeLineValue(mail.info.readStatus) + "\r\n";
  for (const std::string& entry : mail.recipients.delivery) header += "To: " + EscapeLineValue(entry) + "\r\n";
  // The labelled lines come in addition to the To lines above, up to 100 entries; with 101 none of
  // them is written.
  if (mail.recipients.delivery.size() <= 100) {
    for (const std::string& entry : mail.recipients.delivery) {
      if (MailToMmsStartsNoCase(entry, "TO: ") || MailToMmsStartsNoCase(entry, "CC: ")) header += EscapeLineValue(entry) + "\r\n";
    }
  }
  header += copied;
  if (!mail.info.applicId.empty()) header += "X-Mms-Applic-ID: " + EscapeLineValue(mail.info.applicId) + "\r\n";
  if (!mail.info.replyApplicId.empty()) {
    header += "X-Mms-Reply-Applic-ID: " + EscapeLineValue(mail.info.replyApplicId) + "\r\n";
  }
  if (!mail.info.auxApplicInfo.empty()) header += "X-Mms-Aux-Applic-Info: " + EscapeLineValue(mail.info.auxApplicInfo) + "\r\n";

  // Says whether the SMS step should prefer an MMS. The two settings can force it; otherwise a
  // part that is neither plain text nor SMIL turns it on below.
  bool mmsForSms = ReadGatewaySetting(kSmsEMailUseMmsSetting).Yes() && ReadGatewaySetting(kSmsEMailForceMmsSetting).Yes();
  std::string attachedMms;
  bool ownSmil = false;
  // Reports consist of header lines only and skip all work on parts.
  if (ordinary) {
    MakeDirectories(partFolder);
    UniqueFd in(open(mail.fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Valid()) lseek(in.Get(), static_cast<off_t>(bodyOffset), SEEK_SET);
    // A multipart body is split even when every type is allowed (SMTPAllowAllContentTypes):
    // kept whole it would reach the phone as one opaque part.
    if (top.boundary.empty() || (IsContentTypeAllowed(top.type) && !MailToMmsStartsNoCase(top.type, "multipart/"))) {
      header += in.Valid() ? SingleBody(in.Get(), mail, top, partFolder, prefix) : SubjectPart(mail, partFolder, prefix);
    } else {
      WriteDebugLog(kMailToMmsTag, "Before ParseAttachmentsFromInboundMessage");
      const int parts = in.Valid() ? ParseAttachmentsFromInboundEMail(in.Get(), top.boundary, partFolder, prefix, &header,
                                                                      MailToMmsEqualsNoCase(top.type, "multipart/alternative"))
                                   : 0;
      WriteDebugLog(kMailToMmsTag, "After ParseAttachmentsFromInboundMessage");
      if (parts == 0) header += SubjectPart(mail, partFolder, prefix);
    }

    // First part pass.
    for (const PartLine& part : ListPartLines(header)) {
      const std::string path = decode + part.path;
      // An attached finished MMS takes the place of the encoder's result, so the remaining parts
      // need no look.
      if (MailToMmsEqualsNoCase(part.type, "application/vnd.wap.mms-message") && FileExists(path)) {
        WriteDebugLog(kMailToMmsTag, "Found MMS message as file attachment");
        attachedMms = path;
        break;
      }
      if (MailToMmsEqualsNoCase(part.type, "application/smil")) {
        ownSmil = true;
        if (relay->convertEMailWavAmr || relay->convertEMailBmpJpg) {
          RewriteOwnSmil(path, relay->convertEMailWavAmr, relay->convertEMailBmpJpg);
        }
      } else if (!MailToMmsEqualsNoCase(part.type, "text/plain") && IsContentTypeAllowed(part.type)) {
        mmsForSms = true;
      }
    }
    // Second part pass: quoted reply text.
    for (const PartLine& part : ListPartLines(header)) {
      if (!MailToMmsStartsNoCase(part.type, "text/plain")) continue;
      const std::string path = decode + part.path;
      std::string text;
      // A text with a zero byte is left alone, since the filter would treat that byte as white
      // space.
      if (!ReadWhole(path, &text) || text.find('\0') != std::string::npos) continue;
      if (!FilterQuotedEMailText(&text, QuoteFilterMode::Mms)) continue;
      WriteWhole(path, text);
      // Eight characters replace "X-SarvoM", so the line is no longer a part line, while the
      // offsets of the later parts stay right. With the mail's own SMIL the part stays, as that
      // SMIL may refer to it.
      if (HoldsNothingVisible(text) && attachedMms.empty() && !ownSmil) header.replace(part.start, 8, "X-XXXXXX");
    }
    // Comes after the quote filter, so the new SMIL does not refer to a text that was just taken
    // out.
    if (attachedMms.empty() && !ownSmil && GatewayOptionsSnapshot()->emailAutoSmil) {
      GenerateMailSmil(partFolder, prefix, &header);
    }
  }

  bool movedToMms = false;
  if (!mail.recipients.sms.empty()) {
    movedToMms = SendMailAsSMS(mail, ReadMailSmsFacts(header, decode), mmsForSms);
    // The subject is changed in the text, so this has to happen before the header file is written.
    if (movedToMms) {
      RewriteMmsSubjectForSms(&header);
    }
  }
  if (!WriteWhole(headerPath, header)) {
    mail.failed = mail.keep = true;
    return;
  }
  // Nobody is left to get an MMS, so the work files go without running the encoder.
  if (mail.recipients.deliverable == 0) {
    unlink(headerPath.c_str());
    DeleteDirectoryTree(partFolder.c_str());
    return;
  }

  WriteDebugLog(kMailToMmsTag, "Parsing Attachments");
  // The encoder is given only the header path; its result is looked for under the same base name.
  std::string messagePath = decode + base + ".MMS";
  if (!attachedMms.empty()) {
    RelayFixMMSHeader(attachedMms);
    messagePath = attachedMms;
  } else {
    ProgramStart start;
    if (g_encoderPath.empty()) {
      char program[kQuillonPathSize];
      GetRealProgramDirectory(program);
      start.argv = {std::string(program) + "kestro", headerPath};
    } else {
      start.argv = {g_encoderPath, headerPath};
    }
    // A file left by an earlier attempt would otherwise pass for the result of this run.
    unlink(messagePath.c_str());
    const ProgramResult run = RunProgram(start, kEncoderWaitMs);
    // Only a failed start is handled here. An encoder that starts but fails or runs too long is
    // noticed by whether its output file exists.
    if (run.end == ProgramEnd::kNotStarted) {
      WriteDebugLogF(kMailToMmsTag, "Unable to start %s %s", EscapeLineValue(start.argv[0]).c_str(),
                     EscapeLineValue(headerPath).c_str());
      mail.failed = mail.keep = true;
      return;
    }
  }
  std::string pdu;
  bool mmsFileExisted = false;
  {
    UniqueFd message(open(messagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!message.Valid()) {
      if (!FileExists(messagePath)) {
        // Nothing delivered and the queue file finished: no later attempt rebuilds the work
        // files, so they go now rather than stay for good (an encoder that refuses a
        // stranger's mail would otherwise leave its part files behind at every mail).
        WriteDebugLog(kMailToMmsTag, "No MMS made of the mail");
        unlink(headerPath.c_str());
        DeleteDirectoryTree(partFolder.c_str());
        return;
      }
      WriteDebugLogF(kMailToMmsTag, "%s", EscapeLineValue(messagePath).c_str());
      mail.failed = mail.keep = true;
    } else {
      WriteDebugLogF(kMailToMmsTag, "%s", EscapeLineValue(messagePath).c_str());
      mmsFileExisted = true;
      if (!ReadWholeFileContents(message.Get(), &pdu)) {
        WriteDebugLog(kMailToMmsTag, "GetFileSize error");
        // Set without keep, unlike the failures before it; the steps below still clean up and
        // acknowledge with an error.
        mail.failed = true;
      }
    }
  }
  if (!mail.failed) {
    std::string sender = mail.info.senderOverride;
    // With a single recipient moved from SMS to MMS, the sender can be set for that one number;
    // the first labelled entry with a number supplies it.
    if (movedToMms && mail.recipients.deliverable == 1) {
      for (const std::string& entry : mail.recipients.delivery) {
        const std::string number = LabelledNumber(entry);
        if (number.empty()) continue;
        SMSEMailTrackSender(&sender, number, mail.info.sender, mail.info.subject, mail.info.mailMessageId,
                            mail.info.references);
        break;
      }
    }
    // An account that does not belong to a VASP is marked, "user1" becoming "SMS:user1"; an empty
    // one stays empty.
    const std::string account = mail.info.FromVaspAccount() || mail.info.account.empty()
                                    ? mail.info.account
                                    : "SMS:" + mail.info.account;
    HandOffInboundMms(&mail, pdu, storeName, transaction, account, sender);
  }
  unlink(messagePath.c_str());
  unlink(headerPath.c_str());
  DeleteDirectoryTree(partFolder.c_str());
  // Comes after the hand-off because it reports mail.failed, which the hand-off can still change
  // through the pointer. Without a message file that could be opened, no acknowledgement is
  // written here.
  if (mmsFileExisted) WriteMM4Acknowledgement(mail, mail.failed ? Mm4AckStatus::kError : Mm4AckStatus::kOk);
}
