// The relay's options as loaded: one immutable snapshot, replaced whole at each reload, so a
// reader holding it never sees half a text or list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/settings/relay/relay_settings_table.h"

using RelayOptionsPtr = std::shared_ptr<const RelayOptions>;

// The current options (never null; defaults before the first load).
RelayOptionsPtr RelaySettings();
// Publishes a snapshot (null: the defaults) and pushes the debug log's switches.
void PublishRelayOptions(RelayOptionsPtr options);

// The warnings a start (or a reload that changes them) gives about whose MSISDN header is
// believed: every peer's ("*.*.*.*"), or nobody's while MSISDNHeader is set.
std::vector<std::string> MsisdnTrustWarnings(const RelayOptions& options);

// The start-up warnings about ORLIX.INI: what the settings check finds in the file, and an
// unset [ORLIX] HostName, which leaves every MMS notification pointing phones at the host "X".
std::vector<std::string> RelaySettingsMistakes(const std::string& orlixIni);

// Reads [ORLIX] of ORLIX.INI and the shared [TOLLAN] keys, and publishes them; the rows read
// only at start keep the values of the first load.
void LoadServerSettings();
// Forgets every load (the next one is a first one again) and publishes the defaults.
void ResetRelaySettingsForTest();

// The folder of the relay's user database (ORLIXUsers.DB), ending with "/": [ORLIX]
// "ORLIXUsersDir" ("\\" as "/", relative under the data folder), else the data folder. Not
// created. The same folder the SQL bridge and the ORLIXDLL calls use.
std::string GetMMSUsersDir();

// The media conversion programs: ImageMagick's converter and identifier and our AMR converter.
inline constexpr char kImageConverter[] = "convert";
inline constexpr char kImageIdentifier[] = "identify";
inline constexpr char kAmrConverter[] = "amrconv";
// A conversion program: the program folder's ImageBin/ (AudioBin/ for the AMR converter)
// copy, else for ImageMagick's the system's /usr/bin one, never one on PATH; empty when none
// can be run.
std::string ConversionToolPath(const char* name);
// The conversion programs that cannot be run, as the program folder paths they belong at.
std::vector<std::string> MissingConversionTools();
// The event log's warning about them: which are missing and which options that turns off.
std::string ConversionToolsWarning(const std::vector<std::string>& missing);
// True when all three conversion programs are there (checked in that order).
bool ConversionToolsInstalled();
