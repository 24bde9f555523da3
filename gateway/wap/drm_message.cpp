// OMA DRM message files (".dm").
//
// Subtle: the rights blocks are taken without throwing; when one cannot be had the message
// still goes out with its content, only without rights, as handsets then simply refuse to
// render it rather than the sender losing the whole MMS.
#include "gateway/wap/drm_message.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/content_types.h"
#include "foundation/text/text_helpers.h"
#include "gateway/wap/wbxml_compilers.h"
#include "platform/files/files.h"

namespace {

// Wraps one media file in a multipart message: an optional rights object, then the content copied
// from the source into a new file beside it. CreateDRMMessage drives the work. It screens the
// type, opens both files, draws one identifier, asks RightsBody for the rights and writes head,
// content and closing boundary in that order. RightsBody takes its text from BuildDrmRightsText
// and compiles it unless XML is wanted. The flag here is shared state that makes RightsBlock fail
// on demand.
std::atomic<bool> g_failRightsBlock{false};

constexpr const char* kRightsStart =
    "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\" "
    "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\">";

// Gives null instead of throwing when memory is short, which RightsBody turns into "no rights
// part".
std::unique_ptr<unsigned char[]> RightsBlock() {
  if (g_failRightsBlock.load()) return nullptr;
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kDrmRightsBlockSize]);
}

// Cuts after the last slash of either kind, so "in/a\pic.jpg" gives "pic.jpg"; a path without one
// is returned whole.
std::string BaseName(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Pads to eight digits, 0x1A2B giving "00001A2B"; with the ending zero that fills the nine
// characters exactly.
std::string Hex8(uint32_t id) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08lX", static_cast<unsigned long>(id));
  return text;
}

bool Write(int fd, std::string_view text) { return WriteFully(fd, text.data(), text.size()); }

// The rights part's body: the text itself, or its WBXML form (empty when the compiler gave
// nothing); none when a block cannot be had, and then the part is left out.
std::optional<std::string> RightsBody(const std::string& name, uint32_t id, const DrmOptions& options) {
  const std::unique_ptr<unsigned char[]> textBlock = RightsBlock();
  if (textBlock == nullptr) return std::nullopt;
  std::string text = BuildDrmRightsText(name, id, options);
  // The longest text taken is 32767 octets; from 32768 on the rights are left out and the content
  // part goes alone.
  if (text.size() >= kDrmRightsBlockSize) return std::nullopt;
  if (options.RightsAsXml != 0) return text;
  const std::unique_ptr<unsigned char[]> output = RightsBlock();
  if (output == nullptr) return std::nullopt;
  uint32_t length = 0;
  OMADRMCompile(text.c_str(), output.get(), kDrmRightsBlockSize, length, false, true);
  return std::string(reinterpret_cast<const char*>(output.get()), length);
}

}  // namespace

void SetDrmRightsBlockFailureForTest(bool fail) { g_failRightsBlock.store(fail); }

// The constraint is built once and repeated inside each permission granted: Play=1 with Count=3
// gives one play element whose constraint holds the count 3. With no limit set the constraint
// element is still written, but empty.
std::string BuildDrmRightsText(const std::string& name, uint32_t id, const DrmOptions& options) {
  std::string constraint = "<o-ex:constraint>";
  if (options.Count != 0) constraint += "<o-dd:count>" + std::to_string(options.Count) + "</o-dd:count>";
  if (!options.Start.empty() || !options.End.empty()) {
    constraint += "<o-dd:datetime>";
    if (!options.Start.empty()) constraint += "<o-dd:start>" + options.Start + "</o-dd:start>";
    if (!options.End.empty()) constraint += "<o-dd:end>" + options.End + "</o-dd:end>";
    constraint += "</o-dd:datetime>";
  }
  if (!options.Interval.empty()) constraint += "<o-dd:interval>" + options.Interval + "</o-dd:interval>";
  constraint += "</o-ex:constraint>";

  std::string text = kRightsStart;
  text += "<o-ex:context><o-dd:version>1.0</o-dd:version></o-ex:context>";
  text += "<o-ex:agreement><o-ex:asset><o-ex:context><o-dd:uid>cid:" + name + "@" + Hex8(id) +
          "</o-dd:uid></o-ex:context></o-ex:asset>";
  text += "<o-ex:permission>";
  const std::pair<uint32_t, const char*> permissions[] = {
      {options.Play, "play"}, {options.Display, "display"}, {options.Execute, "execute"}, {options.Print, "print"}};
  for (const auto& [flag, element] : permissions) {
    // Zero means not granted; with all four at zero the permission element stays empty.
    if (flag == 0) continue;
    text += std::string("<o-dd:") + element + ">" + constraint + "</o-dd:" + element + ">";
  }
  text += "</o-ex:permission></o-ex:agreement></o-ex:rights>";
  return text;
}

int CreateDRMMessage(const char* sourcePath, const DrmOptions& options) {
  if (sourcePath == nullptr) return 0;
  const std::string name = BaseName(sourcePath);
  const std::string contentType = ContentTypeForFile(name);
  // Decided before either file is opened, so a refused type leaves no ".dm" behind.
  if (StartsWithNoCase(contentType, "text/") || EqualsNoCase(contentType, "application/smil")) return 0;

  SharedFile source;
  // The source comes first: a missing one then returns before a target is created.
  if (OpenForReading(sourcePath, &source) != FileStatus::kOk) return 0;
  SharedFile target;
  if (CreateAlwaysFile(std::string(sourcePath) + ".dm", &target) != FileStatus::kOk) return 0;

  // Boundary, rights and Content-ID share this value; a second draw would leave the rights naming
  // no part.
  const uint32_t id = GetNextRandomId();
  const std::string boundary = "--drm-boundary-" + Hex8(id);
  std::string head = boundary + "\r\n";
  const std::optional<std::string> rights =
      options.Restrict != 0 ? RightsBody(name, id, options) : std::nullopt;
  if (rights.has_value()) {
    head += options.RightsAsXml != 0 ? "Content-Type: application/vnd.oma.drm.rights+xml\r\n"
                                     : "Content-Type: application/vnd.oma.drm.rights+wbxml\r\n";
    head += "Content-Transfer-Encoding: binary\r\n\r\n";
    head += *rights;
    head += "\r\n" + boundary + "\r\n";
  }
  head += "Content-Type: " + contentType + "\r\n";
  head += "Content-Transfer-Encoding: binary\r\n";
  // Depends on Restrict, not on the rights having been built, so the content keeps its name even
  // when the rights part was dropped.
  if (options.Restrict != 0) head += "Content-ID: <" + name + "@" + Hex8(id) + ">\r\n";
  head += "\r\n";
  // The first failure ends the chain. Close is checked too, since a write error can first show
  // there.
  if (!Write(target.Fd(), head) || !CopyFileContents(source.Fd(), target.Fd()) ||
      !Write(target.Fd(), "\r\n" + boundary + "--\r\n") || target.Close() != FileStatus::kOk) {
    return 0;
  }
  return 1;
}
