// The VASP queue: pairs of a binary MMS PDU (".MMS") and its routing text (".INI") that wait
// in the queue folder, or in one level of eight-hex bulk sub-folders, until the workers of
// the routes that serve their recipients have struck every recipient off.
//
// Subtle: one entry is worked on by one worker at a time, across routes and programs: the
// in-process lock table (keyed by the bare .MMS name, letter case folded) keeps this relay's
// workers apart without opening the file, and the exclusive flock claims on the .MMS and .INI
// keep a second relay or a writer out. Writers publish the .INI before the .MMS, so a .MMS
// without its .INI is a leftover; it is deleted only once it is older than a minute, which
// spares a pair whose writer published the other way round.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"
#include "relay/vasp/mem_ini.h"

// ---- The routing text's sections and keys, declared once --------------------------------
inline constexpr char kVaspRoutingSection[] = "Routing";
inline constexpr char kVaspRecipientsSection[] = "Recipients";
inline constexpr char kVaspRetryInfoSection[] = "RetryInfo";
inline constexpr char kVaspMessageIdKey[] = "MessageID";          // [Routing]
inline constexpr char kVaspSenderAddressKey[] = "SenderAddress";  // [Routing]
inline constexpr char kVaspRouteBySenderKey[] = "RouteBySender";  // [Routing], read only
inline constexpr char kVaspRecipientKeyPrefix[] = "Recip";        // [Recipients] Recip1, Recip2 ...
inline constexpr char kVaspRetryCountKey[] = "RetryCount";              // [RetryInfo]
inline constexpr char kVaspLastRetryTimeKey[] = "LastRetryTime";        // YYYYMMDDhhmmss, local
inline constexpr char kVaspFirstAttemptTimeKey[] = "FirstAttemptTime";  // same form, set once
inline constexpr char kVaspLastErrorInfoKey[] = "LastErrorInfo";

// Values longer than this are cut when a recipient line is read.
constexpr size_t kVaspRecipientValueMax = 1023;
// A .MMS without its .INI is removed only when older than this.
constexpr int64_t kVaspOrphanAgeSeconds = 60;
// An empty bulk sub-folder is removed when unchanged for longer than this.
constexpr int64_t kVaspBulkFolderIdleSeconds = 300;

// ---- Folder and names --------------------------------------------------------------------

// The queue folder ([ORLIX] "VASPQDir", default VASPQ under the data folder), ending in "/";
// created when missing.
std::string GetVASPQueueDirectory();

// The .INI name of a .MMS name: everything from the last '.' replaced by ".INI" (".INI"
// appended when there is no '.' in the last component).
std::string VaspIniNameFor(std::string_view mmsName);

// True for a bulk sub-folder name: eight hexadecimal digits.
bool IsVaspBulkFolderName(std::string_view name);

// The .MMS files of the queue, as paths relative to folder: "NAME.MMS" for the folder's own,
// "0000ABCD/NAME.MMS" for those of a bulk sub-folder (extension matched without regard to
// case, so the gateway's ".mms" files count). Empty bulk sub-folders unchanged for more than
// five minutes are removed on the way. False when the folder cannot be read.
bool ScanVaspQueue(const std::string& folder, std::vector<std::string>* relativePaths);

// ---- One recipient line --------------------------------------------------------------------

struct VaspRecipientLine {
  std::string key;        // "Recip3": the handle to strike the line with
  std::string address;    // the value before "/TYPE=" (found without regard to case)
  std::string type;       // what follows "/TYPE=" ("PLMN", "VASP:a:b"), empty without one
  std::string routeList;  // after "/TYPE=VASP:": one route name or several joined by ':'
  bool hasRouteList = false;
};

// Splits a [Recipients] line ("Recip3=+4477.../TYPE=VASP:a:b") at its first '='; at most
// kVaspRecipientValueMax characters of the value are read. False for a line without '='.
bool ParseVaspRecipientLine(std::string_view line, VaspRecipientLine* out);

// True when the ':'-separated route list names route (letter case ignored).
bool VaspRouteListNames(std::string_view routeList, std::string_view route);

// ---- The per-entry lock ----------------------------------------------------------------------

// This process's hold on an entry, by the bare .MMS name with letter case folded. Released
// when destroyed.
class VaspEntryLock {
 public:
  VaspEntryLock() = default;
  ~VaspEntryLock() { Release(); }
  VaspEntryLock(VaspEntryLock&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }
  VaspEntryLock& operator=(VaspEntryLock&& other) noexcept;
  VaspEntryLock(const VaspEntryLock&) = delete;
  VaspEntryLock& operator=(const VaspEntryLock&) = delete;

  // False when a worker of this process holds the entry already (or this lock holds one).
  bool TryAcquire(std::string_view mmsName);
  void Release();
  bool Held() const { return !key_.empty(); }

 private:
  std::string key_;
};

// ---- Opening, reading, settling ----------------------------------------------------------

enum class VaspEntryOpen {
  kOpened,         // both files claimed
  kBusy,           // another worker (this process or another) holds the entry: pass it over
  kMissing,        // the .MMS went away meanwhile
  kOrphanDeleted,  // the .MMS had no .INI and was old enough to delete
  kOrphanKept,     // the .MMS has no .INI (yet): left for a later pass
  kError,          // a file could not be opened (debug line)
};

// The open entry: the lock, both claims and their paths. Destroying it closes the files and
// releases the lock without writing anything.
struct VaspQueueEntryFiles {
  VaspEntryLock lock;
  SharedFile mms;
  SharedFile ini;
  std::string relativePath;  // as ScanVaspQueue gives it
  std::string mmsPath;
  std::string iniPath;
};

// Locks and claims the entry's .MMS, then its .INI (its name found without regard to case).
// A relative path of more than a sub-folder and a name, or with "..", is refused (kError); a
// "\" in it counts as "/".
VaspEntryOpen OpenVaspQueueEntry(const std::string& folder, const std::string& relativePath,
                                 VaspQueueEntryFiles* out);

// The whole .INI text (dirty flag cleared), ended at a zero byte if one is there. False on a
// read failure.
bool ReadVaspEntryIni(const VaspQueueEntryFiles& files, MemIniText* out);
// The whole message. False (debug line) when the file cannot be read.
bool ReadVaspEntryMessage(const VaspQueueEntryFiles& files, std::vector<unsigned char>* out);

// True when the text's [Recipients] section has no line left.
bool VaspEntryHasNoRecipients(const std::string& text);

// Deletes the entry whose [Recipients] section is empty: the text written back first when it
// is dirty, then the .INI removed, then the .MMS, then both closed and the lock released; the
// .MMS path is logged (tag "ThreadProcessVASPQ: Delete"). False when a file could not be
// removed (it stays for a later pass).
bool DeleteVaspQueueEntry(VaspQueueEntryFiles* files, MemIniText* ini);

// Ends work on the entry: the text written back when dirty, both files closed, the lock
// released. False when the text could not be written.
bool CloseVaspQueueEntry(VaspQueueEntryFiles* files, MemIniText* ini);
