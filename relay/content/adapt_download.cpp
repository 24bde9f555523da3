// Adapting a downloadable file to the phone's accepted types.
#include "relay/content/adapt_download.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/media/image_tools.h"
#include "platform/quillon/quillon.h"
#include "relay/content/device_profile.h"
#include "relay/content/media_tools.h"

namespace {

// Decides how one file must change for a phone and swaps the result into the caller's type and
// descriptor. The accepted types come from the request and, if there is one, the device profile.
// An image may be resized or converted, audio converted or relabelled, a calendar relabelled; the
// choice is collected in newType, newName and converted. The caller's values change at the end
// alone, so a conversion that yields no file leaves them as they came.
constexpr char kTag[] = "ConvertWAPContentFileForUAProf";

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}
bool AdaptDownloadEqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}
// Swaps what follows the last dot, or appends when there is none: "a.b.bmp" with ".jpg" gives
// "a.b.jpg", "photo" gives "photo.jpg". The name must come without folders, or a dot in a folder
// name would be taken for the extension.
std::string WithExtension(const std::string& name, const char* extension) {
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

// A null type means that no accepted type was found; a null extension keeps the file's own name.
struct Target {
  const char* type = nullptr;
  const char* extension = nullptr;
};

}  // namespace

void ConvertWAPContentFileForUAProf(std::string_view request, std::string* mediaType, const std::string& path,
                                    int* file, int profileFd) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? std::string("unknown") : path.substr(slash + 1);
  DeviceProfile profile;
  ParseAcceptHeaderToArray(request, &profile.accept, kMaxAcceptTypes);
  if (profileFd >= 0) {
    std::string document;
    ReadWholeFileContents(profileFd, &document);
    ReadDeviceProfile(document, ProfileForm::kDownload, &profile);
  }
  // Without a list of accepted types there is nothing to choose by, so the file goes out
  // unchanged.
  if (profile.accept.empty() || !Exists(path)) return;
  auto accepted = [&](std::string_view type) { return IsContentTypeAccepted(type, profile.accept); };

  char data[kQuillonPathSize] = "";
  if (!GetORLIXDataDirectory(data)) return;
  char id[16];
  snprintf(id, sizeof id, "%08X", GetNextRandomId());
  const std::string folder = std::string(data) + "TEMP/" + id + "/";
  // A reference to the caller's string, not a copy: *mediaType must keep its value until the
  // branches below have finished reading type.
  const std::string& type = *mediaType;
  std::string newType;
  std::string newName;
  bool converted = false;

  if (StartsNoCase(type, "image/")) {
    CreateDirectoryPath(folder);
    if (profile.maxWidth != 0 && profile.maxHeight != 0) {
      unsigned width = 0;
      unsigned height = 0;
      RelayGetImageAttributes(path, &width, &height);
      WriteDebugLogF(kTag, "%s Image attributes %u x %u", EscapeLineValue(name).c_str(), width, height);
      // One side over its limit is enough: 640x100 is resized for a 128x128 screen. Sizes left at
      // 0 count as fitting.
      if (width > profile.maxWidth || height > profile.maxHeight) {
        Target target;
        // A GIF stays a GIF where it can; a monochrome screen is offered WBMP next. The file's own
        // type comes late in the order and then keeps its name, which works because the output
        // goes to another folder.
        if (AdaptDownloadEqualsNoCase(type, "image/gif") && accepted("image/gif")) target = {"image/gif", ".gif"};
        else if (!profile.colour && accepted("image/vnd.wap.wbmp")) target = {"image/vnd.wap.wbmp", ".wbmp"};
        else if (accepted("image/jpeg")) target = {"image/jpeg", ".jpg"};
        else if (accepted("image/gif")) target = {"image/gif", ".gif"};
        else if (accepted("image/png")) target = {"image/png", ".png"};
        else if (accepted(type)) target = {type.c_str(), nullptr};
        else if (accepted("image/vnd.wap.wbmp")) target = {"image/vnd.wap.wbmp", ".wbmp"};
        if (target.type != nullptr) {
          const std::string outName = target.extension != nullptr ? WithExtension(name, target.extension) : name;
          ConvertImage(path, folder + outName, profile.colour, profile.maxWidth, profile.maxHeight);
          // The converter's success is judged by its output file. Without one, converted stays
          // false and the type check below still gets its turn.
          if (Exists(folder + outName)) {
            newType = target.type;
            newName = outName;
            converted = true;
            WriteDebugLogF(kTag, "Image %s too large (%ux%u), resized to fit in %ux%u", EscapeLineValue(name).c_str(),
                           width, height, profile.maxWidth, profile.maxHeight);
          }
        }
      }
    }
    // A monochrome screen enters here even with an accepted type, unless the resize above already
    // made a file.
    if (!converted && (!profile.colour || !accepted(type))) {
      Target target;
      if (!profile.colour && accepted("image/vnd.wap.wbmp")) target = {"image/vnd.wap.wbmp", ".wbmp"};
      else if (accepted("image/jpeg")) target = {"image/jpeg", ".jpg"};
      else if (accepted("image/gif")) target = {"image/gif", ".gif"};
      else if (accepted("image/png")) target = {"image/png", ".png"};
      else if (accepted("image/vnd.wap.wbmp")) target = {"image/vnd.wap.wbmp", ".wbmp"};
      if (target.type != nullptr) {
        const std::string outName = WithExtension(name, target.extension);
        ConvertImage(path, folder + outName, profile.colour, 0, 0);
        if (Exists(folder + outName)) {
          newType = target.type;
          newName = outName;
          converted = true;
          WriteDebugLogF(kTag, "Image %s content type %s not supported, converted to %s", EscapeLineValue(name).c_str(),
                         EscapeLineValue(type).c_str(), target.type);
        }
      }
    }
  } else if (StartsNoCase(type, "audio/") && !accepted(type)) {
    struct Alternative {
      const char* from;
      const char* to;
      int kind;  // 0 relabel, 1 WAV to AMR, 2 AMR to WAV
    };
    // The first row with the file's type and an accepted target wins. Relabelling stands first for
    // each source type, so a phone that takes both audio/x-wav and audio/amr gets an audio/wav
    // file with its bytes untouched.
    static constexpr Alternative kTable[] = {
        {"audio/wav", "audio/x-wav", 0},  {"audio/wav", "audio/amr", 1},   {"audio/wav", "audio/x-amr", 1},
        {"audio/x-wav", "audio/wav", 0},  {"audio/x-wav", "audio/amr", 1}, {"audio/x-wav", "audio/x-amr", 1},
        {"audio/amr", "audio/x-amr", 0},  {"audio/amr", "audio/wav", 2},   {"audio/amr", "audio/x-wav", 2},
        {"audio/x-amr", "audio/amr", 0},  {"audio/x-amr", "audio/wav", 2}, {"audio/x-amr", "audio/x-wav", 2},
    };
    for (const Alternative& alternative : kTable) {
      if (!AdaptDownloadEqualsNoCase(type, alternative.from) || !accepted(alternative.to)) continue;
      if (alternative.kind != 0) {
        CreateDirectoryPath(folder);
        const std::string outName = WithExtension(name, alternative.kind == 1 ? ".amr" : ".wav");
        if (alternative.kind == 1) ConvertWAVtoAMR(path, folder + outName);
        else ConvertAMRtoWAV(path, folder + outName);
        // An empty result ends the search with newType still empty, so neither type nor descriptor
        // changes.
        if (GetFileSizeByName(folder + outName) == 0) break;
        newName = outName;
        converted = true;
      }
      newType = alternative.to;
      WriteDebugLogF(kTag, "Audio file %s content type %s not supported, converted to %s", EscapeLineValue(name).c_str(),
                     EscapeLineValue(type).c_str(), alternative.to);
      break;
    }
  } else if (AdaptDownloadEqualsNoCase(type, "text/x-vCalendar") && !accepted(type) && accepted("text/calendar")) {
    // Calendars change their label alone: converted stays false and the caller keeps its
    // descriptor.
    newType = "text/calendar";
  } else if (AdaptDownloadEqualsNoCase(type, "text/calendar") && !accepted(type) && accepted("text/x-vCalendar")) {
    newType = "text/x-vCalendar";
  }
  if (!newType.empty() && !converted && StartsNoCase(type, "text/")) {
    WriteDebugLogF(kTag, "Calendar file %s content type %s not supported, converted to %s",
                   EscapeLineValue(name).c_str(), EscapeLineValue(type).c_str(), newType.c_str());
  }

  if (converted) {
    const std::string output = folder + newName;
    // Opened before the type is changed: if this fails, the caller keeps the old descriptor
    // together with the old type, and the two still match.
    const int adapted = open(output.c_str(), O_RDWR | O_CLOEXEC);
    if (adapted >= 0) {
      WriteDebugLogF(kTag, "WAP Content file size before conversion:  %u bytes, after conversion:  %u bytes",
                     static_cast<unsigned>(GetFileSizeByName(path)), static_cast<unsigned>(GetFileSizeByName(output)));
      *mediaType = newType;
      close(*file);
      *file = adapted;
    }
  } else if (!newType.empty()) {
    *mediaType = newType;
  }
  // The image branch creates the folder before it knows whether it will convert, so the removal
  // does not depend on converted.
  if (Exists(folder)) DeleteDirectoryTree(folder.c_str());  // the open file lives on until closed
}
