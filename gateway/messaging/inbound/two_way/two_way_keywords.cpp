// Keyword choice, the keyword's action list and GetProgramToExecute.
//
// Subtle: keywords with a recipient list that matches outrank those without: the first one
// found forgets the best keyword so far, and from then on keywords without a list are passed
// over, whatever their score.
#include "gateway/messaging/inbound/two_way/two_way_keywords.h"

#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/files/spool_directories.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "gateway/messaging/inbound/two_way/two_way_placeholders.h"
#include "gateway/messaging/inbound/two_way/two_way_settings.h"
#include "gateway/messaging/routing/wildcard.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "GetProgramToExecute";
constexpr std::string_view kRecipientListMark = "##";

// The keyword's actions as configured, in their order, and its "Run" alone.
struct KeywordActions {
  std::vector<std::string> actions;
  std::string run;
  bool sendResponse = false;
  std::vector<std::string> literalFiles;
};

// The names of a "ReplyFile" value (parts joined by "&&") written without place-holders.
std::vector<std::string> LiteralReplyFiles(const std::string& value) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find("&&", start);
    if (end == std::string::npos) end = value.size();
    std::string_view part = std::string_view(value).substr(start, end - start);
    if (StartsWithNoCase(part, "replyfile:")) part.remove_prefix(10);
    if (!part.empty() && !StartsWithNoCase(part, "replytext:") &&
        part.find("@@") == std::string_view::npos) {
      names.emplace_back(part);
    }
    start = end + 2;
  }
  return names;
}

KeywordActions ReadKeywordActions(const std::string& keyword) {
  const TwoWayKeywordSection section(keyword);
  const SettingsSource source = GatewaySettingsSource();
  auto read = [&](const char* key) {
    return ReadSectionKey(section.decl, source, key, kTwoWayActionMax + 1);
  };
  KeywordActions out;
  const std::string add = read("DListAdd");
  const std::string remove = read("DListRemove");
  const std::string mail = read("MailTo");
  const std::string file = read("ReplyFile");
  const std::string text = read("ReplyText");
  out.run = read("Run");
  out.sendResponse = IsTrueSetting(read("RunSendResponse"));
  if (!add.empty()) out.actions.push_back("dlistadd:" + add);
  if (!remove.empty()) out.actions.push_back("dlistremove:" + remove);
  if (!mail.empty()) out.actions.push_back("mailto:" + mail);
  if (!file.empty()) {
    out.actions.push_back("replyfile:" + file + (text.empty() ? "" : "&&replytext:" + text));
    out.literalFiles = LiteralReplyFiles(file);
  } else if (!text.empty()) {
    out.actions.push_back("replytext:" + text);
  }
  if (!out.run.empty()) out.actions.push_back(out.run);
  for (std::string& action : out.actions) {
    if (action.size() > kTwoWayActionMax) action.resize(kTwoWayActionMax);
  }
  return out;
}

// An answer to a text that an e-mail sender sent goes back to that address, whatever the
// keywords say: at index 0 only. False when the message answers no mail.
bool ReplyToMailAction(const SmsMessageRecord& record, int index, bool* found,
                       TwoWayAction* action) {
  std::string email, subject, messageId, references;
  *found = SMSEMailLookupEMail(record.PhoneNumber, record.Sender, &email, &subject, &messageId,
                               &references);
  if (!*found || index != 0) return false;
  if (FindNoCase(subject.c_str(), "Re:") == nullptr) subject = "Re: " + subject;
  action->kind = TwoWayActionKind::kMailTo;
  action->text = "mailto:" + email + "?subject=" + URLEncodeValue(subject);
  if (!messageId.empty()) action->text += "&inreplyto=" + URLEncodeValue(messageId);
  if (!references.empty()) action->text += "&references=" + URLEncodeValue(references);
  return true;
}

// A "replytext:" that sends the whole message back sends its attachments back too, as reply
// files in front of it.
std::string WithAttachmentsInFront(const std::string& action, const SmsMessageRecord& record) {
  if (FindNoCase(action.c_str(), "@@FULLSMS@@") == nullptr) return action;
  char archive[kQuillonPathSize] = "";
  std::string files;
  for (const auto& attachment : record.AttachFile) {
    if (attachment[0] == '\0') continue;
    if (archive[0] == '\0' && !GetSMSInArchiveDirectory(archive)) return action;
    files += "replyfile:" + std::string(archive) + attachment + "&&";
  }
  return files + action;
}

// Splits the command line into words, then fills each word on its own; an unquoted word left
// empty by its values is dropped.
void FillProgramWords(const std::string& commandLine, const TwoWayFillValues& values,
                      TwoWayAction* action) {
  for (const CommandWord& word : SplitCommandLine(commandLine)) {
    std::string filled = FillTwoWayPlaceholders(word.text, values, TwoWayActionKind::kProgram);
    if (filled.empty() && !word.quoted) continue;
    if (!action->text.empty()) action->text += ' ';
    action->text += filled.find_first_of(" \t") == std::string::npos && !filled.empty()
                        ? filled
                        : "\"" + filled + "\"";
    action->argv.push_back(std::move(filled));
  }
}

}  // namespace

TwoWayActionKind TwoWayActionKindOf(std::string_view action) {
  if (StartsWithNoCase(action, "http://") || StartsWithNoCase(action, "https://") ||
      StartsWithNoCase(action, "httppost://") || StartsWithNoCase(action, "httpspost://")) {
    return TwoWayActionKind::kUrl;
  }
  if (StartsWithNoCase(action, "mailto:")) return TwoWayActionKind::kMailTo;
  if (StartsWithNoCase(action, "replytext:")) return TwoWayActionKind::kReplyText;
  if (StartsWithNoCase(action, "replyfile:")) return TwoWayActionKind::kReplyFile;
  if (StartsWithNoCase(action, "dlistadd:")) return TwoWayActionKind::kDListAdd;
  if (StartsWithNoCase(action, "dlistremove:")) return TwoWayActionKind::kDListRemove;
  return TwoWayActionKind::kProgram;
}

std::string FindTwoWayKeyword(const std::string& firstWord, const std::string& recipient) {
  std::string best;
  size_t bestScore = 0;
  bool listMatched = false;
  for (unsigned n = 1;; ++n) {
    const std::string value = ReadGatewaySetting(k2WayKeywordSetting, n).text;
    if (value.empty()) break;
    const size_t mark = value.find(kRecipientListMark);
    const std::string pattern = value.substr(0, mark);
    const std::string list = mark == std::string::npos ? "" : value.substr(mark + 2);
    if (!WildcardMatch(pattern.c_str(), firstWord.c_str())) continue;
    WriteDebugLogF(kTag, "Found 2-way command prefix match %s", value.c_str());
    if (!list.empty() && list != "*") {
      if (!WildcardMatchList(list.c_str(), recipient.c_str())) {
        WriteDebugLogF(kTag, "2-way command recipient %s does not match %s", recipient.c_str(),
                       list.c_str());
        continue;
      }
      WriteDebugLogF(kTag, "2-way command recipient %s matches %s", recipient.c_str(),
                     list.c_str());
      if (!listMatched) {
        listMatched = true;
        best.clear();
        bestScore = 0;
      }
    } else if (listMatched) {
      WriteDebugLog(kTag, "Already found a better 2-way command for this message");
      continue;
    }
    const size_t score = pattern.size() + (EqualsNoCase(pattern, firstWord) ? 1 : 0);
    if (best.empty() || score > bestScore) {
      best = value;
      bestScore = score;
      WriteDebugLogF(kTag, "Best match so far for 2-way command prefix %s", value.c_str());
    } else {
      WriteDebugLogF(kTag, "Already found a better match than 2-way command prefix %s",
                     value.c_str());
    }
  }
  return best;
}

bool GetTwoWayAction(const TwoWayActionRequest& request, int index, TwoWayAction* action) {
  *action = TwoWayAction{};
  const SmsMessageRecord& record = *request.record;
  const std::string firstWord = TwoWayFirstWord(record.Data);
  const std::string keyword = FindTwoWayKeyword(firstWord, record.PhoneNumber);

  bool answersMail = false;
  if (ReplyToMailAction(record, index, &answersMail, action)) {
    WriteDebugLog(kTag, action->text.c_str());
    return true;
  }
  if (answersMail || keyword.empty()) return false;

  const KeywordActions actions = ReadKeywordActions(keyword);
  std::string raw;
  if (index == kTwoWayRunActionOnly) {
    raw = actions.run.substr(0, kTwoWayActionMax);
  } else if (index >= 0 && static_cast<size_t>(index) < actions.actions.size()) {
    raw = actions.actions[static_cast<size_t>(index)];
  }
  if (raw.empty()) return false;

  action->kind = TwoWayActionKindOf(raw);
  action->sendResponse = actions.sendResponse;
  action->literalFiles = actions.literalFiles;
  if (action->kind == TwoWayActionKind::kReplyText) raw = WithAttachmentsInFront(raw, record);
  action->kind = TwoWayActionKindOf(raw);

  const TwoWayFillValues values = TwoWayValuesForKind(request, action->kind);
  if (action->kind == TwoWayActionKind::kMailTo && EqualsNoCase(raw, "mailto:@@SMSPREFIX@@")) {
    // The first word is the address; the rest of the text is what the mail says.
    action->text = "mailto:" + values.firstWord;
    action->mailTextAfterFirstWord = true;
    action->mailText = TwoWayTextAfterFirstWord(values.text);
  } else if (action->kind == TwoWayActionKind::kProgram) {
    FillProgramWords(raw, values, action);
  } else {
    action->text = FillTwoWayPlaceholders(raw, values, action->kind);
    if (action->kind == TwoWayActionKind::kUrl) action->text += TwoWayUrlVariables(record);
  }
  if (action->text.size() > kTwoWayActionMax) action->text.resize(kTwoWayActionMax);
  WriteDebugLog(kTag, action->text.c_str());
  return true;
}

bool GetProgramToExecute(const SmsMessageRecord& record, const std::string& messageId,
                         const std::string& messageDate, const std::string& messageTime,
                         std::string* action, bool* sendResponse, int index) {
  TwoWayActionRequest request{&record, messageId, messageDate, messageTime};
  TwoWayAction found;
  if (!GetTwoWayAction(request, index, &found)) return false;
  *action = found.text;
  *sendResponse = found.sendResponse;
  return true;
}
