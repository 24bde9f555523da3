#include "relay/foundation/relay_jobs.h"

// Empty until their subsystems land; the main loop already calls each at its time.
void PurgeOldMessageData() {}
void PurgeOldLogFiles() {}
void PurgeOldMMSSMSData() {}
void PurgeOrphanVASPQFiles() {}
void ShortURLCleanUp() {}

void StartDiameterThreads() {}
void RelayLoadPreferredSenderList() {}
void ExpireDynamicLinks() {}
void RetryMMSNotifications() {}
void ConvertUndeliveredMessagesToSMS() {}
void SendNonDeliveryNotifications() {}

void RelayCheckUserDatabase() {}
void RelayFreePreferredSenderList() {}
