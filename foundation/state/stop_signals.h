// Stop requests from the console and the service manager, shared by both programs: the stop
// signals are blocked in every thread and received by one small thread with sigwait, so the
// handler may log and take locks like any other code.
#pragma once

#include <string>

#include "platform/settings/setting_rows.h"

// Console control events (SIGINT, SIGTERM, SIGHUP, SIGQUIT): sets the stop flag and logs
// "Initiating shutdown...".
void HandlerRoutine(int signalNumber);
// Starts the thread that waits for the stop signals (main blocks them before any thread
// starts, with BlockStopSignals).
void StartSignalThread();

// True when the restart trigger's current text sorts after its start value, ignoring case.
bool RestartTriggerFired(const std::string& startValue, const std::string& currentValue);

// Both programs restart (stop, and let the service manager start them again) when this key
// of TOLLAN.INI grows past the text it had when they started.
inline constexpr SettingDecl kConfigurationUpdateTriggerRestartSetting =
    TextSetting(kTollanSection, "ConfigurationUpdateTriggerRestart", 50, "",
                "Restarts the gateway and the relay when changed to a text that sorts after the one they "
                "started with.")
        .EachCall();
