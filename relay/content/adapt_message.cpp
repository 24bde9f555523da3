// Adapting a stored message to a device profile or a route's size limit.
#include "relay/content/adapt_message.h"

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/media/image_tools.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon.h"
#include "relay/content/device_profile.h"
#include "relay/content/media_tools.h"
#include "relay/content/mms_decode.h"
#include "relay/foundation/relay_settings.h"

namespace {

// Takes an MMS message apart, fits its parts to a device or route, and has an encoder program
// build it again. The decoder writes a text form with one line per part, and the part files lie
// under the TEMP folder. Adaptation holds the limits and the results: Decide picks the fate of a
// part, ShortName may rename it, and the main function edits the text form to match. The size
// check and the SMIL rewrite follow, since both read the edited text. The caller's descriptor is
// replaced when the encoder's output can be opened; otherwise the original message stays.
constexpr char kAdaptMessageTag[] = "ConvertMMSFileForUAProf";
// An array rather than a pointer, because the code below takes the length of the key as sizeof
// kPartLine - 1.
constexpr char kPartLine[] = "X-SarvoMMS-Content-Location:";
constexpr size_t kListMax = 1000;
constexpr size_t kShortNameMax = 16;
constexpr uint32_t kEncoderWaitMs = 300 * 1000;

bool AdaptMessageStartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}
bool AdaptMessageEqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
// The bound is written as a sum, so a pattern longer than the text gives npos instead of wrapping
// below zero.
size_t AdaptMessageFindNoCase(std::string_view text, std::string_view pattern, size_t from = 0) {
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, pattern.data(), pattern.size()) == 0) return i;
  }
  return std::string_view::npos;
}

bool AdaptMessageExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A failed read gives an empty string, which the caller treats as nothing to adapt. The descriptor
// is rewound because it may be handed back to the caller unchanged.
std::string ReadAll(int fd) {
  std::string bytes;
  if (!ReadWholeFileContents(fd, &bytes)) bytes.clear();
  lseek(fd, 0, SEEK_SET);
  return bytes;
}

std::string FileName(std::string_view location) {
  const size_t slash = location.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? location : location.substr(slash + 1));
}

// A dot counts as the start of an extension when it stands after the last slash: "x.y/photo" with
// ".jpg" becomes "x.y/photo.jpg", not "x.jpg".
std::string AdaptMessageWithExtension(const std::string& location, const char* extension) {
  const size_t dot = location.rfind('.');
  const size_t slash = location.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return location + extension;
  return location.substr(0, dot) + extension;
}

// One part line of the text form. The old fields hold what was read; location and type hold the
// outcome and start out equal to them. converted is also set for a part that was merely relabelled
// or renamed.
struct Part {
  std::string oldLocation;
  std::string oldType;
  std::string location;
  std::string type;
  bool converted = false;
  bool dropped = false;
};

struct Adaptation {
  std::string temp;  // D/TEMP/
  DeviceProfile profile;
  bool haveProfile = false;
  // Image limits in pixels, 0 for none. They are kept apart from the profile's because an
  // oversized message lowers them further.
  int maxWidth = 0;
  int maxHeight = 0;
  // File references to change in the SMIL, old to new; an empty new name removes the element that
  // holds the reference.
  std::vector<std::pair<std::string, std::string>> smilUpdates;
  // Set once the message must be encoded again; while it is false the original is sent as it is.
  bool modified = false;

  bool Accepted(std::string_view type) const { return IsContentTypeAccepted(type, profile.accept); }
  std::string Path(const std::string& location) const { return temp + location; }

  void AddUpdate(const std::string& from, const std::string& to) {
    if (smilUpdates.size() >= kListMax) return;
    smilUpdates.emplace_back(from, to);
    WriteDebugLogF("SMILUpdate", "%s=%s", EscapeLineValue(from).c_str(), EscapeLineValue(to).c_str());
  }
  // Marks the part and no more: the part loop erases its line and records the SMIL removal. The
  // number tells in the log which decision led here.
  void Drop(Part* part, int message) {
    part->dropped = true;
    WriteDebugLogF(kAdaptMessageTag, "(%d) Content type %s not supported, file %s not sent", message,
                   EscapeLineValue(part->oldType).c_str(), EscapeLineValue(part->oldLocation).c_str());
  }

  // Works in two steps, size first and type second. A successful resize also settles the type, so
  // the second step is skipped. If the resize fails but the type is accepted, the part goes on to
  // the second step with its original file.
  void Image(Part* part) {
    if (maxWidth != 0 && maxHeight != 0) {
      unsigned width = 0;
      unsigned height = 0;
      RelayGetImageAttributes(Path(part->oldLocation), &width, &height);
      WriteDebugLogF(kAdaptMessageTag, "%s Image attributes %u x %u", EscapeLineValue(part->oldLocation).c_str(), width, height);
      if (static_cast<int>(width) > maxWidth || static_cast<int>(height) > maxHeight) {
        const char* type = nullptr;
        const char* extension = nullptr;
        // A GIF stays a GIF if the device takes it; otherwise JPEG, GIF and PNG are tried in that
        // order. With none of them, type stays null and the image is resized in its own type, if
        // that is accepted.
        if (AdaptMessageEqualsNoCase(part->oldType, "image/gif") && Accepted("image/gif")) {
          type = "image/gif", extension = ".gif";
        } else if (Accepted("image/jpeg")) {
          type = "image/jpeg", extension = ".jpg";
        } else if (Accepted("image/gif")) {
          type = "image/gif", extension = ".gif";
        } else if (Accepted("image/png")) {
          type = "image/png", extension = ".png";
        }
        bool made = false;
        if (type != nullptr || Accepted(part->oldType)) {
          const std::string location = type != nullptr ? AdaptMessageWithExtension(part->oldLocation, extension) : part->oldLocation;
          const std::string target = Path(location);
          // The same file as source and target: convert into a side file, then replace.
          if (ConvertInto(Path(part->oldLocation), target, static_cast<unsigned>(maxWidth),
                          static_cast<unsigned>(maxHeight))) {
            unsigned newWidth = 0;
            unsigned newHeight = 0;
            RelayGetImageAttributes(target, &newWidth, &newHeight);
            part->location = location;
            part->type = type != nullptr ? type : part->oldType;
            part->converted = true;
            // Set here because a resize can leave both location and type as they were, as with
            // "a.jpg" resized to "a.jpg"; the part loop compares just those two and would see no
            // change.
            modified = true;
            made = true;
            WriteDebugLogF(kAdaptMessageTag, "Image %s too large (%ux%u), resized to fit in %ux%u",
                           EscapeLineValue(FileName(part->oldLocation)).c_str(), width, height, newWidth, newHeight);
          }
        }
        // Neither resized nor acceptable as it is. Message 1 means that a target type was found
        // but the conversion failed, 2 that there was no target type.
        if (!made && !Accepted(part->oldType)) {
          Drop(part, type != nullptr ? 1 : 2);
          return;
        }
      }
    }
    if (part->converted || part->dropped) return;
    // An accepted type is enough for a colour device; for a monochrome one the image goes on to
    // conversion.
    if (profile.colour && Accepted(part->oldType)) return;
    const char* type = nullptr;
    const char* extension = nullptr;
    if (Accepted("image/jpeg")) {
      type = "image/jpeg", extension = ".jpg";
    } else if (Accepted("image/gif")) {
      type = "image/gif", extension = ".gif";
    } else if (Accepted("image/png")) {
      type = "image/png", extension = ".png";
    }
    // With no target type the image stays if its own type is accepted, and is dropped if not.
    if (type == nullptr) {
      if (!Accepted(part->oldType)) Drop(part, 4);
      return;
    }
    const std::string location = AdaptMessageWithExtension(part->oldLocation, extension);
    if (ConvertInto(Path(part->oldLocation), Path(location), 0, 0)) {
      part->location = location;
      part->type = type;
      part->converted = true;
      WriteDebugLogF(kAdaptMessageTag, "Image %s content type %s not supported, converted to %s",
                     EscapeLineValue(FileName(part->oldLocation)).c_str(), EscapeLineValue(part->oldType).c_str(), type);
    } else if (!Accepted(part->oldType)) {
      Drop(part, 3);
    }
  }

  // ConvertImage into target; a target that is the source itself is written beside it first.
  // True when the converter made the file.
  bool ConvertInto(const std::string& source, const std::string& target, unsigned width, unsigned height) const {
    // Converting "pic.jpg" onto itself writes "pic.jpg.new.jpg" first, so the source is not
    // overwritten while it is being read and the output name still ends in the extension.
    const size_t dot = target.rfind('.');
    const std::string output =
        target == source ? target + ".new" + (dot == std::string::npos ? std::string() : target.substr(dot)) : target;
    // An older file of this name would pass the existence test below as a fresh result, so it is
    // removed first.
    unlink(output.c_str());
    ConvertImage(source, output, profile.colour, width, height);
    if (!AdaptMessageExists(output)) return false;
    // The rename puts the side file in the place of the source in one step.
    return output == target || rename(output.c_str(), target.c_str()) == 0;
  }

  // Takes the first accepted alternative in the table and stays with it: if that conversion gives
  // an empty file, the part is dropped and later rows are not tried.
  void Audio(Part* part) {
    if (Accepted(part->oldType)) return;
    struct Alternative {
      const char* from;
      const char* to;
      int kind;  // 0 relabel, 1 WAV to AMR, 2 AMR to WAV
      int message;
    };
    // For each source type the plain relabel comes first, so audio is converted when the sister
    // label is not accepted. With audio/x-wav and audio/amr both accepted, an audio/wav part keeps
    // its bytes.
    static constexpr Alternative kTable[] = {
        {"audio/wav", "audio/x-wav", 0, 0},   {"audio/wav", "audio/amr", 1, 5},    {"audio/wav", "audio/x-amr", 1, 6},
        {"audio/x-wav", "audio/wav", 0, 0},   {"audio/x-wav", "audio/amr", 1, 7},  {"audio/x-wav", "audio/x-amr", 1, 8},
        {"audio/amr", "audio/x-amr", 0, 0},   {"audio/amr", "audio/wav", 2, 9},    {"audio/amr", "audio/x-wav", 2, 10},
        {"audio/x-amr", "audio/amr", 0, 0},   {"audio/x-amr", "audio/wav", 2, 11}, {"audio/x-amr", "audio/x-wav", 2, 12},
    };
    // Tells a type that the table lacks, which is dropped, from a listed one whose alternatives
    // are all refused, which stays as it is.
    bool known = false;
    for (const Alternative& alternative : kTable) {
      if (!AdaptMessageEqualsNoCase(part->oldType, alternative.from)) continue;
      known = true;
      if (!Accepted(alternative.to)) continue;
      std::string location = part->oldLocation;
      if (alternative.kind != 0) {
        location = AdaptMessageWithExtension(part->oldLocation, alternative.kind == 1 ? ".amr" : ".wav");
        const std::string target = Path(location);
        // A WAV target for a part already named "a.wav" would be the source itself; the extension
        // is added once more, giving "a.wav.wav".
        if (target == Path(part->oldLocation)) location += alternative.kind == 1 ? ".amr" : ".wav";
        if (alternative.kind == 1) {
          ConvertWAVtoAMR(Path(part->oldLocation), Path(location));
        } else {
          ConvertAMRtoWAV(Path(part->oldLocation), Path(location));
        }
        if (GetFileSizeByName(Path(location)) == 0) {
          Drop(part, alternative.message);
          return;
        }
      }
      part->location = location;
      part->type = alternative.to;
      part->converted = true;
      WriteDebugLogF(kAdaptMessageTag, "Audio file %s content type %s not supported, converted to %s",
                     EscapeLineValue(FileName(part->oldLocation)).c_str(), EscapeLineValue(part->oldType).c_str(),
                     alternative.to);
      return;
    }
    if (!known) Drop(part, 13);
  }

  // Changes the type and leaves the file alone. location already equals oldLocation, so the part
  // loop rewrites the line with the new type and records no SMIL change.
  void Relabel(Part* part, const char* type, const char* what) {
    part->type = type;
    part->converted = true;
    WriteDebugLogF(kAdaptMessageTag, "%s %s content type %s not supported, converted to %s", what,
                   EscapeLineValue(FileName(part->oldLocation)).c_str(), EscapeLineValue(part->oldType).c_str(), type);
  }

  // Images and audio go to their own methods before the general test for acceptance, since an
  // accepted image can still be too large. The calendar types must be tested before the general
  // "text/" case, which would turn them into text/plain.
  void Decide(Part* part) {
    const std::string& type = part->oldType;
    if (AdaptMessageStartsNoCase(type, "image/")) {
      Image(part);
    } else if (AdaptMessageStartsNoCase(type, "audio/")) {
      Audio(part);
    } else if (Accepted(type)) {
      return;
    } else if (AdaptMessageEqualsNoCase(type, "text/x-vCalendar")) {
      if (Accepted("text/calendar")) Relabel(part, "text/calendar", "Calendar file");
      else Drop(part, 14);
    } else if (AdaptMessageEqualsNoCase(type, "text/calendar")) {
      if (Accepted("text/x-vCalendar")) Relabel(part, "text/x-vCalendar", "Calendar file");
      else Drop(part, 15);
    } else if (AdaptMessageStartsNoCase(type, "text/")) {
      Relabel(part, "text/plain", "Text file");
    } else {
      Drop(part, 16);
    }
  }

  // Shortens a file name of more than 16 bytes, keeping the folder and the extension: part 3 at
  // "f/holiday-in-rome.jpg" becomes "f/att3.jpg". The number is the part's place in the text form,
  // so two parts do not get the same short name. A location without a folder is left alone.
  void ShortName(Part* part, unsigned number) {
    const std::string location = part->converted ? part->location : part->oldLocation;
    const size_t slash = location.find_first_of("/\\");
    if (slash == std::string::npos) return;
    const std::string name = location.substr(slash + 1);
    if (name.size() <= kShortNameMax) return;
    // At most 20 bytes of the extension are kept, so with "att" and the number the name fits in
    // the buffer of 64.
    const size_t dot = name.rfind('.');
    char shortName[64];
    snprintf(shortName, sizeof shortName, "att%u%s", number,
             dot == std::string::npos ? "" : name.substr(dot, 20).c_str());
    const std::string moved = location.substr(0, slash + 1) + shortName;
    WriteDebugLogF(kAdaptMessageTag, "Content Filename %s truncated to %s", EscapeLineValue(name).c_str(), shortName);
    // RENAME_NOREPLACE makes the call fail if the short name is taken, so another file is not
    // overwritten. The part then keeps its long name.
    if (renameat2(AT_FDCWD, Path(location).c_str(), AT_FDCWD, Path(moved).c_str(), RENAME_NOREPLACE) != 0) return;
    if (!part->converted) part->type = part->oldType;
    part->location = moved;
    // Makes the part loop rewrite the line and record the new name for the SMIL, even if nothing
    // was converted.
    part->converted = true;
  }
};

// The part lines of the text form: location and type read from each.
bool ReadPartLine(std::string_view line, Part* part) {
  size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  size_t end = at;
  while (end < line.size() && line[end] != ';' && static_cast<unsigned char>(line[end]) >= 0x20) ++end;
  // The location ends at a semicolon or a control byte, and the type follows the semicolon: "
  // f/pic.jpg; image/jpeg" gives "f/pic.jpg" and "image/jpeg". A line without a semicolon leaves
  // the type empty.
  part->oldLocation = std::string(line.substr(at, std::min<size_t>(end - at, 260)));
  while (!part->oldLocation.empty() && part->oldLocation.back() == ' ') part->oldLocation.pop_back();
  for (char& c : part->oldLocation) {
    if (c == '\\') c = '/';
  }
  if (end < line.size() && line[end] == ';') {
    at = end + 1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    end = at;
    while (end < line.size() && line[end] != ';' && static_cast<unsigned char>(line[end]) >= 0x20) ++end;
    part->oldType = std::string(line.substr(at, std::min<size_t>(end - at, 499)));
    while (!part->oldType.empty() && part->oldType.back() == ' ') part->oldType.pop_back();
  }
  // Preset to the old values, so that a method which changes just the type or just the name leaves
  // the other one right.
  part->location = part->oldLocation;
  part->type = part->oldType;
  // The location is appended to the TEMP path, so an empty one or one containing ".." is refused;
  // the part loop then passes over the line without changing it.
  return !part->oldLocation.empty() && part->oldLocation.find("..") == std::string::npos;
}

// The SMIL text with every reference of the list replaced or its element removed.
bool RewriteSmil(std::string* smil, const std::vector<std::pair<std::string, std::string>>& updates) {
  bool changed = false;
  size_t at = 0;
  while ((at = AdaptMessageFindNoCase(*smil, "src", at)) != std::string::npos) {
    size_t i = at + 3;
    while (i < smil->size() && ((*smil)[i] == ' ' || (*smil)[i] == '\t')) ++i;
    if (i >= smil->size() || (*smil)[i] != '=') {
      at += 3;
      continue;
    }
    ++i;
    while (i < smil->size() && ((*smil)[i] == ' ' || (*smil)[i] == '\t')) ++i;
    if (i < smil->size() && ((*smil)[i] == '"' || (*smil)[i] == '\'')) ++i;
    bool removed = false;
    for (const auto& [from, to] : updates) {
      if (!AdaptMessageStartsNoCase(std::string_view(*smil).substr(i), from)) continue;
      const size_t after = i + from.size();
      // The old name must end where the reference does: "a.jp" must not match the start of
      // "a.jpg".
      if (after < smil->size() && isalnum(static_cast<unsigned char>((*smil)[after]))) continue;
      if (!to.empty()) {
        smil->replace(i, from.size(), to);
        changed = true;
        break;
      }
      // No new name, so the whole element goes. Its start is the nearest "<" before the reference,
      // and the name after it is needed to find the closing tag.
      const size_t open = smil->rfind('<', i);
      if (open == std::string::npos) break;
      size_t nameEnd = open + 1;
      while (nameEnd < smil->size() && nameEnd - open <= 100 && (*smil)[nameEnd] != ' ' && (*smil)[nameEnd] != '>' &&
             (*smil)[nameEnd] != '\0') {
        ++nameEnd;
      }
      const std::string tag = smil->substr(open + 1, nameEnd - open - 1);
      const size_t close = smil->find('>', i);
      if (close == std::string::npos) break;
      size_t last = close;
      while (last > open && ((*smil)[last - 1] == ' ' || (*smil)[last - 1] == '\t')) --last;
      size_t end;
      // An element like <img src="a.bmp"/> ends at its own ">". For <img src="a.bmp"></img> the
      // erased span runs on through the closing tag. If no closing tag is found, the text stays as
      // it is.
      if (last > open && (*smil)[last - 1] == '/') {
        end = close + 1;
      } else {
        const size_t closing = AdaptMessageFindNoCase(*smil, "</" + tag, close);
        if (closing == std::string::npos) break;
        const size_t gt = smil->find('>', closing);
        if (gt == std::string::npos) break;
        end = gt + 1;
      }
      smil->erase(open, end - open);
      // The text after the element has moved up to open, so the search goes on from there;
      // otherwise it goes on from the reference, which lies past the "src" just handled.
      at = open;
      removed = true;
      changed = true;
      break;
    }
    if (!removed) at = i;
  }
  return changed;
}

// Overwrites an existing file and does not create one, as O_CREAT is not given.
bool WriteWhole(const std::string& path, const std::string& text) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  return fd.Valid() && WriteFully(fd.Get(), text.data(), text.size());
}

}  // namespace

// On return *message is either the descriptor that came in or a new one for the adapted message,
// with the old one closed. The caller must go on with the value it finds there. The early returns
// leave the original, rewound by ReadAll.
void ConvertMMSFileForUAProf(int* message, int profileFd, unsigned maxSize, int maxWidth, int maxHeight) {
  Adaptation work;
  work.maxWidth = maxWidth;
  work.maxHeight = maxHeight;
  const uint64_t limit = static_cast<uint64_t>(RelaySettings()->messageSizeLimitKb) * 1024;
  if (profileFd >= 0) {
    std::string document;
    ReadWholeFileContents(profileFd, &document);
    // The caller's size goes in as the starting value and is read back after the profile has been
    // parsed. The width and height arguments, in contrast, are replaced by the profile's.
    work.profile.maxMessageSize = maxSize;
    ReadDeviceProfile(document, ProfileForm::kMessage, &work.profile);
    work.haveProfile = true;
    work.maxWidth = static_cast<int>(work.profile.maxWidth);
    work.maxHeight = static_cast<int>(work.profile.maxHeight);
    maxSize = work.profile.maxMessageSize;
    // A profile without a size takes the relay's limit, and a larger size is cut to it: with a
    // limit of 300 KB, 1048576 becomes 307200. A relay limit of 0 means none. Without a profile
    // the caller's size stands.
    if (maxSize == 0) maxSize = static_cast<unsigned>(limit);
    if (limit != 0 && maxSize > limit) maxSize = static_cast<unsigned>(limit);
  }

  const std::string pdu = ReadAll(*message);
  const uint64_t size = pdu.size();
  // An oversized message gets tighter image limits before its parts are handled, in the hope that
  // smaller images bring it under the size. With maxSize 307200 a 1280x960 limit becomes 640x640,
  // while 320x240 stays. Above 1048576 there is no cap, and just the missing limits are set, to
  // 2048.
  if (maxSize != 0 && size > maxSize) {
    const int cap = maxSize <= 358400 ? 640 : maxSize <= 1048576 ? 1024 : 0;
    if (cap != 0) {
      if (work.maxWidth == 0 || work.maxWidth > cap) work.maxWidth = cap;
      if (work.maxHeight == 0 || work.maxHeight > cap) work.maxHeight = cap;
    } else {
      if (work.maxWidth == 0) work.maxWidth = 2048;
      if (work.maxHeight == 0) work.maxHeight = 2048;
    }
  }

  char data[kQuillonPathSize] = "";
  if (pdu.empty() || !GetORLIXDataDirectory(data)) return;
  work.temp = std::string(data) + "TEMP/";
  CreateDirectoryPath(work.temp);
  char id[16];
  snprintf(id, sizeof id, "%08X", GetNextRandomId());
  // One random number names all the work files of this call: the text form, the part folder and
  // the encoder's output. This keeps calls that share TEMP apart.
  const std::string header = work.temp + id + ".HDR";
  const std::string partFolder = work.temp + id;
  MmsDecodeRequest decode;
  decode.pdu = reinterpret_cast<const unsigned char*>(pdu.data());
  decode.length = pdu.size();
  decode.textFilePath = header;
  // A failed decode may have left some parts behind, so the folder is removed; the message itself
  // is untouched.
  if (!ParseMMSMessageToFile(decode)) {
    DeleteDirectoryTree(partFolder.c_str());
    return;
  }
  // With this setting a "cid:" reference in the SMIL is reason enough to encode again, even if no
  // part changes.
  if (RelaySettings()->replaceCidInSmil && pdu.find("src=\"cid:") != std::string::npos) work.modified = true;
  std::string form;
  {
    UniqueFd fd(open(header.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid() || !ReadWholeFileContents(fd.Get(), &form)) {
      unlink(header.c_str());
      DeleteDirectoryTree(partFolder.c_str());
      return;
    }
  }

  // Parts, in text order.
  unsigned number = 0;
  size_t at = 0;
  while ((at = AdaptMessageFindNoCase(form, kPartLine, at)) != std::string::npos) {
    // Counted before the line is checked, so refused and dropped parts use up a number too.
    ++number;
    size_t lineEnd = form.find_first_of("\r\n", at);
    if (lineEnd == std::string::npos) lineEnd = form.size();
    Part part;
    if (!ReadPartLine(std::string_view(form).substr(at + sizeof kPartLine - 1, lineEnd - at - (sizeof kPartLine - 1)),
                      &part)) {
      at = lineEnd;
      continue;
    }
    // A part whose file is not there cannot be converted and keeps its line.
    if (AdaptMessageExists(work.Path(part.oldLocation))) work.Decide(&part);
    // Runs after Decide, so that the short name carries the extension of the converted file.
    if (!part.dropped) work.ShortName(&part, number);
    if (part.dropped) {
      work.modified = true;
      work.AddUpdate(FileName(part.oldLocation), "");
      size_t end = lineEnd;
      while (end < form.size() && static_cast<unsigned char>(form[end]) < 0x20) ++end;
      // The line goes together with the line end after it. at stays where it is, because the next
      // line has moved up to it.
      form.erase(at, end - at);
      continue;
    }
    // A conversion that changed neither name nor type needs no new line.
    if (part.converted && (!AdaptMessageEqualsNoCase(part.location, part.oldLocation) || !AdaptMessageEqualsNoCase(part.type, part.oldType))) {
      work.modified = true;
      const std::string line = std::string(kPartLine) + " " + part.location + ";" + part.type;
      form.replace(at, lineEnd - at, line);
      // The new line may differ in length, so its end is worked out again before the search moves
      // on.
      lineEnd = at + line.size();
      if (!AdaptMessageEqualsNoCase(part.location, part.oldLocation)) {
        work.AddUpdate(FileName(part.oldLocation), FileName(part.location));
        // RewriteSmil compares from the first byte of the reference, so the form with "cid:" needs
        // an entry of its own. Both forms lead to the plain new name.
        work.AddUpdate("cid:" + FileName(part.oldLocation), FileName(part.location));
      }
    }
    at = lineEnd;
  }

  // Size check.
  uint64_t estimate = size;
  // The new message does not exist yet, so its size is estimated as the text form plus each part
  // file and 32 bytes per part: 600 bytes of text with parts of 10000 and 5000 give 15664. An
  // unmodified message counts with its real size.
  if (work.modified) {
    estimate = form.size();
    for (size_t p = AdaptMessageFindNoCase(form, kPartLine); p != std::string::npos; p = AdaptMessageFindNoCase(form, kPartLine, p + 1)) {
      size_t lineEnd = form.find_first_of("\r\n", p);
      if (lineEnd == std::string::npos) lineEnd = form.size();
      Part part;
      ReadPartLine(std::string_view(form).substr(p + sizeof kPartLine - 1, lineEnd - p - (sizeof kPartLine - 1)), &part);
      // The text form has been edited by now, so oldLocation is the part's present name.
      estimate += GetFileSizeByName(work.Path(part.oldLocation)) + 32;
    }
  }
  if (maxSize != 0 && estimate > maxSize) {
    WriteDebugLogF(kAdaptMessageTag, "Warning:  Message size %u exceeds maximum message size %u for device",
                   static_cast<unsigned>(estimate), maxSize);
    char notice[256];
    snprintf(notice, sizeof notice,
             "The message is too large for this %s.\r\n\r\nMessage size of %u bytes exceeds maximum message size of "
             "%u bytes.",
             work.haveProfile ? "device" : "route", static_cast<unsigned>(estimate), maxSize);
    // The folder may be absent, as when the message had no parts.
    CreateDirectoryPath(partFolder + "/");
    SharedFile file;
    const std::string noticePath = partFolder + "/TooBig.txt";
    // The part lines are erased once the notice is completely written and closed. If that fails,
    // the message keeps its parts.
    if (CreateAlwaysFile(noticePath, &file) == FileStatus::kOk && WriteFully(file.Fd(), notice, strlen(notice)) &&
        file.Close() == FileStatus::kOk) {
      work.modified = true;
      // The SMIL part is removed with all the others, so no references are left to change.
      work.smilUpdates.clear();
      size_t p;
      // Each round erases the line it finds, so the search can start from the beginning every
      // time.
      while ((p = AdaptMessageFindNoCase(form, kPartLine)) != std::string::npos) {
        size_t end = form.find_first_of("\r\n", p);
        if (end == std::string::npos) end = form.size();
        while (end < form.size() && static_cast<unsigned char>(form[end]) <= ' ') ++end;
        form.erase(p, end - p);
      }
      // The notice becomes the one part of the message. Its location is relative to TEMP, like
      // those of the other parts.
      form += std::string(kPartLine) + " " + id + "/TooBig.txt\r\n";
    }
  }

  // SMIL references of renamed and dropped parts.
  if (work.modified && !work.smilUpdates.empty()) {
    for (size_t p = AdaptMessageFindNoCase(form, kPartLine); p != std::string::npos; p = AdaptMessageFindNoCase(form, kPartLine, p + 1)) {
      size_t lineEnd = form.find_first_of("\r\n", p);
      if (lineEnd == std::string::npos) lineEnd = form.size();
      Part part;
      ReadPartLine(std::string_view(form).substr(p + sizeof kPartLine - 1, lineEnd - p - (sizeof kPartLine - 1)), &part);
      if (!AdaptMessageEqualsNoCase(part.oldType, "application/smil")) continue;
      UniqueFd fd(open(work.Path(part.oldLocation).c_str(), O_RDONLY | O_CLOEXEC));
      std::string smil;
      if (!fd.Valid() || !ReadWholeFileContents(fd.Get(), &smil)) continue;
      // The file is written back if a reference changed; otherwise it stays untouched.
      if (RewriteSmil(&smil, work.smilUpdates)) WriteWhole(work.Path(part.oldLocation), smil);
    }
  }

  // The encoder reads the text form from disk, so the edited text must be stored before it starts.
  // If that fails, the original message stays.
  if (work.modified && WriteWhole(header, form)) {
    ProgramStart start;
    char program[kQuillonPathSize];
    GetRealProgramDirectory(program);
    start.argv = {std::string(program) + "kestro", header};
    WriteDebugLogF(kAdaptMessageTag, "Running %s %s", EscapeLineValue(start.argv[0]).c_str(), EscapeLineValue(header).c_str());
    // The result of the run is not looked at: whether the output file can be opened decides. The
    // wait is given as 300000 ms, five minutes.
    RunProgram(start, kEncoderWaitMs);
    const std::string output = work.temp + id + ".MMS";
    const int adapted = open(output.c_str(), O_RDWR | O_CLOEXEC);
    if (adapted >= 0) {
      unlink(output.c_str());  // gone once its descriptor is closed
      WriteDebugLogF(kAdaptMessageTag, "MMS file size before conversion:  %u bytes, after conversion:  %u bytes",
                     static_cast<unsigned>(size), static_cast<unsigned>(lseek(adapted, 0, SEEK_END)));
      // Measuring the size for the log moved the offset to the end.
      lseek(adapted, 0, SEEK_SET);
      close(*message);
      *message = adapted;
    } else {
      WriteDebugLog(kAdaptMessageTag, "The encoder wrote no message: the original is sent");
    }
  }
  // Both the original and the adapted message are handed back at their first byte, ready to be
  // read.
  lseek(*message, 0, SEEK_SET);
  // The work files go whether or not the message was replaced; an adapted message lives on through
  // its open descriptor.
  unlink(header.c_str());
  DeleteDirectoryTree(partFolder.c_str());
}
