// The program's arguments.
#include "gateway/main/command_line.h"

#include <iostream>
#include <string>

#include "foundation/text/password_scrambler.h"
#include "gateway/main/settings_tables.h"
#include "platform/files/files.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr int kUsageStatus = 2;

constexpr char kUsage[] =
    "Usage: tollans\n"
    "         Runs the gateway in the foreground until SIGTERM or Ctrl+C. Data folder:\n"
    "         $SARVO_DATA_DIR, else ./data (settings in TOLLAN.INI there).\n"
    "       tollans --sample-settings [TOLLAN.INI | ORLIX.INI | SHAREDVOLUME.INI]\n"
    "         Prints a commented sample of the settings file with every key and its default.\n"
    "       tollans --scramble-password\n"
    "         Reads a password on standard input and prints its stored form for AdminPassword\n"
    "         (with the PasswordScrambleKey of the data folder's TOLLAN.INI, when it has one).\n"
    "       tollans --program-files\n"
    "         Lists the files the gateway needs beside itself (page templates, image tools,\n"
    "         sample settings) and whether each was found; status 1 when one is missing.\n"
    "       tollans --help\n"
    "         Prints this text.\n";

// Asked-for help is an answer (status 0); help after a mistake is the mistake's (status 2).
CommandLineResult Usage(FILE* stream, int status = kUsageStatus) {
  std::fputs(kUsage, stream);
  return CommandLineResult{false, status};
}

// The stored form of the password on standard input (its first line).
CommandLineResult PrintScrambledPassword(FILE* out) {
  char data[kQuillonPathSize] = "";
  GetProgramDataDirectory(data);
  const std::string settings = std::string(data) + "TOLLAN.INI";
  if (PathExists(settings)) SMSIniSetFilename(settings.c_str());
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  const std::string key = PathExists(settings) ? PasswordScrambleKey() : DefaultSettingValue(kPasswordScrambleKeySetting).text;
  std::fprintf(out, "%s\n", ScramblePassword(key, password).c_str());
  return CommandLineResult{false, 0};
}

}  // namespace

CommandLineResult ObeyCommandLine(int argc, char** argv, FILE* out, FILE* err) {
  if (argc <= 1) return CommandLineResult{true, 0};
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") return Usage(out, 0);
  if (first == "--scramble-password" && argc == 2) return PrintScrambledPassword(out);
  if (first == "--program-files" && argc == 2) return CommandLineResult{false, PrintProgramFiles(kUsedByGateway, out) ? 0 : 1};
  if (first == "--sample-settings") {
    if (argc > 3) {
      std::fprintf(err, "tollans: too many arguments\n");
      return Usage(err);
    }
    SettingsFile file = SettingsFile::kTollan;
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
