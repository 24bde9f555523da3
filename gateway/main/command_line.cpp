// The program's arguments.
#include "gateway/main/command_line.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/records/provision_parameters.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/text/password_scrambler.h"
#include "foundation/upkeep/settings_check.h"
#include "gateway/main/settings_tables.h"
#include "gateway/main/settings_warnings.h"
#include "gateway/web/web_settings.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"

namespace {

// Exit status of a command line that is not understood. SetSettings also returns it when its check
// refuses the lines, so that its status 2 means nothing was written, while 1 means the write
// itself failed.
constexpr int kUsageStatus = 2;

// The option names in this text are matched as separate literals in ObeyCommandLine, so a renamed
// option has to change in both places.
constexpr char kUsage[] =
    "Usage: tollans\n"
    "         Runs the gateway in the foreground until SIGTERM or Ctrl+C. Data folder:\n"
    "         $SARVO_DATA_DIR, else ./data (settings in TOLLAN.INI there).\n"
    "       tollans --sample-settings [TOLLAN.INI | ORLIX.INI | SHAREDVOLUME.INI]\n"
    "         Prints a commented sample of the settings file with every key and its default.\n"
    "       tollans --scramble-password\n"
    "         Reads a password on standard input and prints its stored form for AdminPassword\n"
    "         (with the PasswordScrambleKey of the data folder's TOLLAN.INI, when it has one).\n"
    "       tollans --set TOLLAN.INI|ORLIX.INI SECTION KEY=VALUE...\n"
    "         Sets keys of a section of the data folder's settings file (made when missing),\n"
    "         keeping every other line, and names the file written; the running programs take\n"
    "         it as from an editor. What the start-up check would name (a section or key the\n"
    "         settings tables do not declare, a value its key does not read as written, a\n"
    "         connection of no kind the gateway knows, a password in clear where its stored\n"
    "         form belongs) is refused and nothing is written.\n"
    "       tollans --provision-parameters\n"
    "         Prints the fields of the provisioning requests (/PROVISION of the gateway and of\n"
    "         the relay) and what each does.\n"
    "       tollans --program-files\n"
    "         Lists the files the gateway needs beside itself (page templates, image tools,\n"
    "         sample settings) and whether each was found; status 1 when one is missing.\n"
    "       tollans --help\n"
    "         Prints this text.\n";

// Asked-for help is an answer (status 0); help after a mistake is the mistake's (status 2).
CommandLineResult Usage(FILE* stream, int status = kUsageStatus) {
  // With runGateway false, GatewayMain returns the status at once, before it touches signals or
  // starts a thread.
  std::fputs(kUsage, stream);
  return CommandLineResult{false, status};
}

// The stored form of the password on standard input (its first line).
CommandLineResult PrintScrambledPassword(FILE* out) {
  // The file name is joined to the folder with no separator between them, so the folder text has
  // to end in one. SetSettings builds its path the same way.
  char data[kQuillonPathSize] = "";
  GetProgramDataDirectory(data);
  const std::string settings = std::string(data) + "TOLLAN.INI";
  if (PathExists(settings)) SMSIniSetFilename(settings.c_str());
  std::string password;
  // Only the first line counts. With no input at all the password stays empty, and the stored form
  // of an empty password is printed.
  std::getline(std::cin, password);
  // getline drops the "\n" but leaves the "\r" of a CRLF line, which would otherwise be scrambled
  // as part of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // PasswordScrambleKey is asked only after the data folder's file has been selected above.
  // Without that file, the key is the default that the setting's declaration holds.
  const std::string key = PathExists(settings) ? PasswordScrambleKey() : DefaultSettingValue(kPasswordScrambleKeySetting).text;
  std::fprintf(out, "%s\n", ScramblePassword(key, password).c_str());
  return CommandLineResult{false, 0};
}

// The sections of TOLLAN.INI's connections: the SDK link's, those of its "Modem<n>" keys, and
// of those being set.
std::vector<std::string> ConnectionSections(const std::string& path, const std::string& section,
                                            const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::pair<std::string, std::string>> keys;
  IniGetSection(path, "TOLLAN", &keys);
  // The command's keys are added to those on disk and replace none. With Modem1=A in the file and
  // Modem1=B on the command line, the sections of both A and B are listed.
  if (strcasecmp(section.c_str(), "TOLLAN") == 0) keys.insert(keys.end(), pairs.begin(), pairs.end());
  // The SDK link's section is listed whatever the keys say, so setting a key in it never brings
  // the note about a connection that no Modem<n> names.
  std::vector<std::string> sections = {SdkLinkConnectionSection()};
  for (const auto& [key, value] : keys) {
    // An empty value names no connection and adds nothing. Other values are encoded first, because
    // the list holds section names and not the values as written.
    if (SettingKeyMatches(kModemSetting, key) && !value.empty()) sections.push_back(EncodeConnectionName(value));
  }
  return sections;
}

// Whether a section of TOLLAN.INI is among the connections' sections.
bool IsListedConnection(const std::vector<std::string>& sections, const std::string& section) {
  for (const std::string& listed : sections) {
    // Sections are matched ignoring case, so a section typed in another case than its Modem<n>
    // value still counts as listed.
    if (strcasecmp(listed.c_str(), section.c_str()) == 0) return true;
  }
  return false;
}

// What the start-up check says of connections and the web port beyond the lines themselves:
// a "Modem<n>" being set to no kind the gateway knows is a mistake (into mistakes), "WebAuth"
// being turned off a warning (into warnings).
void CheckGatewayKeys(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs,
                      std::vector<std::string>* mistakes, std::vector<std::string>* warnings) {
  // A modem's device may be named by DevicePath in its section of the file being set.
  if (PathExists(path)) SMSIniSetFilename(path.c_str());
  for (const auto& [key, value] : pairs) {
    if (SettingKeyMatches(kModemSetting, key) && !value.empty()) {
      // The number is read from what follows "Modem": "Modem12" gives 12. strtoul stops at the
      // first character that is not a digit.
      const unsigned number = static_cast<unsigned>(std::strtoul(key.c_str() + std::strlen("Modem"), nullptr, 10));
      std::string mistake = UnknownConnectionKindMistake(number, value);
      if (!mistake.empty()) mistakes->push_back(std::move(mistake));
    }
    if (SettingKeyMatches(kWebAuthSetting, key)) {
      // The text about to be set is judged, not the one in the file. A warning does not stop the
      // write: SetSettings prints it once the keys are stored.
      std::string warning = OpenWebDoorWarning(SettingTextIsYes(value));
      if (!warning.empty()) warnings->push_back(std::move(warning));
    }
  }
}

// A finding without the file and line it begins with: the lines checked are the command's own,
// and their numbers mean nothing to its user.
std::string WithoutPlace(const std::string& finding) {
  // Only the first ": " is cut at, so "a: b: c" becomes "b: c". A text without one is returned
  // whole; this needs its own case because npos + 2 wraps round to 1 and would drop a character.
  const size_t after = finding.find(": ");
  return finding.substr(after == std::string::npos ? 0 : after + 2);
}

// "--set FILE SECTION KEY=VALUE...": checked as the start-up check would see the lines, then
// written in one publication, naming the file written.
CommandLineResult SetSettings(int argc, char** argv, FILE* out, FILE* err) {
  SettingsFile file = SettingsFile::kTollan;
  // Five is the least count: program, --set, file, section and one pair. The tests run in this
  // order because argv[2] may be read only after the count is known, and file means something only
  // after the name has matched. SHAREDVOLUME.INI is a known name but is refused here.
  if (argc < 5 || !SettingsFileNamed(argv[2], &file) || file == SettingsFile::kSharedVolume) {
    std::fprintf(err, "tollans: --set takes TOLLAN.INI or ORLIX.INI, a section and KEY=VALUE pairs\n");
    return Usage(err);
  }
  const std::string section = argv[3];
  std::vector<std::pair<std::string, std::string>> pairs;
  // The command is laid out as a small settings file so that the check can read it as one: TOLLAN
  // and Debug=Yes become "[TOLLAN]", CRLF, "Debug=Yes", CRLF.
  std::string lines = "[" + section + "]\r\n";
  std::string keys;
  for (int i = 4; i < argc; ++i) {
    const std::string pair = argv[i];
    // The first "=" divides the pair: "A=b=c" sets A to "b=c", "A=" sets A to an empty value, and
    // "=b" is refused for want of a key.
    const size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) {
      std::fprintf(err, "tollans: \"%s\" is not KEY=VALUE\n", pair.c_str());
      return Usage(err);
    }
    pairs.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    lines += pair + "\r\n";
    // Key names are gathered without their values, so the line reporting the write does not show a
    // password.
    keys += (keys.empty() ? "" : ", ") + pairs.back().first;
  }
  // This must come before the write that may make the file. GatewayMain sets its own mask only
  // when the gateway is to run, which is not the case here.
  umask(007);  // settings hold passwords
  char data[kQuillonPathSize] = "";
  GetProgramDataDirectory(data);
  const std::string path = std::string(data) + SettingsFileName(file);
  const std::vector<const SettingDecl*> decls = AllSettingDecls();
  SettingsCheck check;
  check.file = file;
  check.decls = decls;
  std::vector<std::string> warnings;
  bool connectionToCome = false;
  if (file == SettingsFile::kTollan) {
    check.connectionSections = ConnectionSections(path, section, pairs);
    check.connectionsToCome = true;
    // Such a section is not a mistake at this point, so a connection's keys may be set before the
    // Modem<n> that names it. The flag only brings the note after the write.
    connectionToCome = IsConnectionSectionForm(section) && !IsListedConnection(check.connectionSections, section);
  }
  std::vector<std::string> mistakes = CheckSettingsText(check, lines);
  if (file == SettingsFile::kTollan && strcasecmp(section.c_str(), "TOLLAN") == 0) {
    // Its mistakes join those of the text check, so an unknown connection kind stops the write
    // just as a bad key does.
    CheckGatewayKeys(path, pairs, &mistakes, &warnings);
  }
  for (const std::string& mistake : mistakes) std::fprintf(err, "tollans: %s\n", WithoutPlace(mistake).c_str());
  // One mistake refuses the whole command, the good pairs included. Every mistake has been printed
  // by then.
  if (!mistakes.empty()) {
    std::fprintf(err, "tollans: nothing written to %s\n", path.c_str());
    return CommandLineResult{false, kUsageStatus};
  }
  std::vector<IniKeyValue> values;
  for (const auto& [key, value] : pairs) values.push_back(IniKeyValue{key, value});
  // Asked before the write, which makes a missing file; afterwards the answer could no longer tell
  // a new file from an old one.
  const bool existed = PathExists(path);
  if (!IniWriteStrings(path, section, values)) {
    std::fprintf(err, "tollans: cannot write %s (a line break in a value, \"]\" in the section, or the file)\n",
                 path.c_str());
    return CommandLineResult{false, 1};
  }
  // Said, so that a command run outside the data folder meant does not write a stray file unseen.
  std::fprintf(out, "tollans: wrote [%s] %s to %s%s\n", section.c_str(), keys.c_str(), path.c_str(),
               existed ? "" : " (a new file)");
  for (const std::string& warning : warnings) std::fprintf(err, "tollans: warning: %s\n", WithoutPlace(warning).c_str());
  if (connectionToCome) {
    std::fprintf(err, "tollans: note: no [TOLLAN] Modem<n> key names this connection yet; the gateway reads [%s] "
                      "once one does\n", section.c_str());
  }
  return CommandLineResult{false, 0};
}

}  // namespace

// The first argument picks the action. Options that take nothing more also test argc, so
// "--program-files x" falls through to the usage with status 2, whereas --help ignores what
// follows it.
CommandLineResult ObeyCommandLine(int argc, char** argv, FILE* out, FILE* err) {
  if (argc <= 1) return CommandLineResult{true, 0};
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") return Usage(out, 0);
  if (first == "--scramble-password" && argc == 2) return PrintScrambledPassword(out);
  if (first == "--set") return SetSettings(argc, argv, out, err);
  if (first == "--provision-parameters" && argc == 2) {
    std::fputs(ProvisionParametersText().c_str(), out);
    return CommandLineResult{false, 0};
  }
  // The exit status carries the result, so a script can tell a missing file (1) from a full set
  // (0) without reading the list.
  if (first == "--program-files" && argc == 2) return CommandLineResult{false, PrintProgramFiles(kUsedByGateway, out) ? 0 : 1};
  if (first == "--sample-settings") {
    if (argc > 3) {
      std::fprintf(err, "tollans: too many arguments\n");
      return Usage(err);
    }
    SettingsFile file = SettingsFile::kTollan;
    // With no name given, file keeps its starting value and the sample is that of TOLLAN.INI.
    if (argc == 3 && !SettingsFileNamed(argv[2], &file)) {
      std::fprintf(err, "tollans: no settings file named \"%s\"\n", argv[2]);
      return Usage(err);
    }
    const std::string sample = SampleSettingsFile(file);
    std::fwrite(sample.data(), 1, sample.size(), out);
    return CommandLineResult{false, 0};
  }
  std::fprintf(err, "tollans: unknown argument \"%s\"\n", first.c_str());
  return Usage(err);
}
