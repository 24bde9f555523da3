// The relay's supervision hooks: the jobs the main loop runs each hour and each minute, the
// start-up checks and the shutdown releases. Each is owned by the subsystem that gives it its
// work (retention, notifications, routing, accounts); until that subsystem exists the hook
// has nothing to do and returns at once.
#pragma once

#include <string>

// Each hour.
void PurgeOldMessageData();
void PurgeOldLogFiles();
void PurgeOldMMSSMSData();
void PurgeOrphanVASPQFiles();
void ShortURLCleanUp();

// Each minute (after the settings reload).
void StartDiameterThreads();  // the Diameter peers live with the delivery (relay/delivery)
void RelayLoadPreferredSenderList();
void ExpireDynamicLinks();
void RetryMMSNotifications();  // with the delivery's phone notifications (relay/delivery)
void ConvertUndeliveredMessagesToSMS();  // with the delivery (relay/delivery)
void SendNonDeliveryNotifications();  // with the delivery (relay/delivery)

// Queue threads started with the relay: the push proxy queue (only when [WAPPPG] "URL" is
// set at start), the IP notification queue and the fan-out queue of long recipient lists.
void ThreadProcessPPGQ(void*);
void ThreadProcessIPNotifyQ(void*);
void ThreadProcessFanOutQ(void*);

// Shutdown.
void RelayFreePreferredSenderList();
