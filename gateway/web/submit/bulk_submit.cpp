// The bulk job of a URL submission to a very large recipient list: one folder with the
// segment templates and the recipient lists, which the bulk threads expand into queue files.
//
// Subtle: the reader expands any published list at once but removes the job only once
// nobody holds "BUILD.LCK", so the lock is taken before anything else is written and the
// templates are published before the first list. Each list is published whole; its
// recipients are counted, charged and listed only once it is in place.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_names.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/quotas.h"
#include "foundation/files/spool_directories.h"
#include "foundation/text/string_list.h"
#include "foundation/files/unique_files.h"
#include "gateway/web/submit/bulk_submit.h"
#include "gateway/web/submit/submission_files.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kSarRecipientLength = 50;
constexpr size_t kUserDataLength = 255;

// The job folder: <BulkQDir><MessageIDPrefix><8 hex digits>/, created; "" when it cannot be.
std::string CreateJobFolder(const GatewayOptions& options) {
  char bulkFolder[kQuillonPathSize];
  if (!GetBulkQueueDirectory(bulkFolder)) return "";
  char name[128];
  std::snprintf(name, sizeof(name), "%s%08X", options.messageIDPrefix.c_str(), GetNextRandomId());
  if (!IsSafeNameComponent(name)) return "";
  const std::string folder = std::string(bulkFolder) + name + "/";
  if (!CreateDirectoryPath(folder)) {
    ReportQueueFileFailure(folder, errno);
    return "";
  }
  return folder;
}

bool PublishEmptyFile(const std::string& path) {
  SharedFile file;
  return CreateAlwaysFile(path, &file) == FileStatus::kOk && file.Close() == FileStatus::kOk;
}

// "M%u.REQ" for each segment; false when one could not be written.
bool WriteTemplates(UrlSubmission& submission, const SmsSegmentPlan& plan,
                    const std::string& folder) {
  const std::string extraNames = ExtraRequestParameterNames();
  for (size_t k = 1; k <= plan.segments.size(); ++k) {
    const std::string text =
        BuildSharedSegmentText(submission, plan, plan.segments[k - 1], plan.perRecipientText);
    const std::string path = folder + "M" + std::to_string(k) + ".REQ";
    SharedFile file;
    if (CreateAlwaysFile(path, &file) != FileStatus::kOk ||
        WriteQueueFileText(file, text, submission, extraNames) != FileStatus::kOk) {
      const int error = errno;
      WriteDebugLogF(kTag, "Error %d writing %s", error, path.c_str());
      ReportQueueFileFailure(path, error);
      return false;
    }
  }
  return true;
}

// The recipient part of a segment file name: at most 50 characters, no path characters.
std::string SarRecipientPart(const std::string& recipient) {
  std::string part = recipient.substr(0, kSarRecipientLength);
  std::vector<char> buffer(part.begin(), part.end());
  buffer.push_back('\0');
  SanitizeSARSender(buffer.data());
  return buffer.data();
}

// One list being written: its lines and what they add once it is published.
struct PendingList {
  SharedFile file;
  std::string path;
  std::string lines;
  SubmissionTally tally;
  std::vector<std::string> submitInfo;
};

bool PublishList(PendingList* list, UrlSubmission& submission, SubmissionTally* tally) {
  if (!list->file.IsOpen()) return true;
  const bool written =
      WriteQueueFileText(list->file, list->lines, submission, "") == FileStatus::kOk;
  if (!written) {
    const int error = errno;
    WriteDebugLogF(kTag, "Error %d writing %s", error, list->path.c_str());
    ReportQueueFileFailure(list->path, error);
  } else {
    tally->files += list->tally.files;
    tally->charge += list->tally.charge;
    for (const std::string& line : list->submitInfo) StringListAdd(&submission.submitInfo, line.c_str());
  }
  *list = PendingList();
  return written;
}

}  // namespace

void WriteBulkJob(UrlSubmission& submission, const SmsSegmentPlan& plan, SubmissionTally* tally) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const std::string folder = CreateJobFolder(*options);
  if (folder.empty()) {
    WriteDebugLogF(kTag, "Error %d creating bulk job folder", errno);
    return;
  }
  SharedFile buildLock;
  if (HoldLockFile(folder + "BUILD.LCK", &buildLock) != FileStatus::kOk) {
    WriteDebugLogF(kTag, "Error %d creating %sBUILD.LCK", errno, folder.c_str());
    return;
  }
  if (!submission.delayUntilText.empty() &&
      !PublishEmptyFile(folder + "QDelay-" + submission.delayUntilText + ".FLG")) {
    WriteDebugLogF(kTag, "Error %d creating schedule flag in %s", errno, folder.c_str());
  }
  if (!WriteTemplates(submission, plan, folder)) {
    buildLock.Close();
    DeleteDirectoryTree(folder.c_str());
    return;
  }

  // The reader writes long and UCS-2 text as plain text files; the logs say so.
  const bool textJob =
      plan.path == SmsEncodingPath::LongText || plan.path == SmsEncodingPath::Unicode;
  const char* kind = textJob ? "Text" : plan.kind;
  const bool binary = textJob ? false : plan.binary;
  const unsigned total = static_cast<unsigned>(plan.segments.size());
  const unsigned perList = options->maxQDirEntries > 0 ? options->maxQDirEntries : 1;
  const std::string& prefix = options->messageIDPrefix;

  PendingList list;
  unsigned listNumber = 0;
  const int recipients = StringListCount(submission.recipients);
  for (int i = 0; i < recipients; ++i) {
    if (GetShutdownFlag() != 0) break;
    if (static_cast<unsigned>(i) % perList == 0) {
      if (!PublishList(&list, submission, tally)) break;
      char name[32];
      std::snprintf(name, sizeof(name), "R%07u.BLK", ++listNumber);
      list.path = folder + name;
      if (CreateNewFile(list.path, &list.file) != FileStatus::kOk) {
        const int error = errno;
        WriteDebugLogF(kTag, "Error %d creating %s", error, list.path.c_str());
        ReportQueueFileFailure(list.path, error);
        break;
      }
    }

    const std::string recipient = StringListGet(submission.recipients, i);
    std::string route = RecipientListEntry(submission.recipientRoutes, i);
    if (route.empty()) route = submission.smscRoute;
    submission.routeOverride.clear();
    const std::string charge = RecipientListEntry(submission.recipientCharges, i);
    std::string userData = RecipientListEntry(submission.recipientUserData, i);
    if (userData.size() > kUserDataLength) userData.resize(kUserDataLength);

    char fileName[kQuillonPathSize];
    std::string idStem;  // the message id without the segment number
    if (total > 1) {
      std::snprintf(fileName, sizeof(fileName), "SAR-%s%s-%x-%u-", prefix.c_str(),
                    SarRecipientPart(recipient).c_str(), GetNextUniqueId(), total);
      idStem = fileName;
      std::snprintf(fileName, sizeof(fileName), "%s@@CTR@@.req", idStem.c_str());
    } else {
      std::snprintf(fileName, sizeof(fileName), "%s%08X", prefix.c_str(), GetNextUniqueId());
      idStem = fileName;
      std::snprintf(fileName, sizeof(fileName), "%s.req", idStem.c_str());
    }

    for (unsigned k = 1; k <= total; ++k) {
      const std::string messageId = total > 1 ? idStem + std::to_string(k) : idStem;
      QueuedFileReport report;
      report.messageId = messageId.c_str();
      report.kind = kind;
      report.userKind = textJob ? nullptr : plan.userKind;
      report.binary = binary;
      report.segment = &plan.segments[k - 1];
      report.recipient = recipient.c_str();
      report.route = route.c_str();
      report.charge = charge.c_str();
      ReportQueuedFile(submission, plan, report, &userData);
      ++list.tally.files;
      list.tally.charge += GetRecipientCharge(submission.recipientCharges, i);
      list.submitInfo.push_back("MessageID=" + messageId + ", Recipient=" + recipient);
    }
    const std::string& lineRoute =
        submission.routeOverride.empty() ? route : submission.routeOverride;
    list.lines += BuildBulkRecipientLine(fileName, {recipient, lineRoute, userData});
  }
  PublishList(&list, submission, tally);
  const bool anyListed = tally->files > 0;
  // Deleted while still held: the reader may now finish the job and remove it.
  if (buildLock.Close() != FileStatus::kOk) {
    WriteDebugLogF(kTag, "Error %d removing %sBUILD.LCK", errno, folder.c_str());
  }
  // A job without a single list is never picked up; it must not stay behind.
  if (!anyListed) DeleteDirectoryTree(folder.c_str());
}
