// The user portal's login, pages and actions (see user_portal.h).
#include "relay/web/user_portal.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/access/password_match.h"
#include "foundation/http/client/gateway_loopback.h"
#include "foundation/log/activity_logs.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "relay/foundation/relay_getters.h"
#include "relay/web/mm1_submit.h"
#include "relay/web/msisdn_header.h"
#include "relay/web/portal_pages.h"
#include "relay/web/relay_connection.h"
#include "relay/web/relay_pages.h"
#include "relay/web/signup_pages.h"

namespace {

constexpr char kUserPortalTag[] = "ProcessUserRequest";
constexpr char kFileTag[] = "ProcessSignupRequest";
constexpr unsigned kUserPortalGatewayTimeoutSeconds = 120;
constexpr size_t kOtaRequestLimit = 4096;

// Guards both strings below. IsNewTestNumber compares and stores under one hold of it, so two
// submits arriving together cannot both count as new.
std::mutex g_testLock;
// One slot per kind for the whole process, not one per account, empty until the first test. Tests
// to A, A, B, A in that order refuse only the second: B's test overwrites A, so A counts as new
// again.
std::string g_lastTestSms;
std::string g_lastTestMms;

// The logged-in account.
struct PortalAccount {
  // The number the record is stored under, even when the user typed an alias. Gateway queries,
  // activity log entries and the operator choice take this number and never one from a form.
  std::string phoneNumber;
  std::string userName;  // as shown: the alias
  // The raw fixed-layout record as the lookup filled it. The getters below cut their field out of
  // it on each call, and a save copies it whole so that fields the portal does not know survive.
  unsigned char record[kOrlixUserRecordSize] = {};

  std::string Alias() const { return OrlixRecordText(record, kOrlixAliasOffset, kOrlixAliasSize); }
  std::string Password() const { return OrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize); }
  std::string FullName() const { return OrlixRecordText(record, kOrlixFullNameOffset, kOrlixFullNameSize); }
};

// The Basic challenge makes the browser ask for a login; the body with the password link is what
// the user sees after cancelling that prompt.
void SendLoginRequired(RelayRequest& request) {
  SendRelayText(request,
                "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"ORLIX User Settings\"\r\n"
                "Content-Type: text/html\r\n\r\n<HTML><BODY>\r\n"
                "Forgot your password?  Click <a href=\"/password\">here</a>.\r\n</BODY></HTML>\r\n");
}

// The account of the Basic credentials; false (the 401 page sent) when they do not log in.
bool LogIn(RelayRequest& request, PortalAccount* account) {
  const RelayCredentials credentials = GetRelayBasicCredentials(request);
  const std::string& user = credentials.user;
  const std::string& password = credentials.password;
  // Opened before the lookup and told the outcome at most once: Passed after a match, Failed after
  // a wrong name or password. A request without a user name reports neither.
  LoginAttempt attempt(request.peer, request.socket);
  bool found = false;
  // The typed name is tried as a phone number first and as an alias only when that fails, so a
  // name that is both logs in to the account with that number.
  if (!user.empty() && ORLIXFindUserRecord(user.c_str(), account->record) != 0) {
    account->phoneNumber = user;
    account->userName = account->Alias();
    found = true;
  } else if (!user.empty()) {
    char owner[kOrlixPhoneNumberSize] = "";
    // Two steps: the alias gives the owner's number, and that number gives the record. An alias
    // whose account no longer exists fails the second step and is refused like an unknown name.
    if (ORLIXFindAlias(user.c_str(), owner) != 0 && ORLIXFindUserRecord(owner, account->record) != 0) {
      account->phoneNumber = owner;
      account->userName = user;
      found = true;
    }
  }
  // An empty password and the auto-provisioning marker never log in.
  if (found && !password.empty() && password != kAutoProvisionMarker && PasswordsMatch(password, account->Password())) {
    return attempt.Passed(user);  // false: shut unanswered
  }
  // A browser usually sends its first request without credentials. That one just gets the
  // challenge, with no log line and no failed attempt counted.
  if (!user.empty()) {
    // The name is whatever the client sent, so it is escaped to keep a line break in it from
    // starting a log line of its own.
    WriteDebugLogF(kUserPortalTag, "Login refused for %s from %s", EscapeLineValue(user).c_str(), request.peer.c_str());
    attempt.Failed(user);
  }
  SendLoginRequired(request);
  return false;
}

// ---- Pages ---------------------------------------------------------------------------------

void SendUserIndexPage(RelayRequest& request, const PortalAccount& account, const std::string& error) {
  UserPage page;
  page.folder = kUserFolder;
  page.file = "INDEX.HTM";
  page.postUrl = "/USER";
  // Carries any notice for the user, not just failures: the test actions pass "SMS Message
  // Submitted" through it too.
  page.error = error;
  // An account without a full name shows userName in its place.
  const std::string fullName = account.FullName();
  page.tokens = {{"@@UserName@@", account.userName},
                 {"@@FullName@@", fullName.empty() ? account.userName : fullName},
                 {"@@PhoneNumber@@", account.phoneNumber},
                 {"@@TestMMSURL@@", GetTestMMSURL()}};
  // A test MMS needs content to send: without TestMMSURL the page offers none.
  page.conditions = {{"TestMMS", !GetTestMMSURL().empty()}};
  SendUserPage(request, page);
}

// What the edit form shows. A refused save sends back the typed values in it, so the user corrects
// one field instead of filling in all of them.
struct EditValues {
  // Taken from the logged-in account, never from the posted form.
  std::string oldPhoneNumber;
  std::string newPhoneNumber;
  std::string alias;
  std::string fullName;
  std::string authCode;
};

// The password is never put into the page: empty fields keep the stored one.
void SendUserEditAccountPage(RelayRequest& request, const EditValues& values, const std::string& error) {
  UserPage page;
  page.folder = kUserFolder;
  page.file = "EDITACCOUNT.HTM";
  page.postUrl = "/USER/EDIT";
  page.missing = kRelayTemplateMissing;
  page.error = error;
  page.tokens = {{"@@OldPhoneNumber@@", values.oldPhoneNumber}, {"@@NewPhoneNumber@@", values.newPhoneNumber},
                 {"@@Alias@@", values.alias},                   {"@@Password@@", ""},
                 {"@@FullName@@", values.fullName},             {"@@AuthCode@@", values.authCode}};
  SendUserPage(request, page);
}

// ---- Operator blocks -------------------------------------------------------------------------

std::string OperatorsFile() { return ResolveNameInFolder(RelayProgramFolder(kUserFolder), "Operators.ini"); }

using IniPairs = std::vector<std::pair<std::string, std::string>>;

// The first pair with the key wins, letter case aside. The fallback stands in for an absent key
// only: a key present with an empty value returns the empty text.
std::string KeyValue(const IniPairs& pairs, std::string_view key, std::string_view fallback) {
  for (const auto& [name, value] : pairs) {
    if (EqualsNoCase(name, key)) return value;
  }
  return std::string(fallback);
}

// The default of an editable value "@@text@@", or the value itself.
std::string ShownValue(const std::string& value) {
  if (value.size() < 2 || value.compare(0, 2, "@@") != 0) return value;
  // The search starts after the opening mark so that the mark does not match itself.
  // "@@internet@@" has its end at 10 and gives the 8 characters "internet"; "@@@@" gives an empty
  // text; without a closing mark all the rest is taken, and text after a closing mark is dropped.
  const size_t end = value.find("@@", 2);
  return value.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

// Only the opening mark counts. This splits a section's pairs between the hidden and the visible
// lines of the page template.
bool IsEditableValue(const std::string& value) { return value.compare(0, 2, "@@") == 0; }

struct OperatorSection {
  std::string name;
  IniPairs pairs;
};

// Reads the operator file and keeps the sections for this number, in file order as the section
// names are listed. gprsOnly is set for the manual settings page.
std::vector<OperatorSection> ApplicableOperators(const std::string& phoneNumber, bool gprsOnly) {
  std::vector<OperatorSection> sections;
  const std::string file = OperatorsFile();
  std::vector<std::string> names;
  // Without a readable file the list is empty, and the page comes out with no operators instead of
  // an error.
  if (file.empty() || !IniGetSectionNames(file, &names)) return sections;
  for (const std::string& name : names) {
    if (!OperatorSectionApplies(name, phoneNumber)) continue;
    OperatorSection section{name, {}};
    IniGetSection(file, name, &section.pairs);
    // A section that names no OTA_BEARER counts as GPRS, so only one that states another bearer is
    // left out.
    if (gprsOnly && !EqualsNoCase(KeyValue(section.pairs, "OTA_BEARER", "GPRS"), "GPRS")) continue;
    sections.push_back(std::move(section));
  }
  return sections;
}

// The operator block from the line after index to its end marker, once per applicable section.
size_t EmitOperatorBlock(const PageTemplate& lines, size_t index, PageWriter& out, const UserPage& page,
                         const std::vector<OperatorSection>& sections, bool manual) {
  const size_t end = FindTemplateLine(lines, index + 1, "@@EndOperatorList@@");
  for (const OperatorSection& section : sections) {
    // A fresh copy for each section keeps one operator's tokens from reaching the next, while the
    // page's own tokens still apply inside the block.
    UserPage block = page;
    // The copy serves token replacement only; the lines of the block are written right here and do
    // not pass through the hook again.
    block.hook = nullptr;
    block.tokens.push_back({"@@OperatorCountry@@", ShownValue(KeyValue(section.pairs, "Country", ""))});
    block.tokens.push_back({"@@OperatorName@@", ShownValue(KeyValue(section.pairs, "Operator", ""))});
    // The manual page is read by a person typing the settings in, so an absent access point, user
    // name or password shows as "(blank)". An absent OTA_PROXY stays empty.
    if (manual) {
      block.tokens.push_back({"@@OperatorAPN@@", ShownValue(KeyValue(section.pairs, "OTA_GPRS_ACCESSPOINTNAME", "(blank)"))});
      block.tokens.push_back({"@@OperatorUserName@@", ShownValue(KeyValue(section.pairs, "OTA_PPP_AUTHNAME", "(blank)"))});
      block.tokens.push_back({"@@OperatorPassword@@", ShownValue(KeyValue(section.pairs, "OTA_PPP_AUTHSECRET", "(blank)"))});
      block.tokens.push_back({"@@OperatorWAPGW@@", ShownValue(KeyValue(section.pairs, "OTA_PROXY", ""))});
    }
    for (size_t i = index + 1; i < end; ++i) {
      const std::string& text = lines.lines[i];
      // The two markers switch the line ends off and on and write nothing themselves. The switch
      // is kept in the writer, not in this loop, so it stays as set for the following sections and
      // the rest of the page until the other marker comes.
      if (text.find("@@BeginNoCrlf@@") != std::string::npos) {
        out.lineEnds = false;
        continue;
      }
      if (text.find("@@EndNoCrlf@@") != std::string::npos) {
        out.lineEnds = true;
        continue;
      }
      // A template line with one of these markers is a pattern, written once per matching pair of
      // the section. A line without them is written once per section.
      const bool hidden = text.find("@@IncludeOTAHidden@@") != std::string::npos;
      const bool visible = text.find("@@IncludeOTAVisible@@") != std::string::npos;
      if (!hidden && !visible) {
        std::string line = text;
        ReplacePageTokens(line, block);
        out.EmitLine(line);
        continue;
      }
      for (const auto& [key, value] : section.pairs) {
        // Visible lines take the values marked with "@@", hidden lines the others. With OTA_A=5
        // and OTA_B=@@7@@, the hidden pattern yields OTA_A with 5 and the visible one OTA_B with
        // 7. Pairs such as Country are not left out here; PortalOtaQuery drops them from a gateway
        // query.
        if (IsEditableValue(value) != visible) continue;
        std::string line = text;
        ReplaceToken(line, hidden ? "@@IncludeOTAHidden@@" : "@@IncludeOTAVisible@@", "");
        // Names and values from the file are escaped, since a quote or "<" in one would otherwise
        // break the markup around it.
        ReplaceTokenHTMLEscaped(line, "@@OTANAME@@", key);
        ReplaceTokenHTMLEscaped(line, "@@OTAVALUE@@", ShownValue(value));
        ReplacePageTokens(line, block);
        out.EmitLine(line);
      }
    }
  }
  // The page goes on after the end marker, or stops at the template's end when the block has none.
  // The result lies beyond index and so is never 0, which the hook reserves for a line that is not
  // its own.
  return end < lines.lines.size() ? end + 1 : end;
}

// Builds both phone pages. Besides the file, manual decides whether the operators are limited to
// GPRS and whether their access details are filled in.
void SendPhonePage(RelayRequest& request, const PortalAccount& account, const char* file, bool manual,
                   const std::string& error) {
  UserPage page;
  page.folder = kUserFolder;
  page.file = file;
  page.postUrl = "/USER/PHONE";
  page.lineLimit = 4096;
  page.error = error;
  // The login password is not put into pages: the browser holds it already.
  page.tokens = {{"@@UserName@@", account.userName}, {"@@PhoneNumber@@", account.phoneNumber}, {"@@Password@@", ""}};
  page.urlTokens = {{"@@UserNameURL@@", account.userName},
                    {"@@PhoneNumberURL@@", account.phoneNumber},
                    {"@@PasswordURL@@", ""}};
  const std::vector<OperatorSection> sections = ApplicableOperators(account.phoneNumber, manual);
  // Called for a template line: 0 leaves it to the normal handling, any other result is the line
  // to go on from. It captures by reference, the page that holds it included, so it must be used
  // only while this function runs, as SendUserPage does below.
  page.hook = [&](const PageTemplate& lines, size_t index, PageWriter& out) -> size_t {
    if (lines.lines[index].find("@@BeginOperatorList@@") == std::string::npos) return 0;
    return EmitOperatorBlock(lines, index, out, page, sections, manual);
  };
  SendUserPage(request, page);
}

void SendUserPhoneSettingsPage(RelayRequest& request, const PortalAccount& account, const std::string& error) {
  SendPhonePage(request, account, "PHONESETTINGS.HTM", false, error);
}

void SendUserManualSettingsPage(RelayRequest& request, const PortalAccount& account) {
  SendPhonePage(request, account, "PHONESETTINGSMANUAL.HTM", true, "");
}

void SendUserOtaSentPage(RelayRequest& request) {
  UserPage page;
  page.folder = kUserFolder;
  page.file = "PHONESETTINGSOTA.HTM";
  page.postUrl = "/USER/PHONE";
  page.lineLimit = 4096;
  SendUserPage(request, page);
}

// ---- Actions -------------------------------------------------------------------------------

void SendOtaSettings(RelayRequest& request, const PortalAccount& account) {
  const std::string_view path = request.path;
  const size_t mark = path.find('?');
  // Without a query no settings were chosen: the settings page is shown again and nothing goes to
  // the gateway.
  if (mark == std::string_view::npos) {
    SendUserPhoneSettingsPage(request, account, "");
    return;
  }
  std::string query = PortalOtaQuery(path.substr(mark + 1), account.phoneNumber);
  // The limit covers the whole query. The account's number stands first, so a cut takes from the
  // OTA parameters at the end and leaves the recipient intact.
  if (query.size() > kOtaRequestLimit) query.resize(kOtaRequestLimit);
  if (!GatewayAddressLoopbackRequest(query, kUserPortalGatewayTimeoutSeconds)) {
    SendUserPhoneSettingsPage(request, account, "Internal Error - Unable to connect to SMS Gateway to send settings");
    return;
  }
  SendUserOtaSentPage(request);
}

// True when the number is not the one of the last test message of this kind; remembers it.
bool IsNewTestNumber(std::string* last, const std::string& number) {
  std::lock_guard<std::mutex> hold(g_testLock);
  // A repeat leaves the stored number as it is, so further repeats are refused too until another
  // number takes the slot.
  if (EqualsNoCase(*last, number)) return false;
  *last = number.substr(0, 250);
  return true;
}

void SendUserTestSMS(RelayRequest& request, const PortalAccount& account) {
  // Stops a reloaded or doubly clicked form from sending a second message. The check itself
  // records the number, before the gateway is asked, so it must be called once per submit.
  if (!IsNewTestNumber(&g_lastTestSms, account.phoneNumber)) {
    SendUserIndexPage(request, account, "Duplicate request ignored");
    return;
  }
  std::string text = PageField(request, "TestSMS");
  if (text.empty()) text = "Hello " + account.userName + ", this is a test message.";
  // Both values are encoded because the text is the user's: an "&PhoneNumber=" typed into it stays
  // part of the message and does not become a second recipient parameter.
  const std::string query = "?PhoneNumber=" + URLEncodeValue(account.phoneNumber) + "&Text=" + URLEncodeValue(text);
  if (!GatewayAddressLoopbackRequest(query, kUserPortalGatewayTimeoutSeconds)) {
    SendUserIndexPage(request, account, "Internal Error - Unable to connect to SMS Gateway to send message");
    return;
  }
  // Written only once the gateway request has gone through; duplicates and failed requests leave
  // no entry.
  WriteActivityLogEntry("MMSTestSMS", request.peer.c_str(), "", account.phoneNumber.c_str(), "", "", 0);
  SendUserIndexPage(request, account, "SMS Message Submitted");
}

// The content comes only from the operator's [ORLIX] TestMMSURL: a URL from the form would
// have the gateway fetch any address, this host's own stored messages included.
void SendUserTestMMS(RelayRequest& request, const PortalAccount& account) {
  if (!IsNewTestNumber(&g_lastTestMms, account.phoneNumber)) {
    SendUserIndexPage(request, account, "Duplicate request ignored");
    return;
  }
  const std::string url = GetTestMMSURL();
  // The index page offers no test MMS without a URL, but a form can be posted all the same, so the
  // check is repeated here.
  if (url.empty()) {
    SendUserIndexPage(request, account, "Internal Error - MMSURL not configured");
    return;
  }
  const std::string query = "?PhoneNumber=" + URLEncodeValue(account.phoneNumber) + "&MMSURL=" + URLEncodeValue(url);
  if (!GatewayAddressLoopbackRequest(query, kUserPortalGatewayTimeoutSeconds)) {
    SendUserIndexPage(request, account, "Internal Error - Unable to connect to SMS Gateway to send MMS message");
    return;
  }
  WriteActivityLogEntry("MMSTestMMS", request.peer.c_str(), "", account.phoneNumber.c_str(), "", "", 0);
  SendUserIndexPage(request, account, "MMS Message Submitted");
}

void ProcessUserIndexAction(RelayRequest& request, const PortalAccount& account) {
  // Looked at before UserOption, so leaving wins when the form also carries a selected option.
  if (PageButton(request, "UserExit")) {
    // When the redirect is turned down, the index page is sent instead, so the request still gets
    // an answer.
    if (!SendPageRedirect(request, PageField(request, "CancelRedirect", 1024))) SendUserIndexPage(request, account, "");
    return;
  }
  const std::string option = PageField(request, "UserOption");
  if (EqualsNoCase(option, "UserEdit")) {
    // The new number starts out equal to the old one, so a save that does not touch it is not a
    // move and asks for no code.
    EditValues values{account.phoneNumber, account.phoneNumber, account.Alias(), account.FullName(), ""};
    SendUserEditAccountPage(request, values, "");
  } else if (EqualsNoCase(option, "UserPhone")) {
    SendUserPhoneSettingsPage(request, account, "");
  } else if (EqualsNoCase(option, "UserTestSMS")) {
    SendUserTestSMS(request, account);
  } else if (EqualsNoCase(option, "UserTestMMS")) {
    SendUserTestMMS(request, account);
  } else {
    SendUserIndexPage(request, account, "");
  }
}

// The first failing check of a save, "" when none.
std::string CheckAccountChange(const PortalAccount& account, const EditValues& values, const std::string& password,
                               const std::string& confirmation) {
  // The checks on the typed text come before those that look into the stored accounts, and the
  // first failure ends the run, so the user sees one message at a time.
  if (values.newPhoneNumber.empty() || values.alias.empty()) return "Phone number and alias names are required";
  if (!PasswordsMatch(password, confirmation)) return "Password fields do not match";
  if (password.size() > kAccountPasswordMax) return kPasswordTooLong;
  // An alias the account already has stays acceptable whatever made it.
  if (!EqualsNoCase(values.alias, account.Alias()) && !IsUsableAlias(values.alias)) return kUnusableAlias;
  const bool moves = !EqualsNoCase(values.newPhoneNumber, account.phoneNumber);
  // The format is asked of a new number only. An account stored under a number of another form can
  // still change its name, alias or password.
  if (moves && !IsInternationalNumber(values.newPhoneNumber)) {
    return "Invalid format for phone number, please use international format (+CountryCodePhoneNumber).  "
           "Examples:  USA - +12125551210,  UK - +447700900123";
  }
  // Checked on each save, hence both before a code is sent and again when the code comes back, in
  // case the number was registered in between.
  if (moves && IsRegisteredNumber(values.newPhoneNumber)) return "Phone number already defined";
  if (!EqualsNoCase(values.alias, account.Alias())) {
    char owner[kOrlixPhoneNumberSize] = "";
    // An alias that already leads to this account is no conflict. The comparison uses the present
    // number, because the alias entries still point there until the save is done.
    if (ORLIXFindAlias(values.alias.c_str(), owner) != 0 && !EqualsNoCase(owner, account.phoneNumber)) {
      return "Alias " + values.alias + " already in use by " + owner;
    }
  }
  return "";
}

// A move takes two posts. The first, without AuthCode, sends the code and shows the form again;
// the second brings the code along with all fields, which are read and checked anew, as nothing is
// kept between the two.
void ProcessUserEditAccount(RelayRequest& request, const PortalAccount& account) {
  // Only a post with the SaveUser button, and without the cancel button, can change the account.
  if (PageButton(request, "EditUserCancel") || !PageButton(request, "SaveUser")) {
    SendUserIndexPage(request, account, "");
    return;
  }
  EditValues values;
  values.oldPhoneNumber = account.phoneNumber;
  values.newPhoneNumber = PageField(request, "NewPhoneNumber");
  values.alias = PageField(request, "Alias");
  values.fullName = PlainAccountText(PageField(request, "FullName"));
  std::string password = PageField(request, "Password");
  const std::string confirmation = PageField(request, "ConfirmPassword");
  const std::string error = CheckAccountChange(account, values, password, confirmation);
  if (!error.empty()) {
    SendUserEditAccountPage(request, values, error);
    return;
  }
  const bool moves = !EqualsNoCase(values.newPhoneNumber, account.phoneNumber);
  if (moves) {
    // The new number must prove to be the user's: a sign-up code goes to it and comes back.
    values.authCode = PageField(request, "AuthCode");
    if (values.authCode.empty()) {
      SendSignupAuthCode(request.peer, values.newPhoneNumber);
      SendUserEditAccountPage(request, values,
                              "An authorisation code has been sent to " + values.newPhoneNumber +
                                  ".  Please enter it to confirm the new phone number");
      return;
    }
    // Counted like a sign-up code: the account's own login each request brings forgets
    // nothing of the wrong codes, and after a few the number takes none within the hour.
    const std::string refused = CheckSignupCode(request.peer, values.newPhoneNumber, values.authCode);
    if (!refused.empty()) {
      // The form comes back with the other fields kept and the code field empty; saving it that
      // way asks for a new code.
      values.authCode.clear();
      SendUserEditAccountPage(request, values, refused);
      return;
    }
  }
  // The stored record is the base, so the limits and the handset details stay with the account.
  unsigned char record[kOrlixUserRecordSize];
  // Worked on as a copy, because the old alias and the old number are still needed from the
  // account further down.
  std::copy(std::begin(account.record), std::end(account.record), record);
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, values.newPhoneNumber);
  SetOrlixRecordText(record, kOrlixAliasOffset, kOrlixAliasSize, values.alias);
  SetOrlixRecordText(record, kOrlixFullNameOffset, kOrlixFullNameSize, values.fullName);
  // An empty field means no change, since the form never shows the stored password.
  if (!password.empty()) SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, password);
  const std::string oldAlias = account.Alias();
  if (!oldAlias.empty() && !EqualsNoCase(oldAlias, values.alias)) ORLIXDeleteAlias(oldAlias.c_str());
  // The account under its new number is stored before the old one goes, so a failed write
  // leaves the user with the old account rather than none.
  if (ORLIXAddUser(record) == 0) {
    WriteDebugLogF(kUserPortalTag, "The account %s could not be stored", values.newPhoneNumber.c_str());
  } else if (moves) {
    // Only a move leaves a record under the old number. Without one, this call would delete the
    // record just stored.
    ORLIXDeleteUser(account.phoneNumber.c_str());
  }
  // Needed even when the alias is unchanged: after a move it has to lead to the new number.
  ORLIXAddAlias(values.alias.c_str(), values.newPhoneNumber.c_str());
  // The browser asks for the new login; no credentials go into the address.
  const std::string host = RelayGetHostHeader(request.Headers());
  // The full address is tried first, and the bare path is used when that redirect is turned down.
  if (!SendPageRedirect(request, "http://" + host + "/USER")) SendPageRedirect(request, "/USER");
}

}  // namespace

std::string PortalOtaQuery(std::string_view query, std::string_view phoneNumber) {
  // The account's number leads, and a PhoneNumber parameter in the query is dropped below, so the
  // gateway gets one recipient. For account 4477, "PhoneNumber=1&OTA_PIN=12&x=2" becomes
  // "?PhoneNumber=4477&OTA_PIN=12".
  std::string out = "?PhoneNumber=" + URLEncodeValue(phoneNumber);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // After the last pair the rest becomes empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::string_view name = pair.substr(0, pair.find('='));
    // Names are compared as they were sent, without URL decoding, so "%4FTA_PIN" does not count as
    // an OTA name. An empty pair, as in "&&", is dropped here too.
    if (!StartsWithNoCase(name, "OTA") && !StartsWithNoCase(name, "OMAOTA")) continue;
    out += '&';
    // Copied unchanged: the pair is still URL-encoded from the request, and encoding it again
    // would alter its value.
    out.append(pair);
  }
  return out;
}

bool OperatorSectionApplies(std::string_view section, std::string_view phoneNumber) {
  // "+44 - UK" gives the prefix "+44", which fits +447700900123; a name without "-" is the prefix
  // as a whole. An empty prefix, as from "-test", must be refused below because it would fit every
  // number.
  std::string_view prefix = section.substr(0, section.find('-'));
  while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '\t')) prefix.remove_suffix(1);
  return !prefix.empty() && StartsWithNoCase(phoneNumber, prefix);
}

namespace {

// The portal's checks of a request: any request of another site is refused, then the login;
// false when refused (answered).
bool AdmitPortalRequest(RelayRequest& request, PortalAccount* account) {
  // Comes before the login because a browser adds remembered Basic credentials even to requests
  // another site starts, so a valid login does not show that the user meant the request. It also
  // keeps such requests from counting as login attempts.
  if (IsCrossSiteRequest(request.request, request.tls != nullptr)) {
    SendRelayCrossSiteRefused(request, kUserPortalTag);
    return false;
  }
  return LogIn(request, account);
}

}  // namespace

bool AdmitUserRequestHead(RelayRequest& head) {
  // Used for the check alone and then dropped. ProcessUserRequest runs the same checks again and
  // loads its own account.
  PortalAccount account;
  return AdmitPortalRequest(head, &account);
}

void ProcessUserRequest(RelayRequest& request) {
  // Set before the checks so that it holds for refused requests as well.
  request.keepAlive = false;
  PortalAccount account;
  if (!AdmitPortalRequest(request, &account)) return;
  const bool post = IsPostRequest(request);
  // Compared by prefix because the path still carries the query with the settings, and placed
  // ahead of the other phone pages.
  if (StartsWithNoCase(request.path, "/USER/PHONE/OTA")) {
    SendOtaSettings(request, account);
  } else if (PagePathIs(request, "/USER/EDIT")) {
    if (post) {
      ProcessUserEditAccount(request, account);
    } else {
      // The edit form opens only through the UserEdit option of the index page; fetching this
      // address directly leads back there.
      SendUserIndexPage(request, account, "");
    }
  } else if (PagePathIs(request, "/USER/PHONE/MANUAL")) {
    SendUserManualSettingsPage(request, account);
  } else if (PagePathIs(request, "/USER/PHONE")) {
    if (post && PageButton(request, "UserPhoneExit")) {
      SendUserIndexPage(request, account, "");
    } else {
      SendUserPhoneSettingsPage(request, account, "");
    }
  } else if (PagePathIs(request, "/USER")) {
    if (post) {
      ProcessUserIndexAction(request, account);
    } else {
      SendUserIndexPage(request, account, "");
    }
  } else {
    // Any other path is looked up as a file of the user folder, and only after the login above has
    // succeeded.
    ServePageFolderFile(request, kUserFolder, kFileTag);
  }
}

void ResetUserPortalStateForTest() {
  // The same lock as in IsNewTestNumber. With both slots empty, the next test message of each kind
  // counts as new.
  std::lock_guard<std::mutex> hold(g_testLock);
  g_lastTestSms.clear();
  g_lastTestMms.clear();
}
