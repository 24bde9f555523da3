// Storing one body part of a received MMS under a name the file system takes.
#include "foundation/mms/mms_part_files.h"

#include <cerrno>

#include "foundation/files/file_helpers.h"
#include "platform/files/files.h"

namespace {

bool IsUsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.size() <= kMmsPartFileNameMax;
}

// The name's numbered form: number 0 is the name itself; otherwise the number goes before the
// last "." (or at the end of a name without one).
std::string Numbered(const std::string& name, unsigned long number) {
  if (number == 0) return name;
  const std::size_t dot = name.rfind('.');
  const std::size_t cut = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, cut) + std::to_string(number) + name.substr(cut);
}

enum class Attempt { kStored, kTaken, kNameRefused, kFailed };

Attempt Refusal() {
  return errno == ENAMETOOLONG || errno == EILSEQ || errno == EINVAL ? Attempt::kNameRefused : Attempt::kFailed;
}

Attempt TryStore(const std::string& path, const MmsPartFile& part) {
  SharedFile file;
  const FileStatus created = CreateNewUniqueFile(path, &file);
  if (created == FileStatus::kExists) return Attempt::kTaken;
  if (created != FileStatus::kOk) return Refusal();
  if (!WriteFully(file.Fd(), reinterpret_cast<const char*>(part.data), part.length)) {
    file.Abandon();
    return Attempt::kFailed;
  }
  const FileStatus closed = file.Close();
  if (closed == FileStatus::kOk) return Attempt::kStored;
  if (closed == FileStatus::kExists) return Attempt::kTaken;  // another writer published it first
  return Refusal();
}

// The first free numbered form of the name; kTaken never comes back.
Attempt StoreUnder(const std::string& base, const MmsPartFile& part, std::string* storedName) {
  for (unsigned long number = 0;; ++number) {
    const std::string name = Numbered(base, number);
    const Attempt attempt = TryStore(part.folder + "/" + name, part);
    if (attempt == Attempt::kTaken) continue;
    if (attempt == Attempt::kStored) *storedName = name;
    return attempt;
  }
}

}  // namespace

bool StoreMMSPartFile(const MmsPartFile& part, std::string* storedName) {
  const std::string generated = "part" + std::to_string(part.number) + part.extension;
  if (IsUsableName(part.name)) {
    const Attempt attempt = StoreUnder(part.name, part, storedName);
    if (attempt != Attempt::kNameRefused) return attempt == Attempt::kStored;
  }
  return StoreUnder(generated, part, storedName) == Attempt::kStored;
}
