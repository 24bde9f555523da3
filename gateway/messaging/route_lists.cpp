// Preferred routes and senders. Outbound routing comes with the messaging core; until then
// the lists stay empty.
#include "gateway/messaging/route_lists.h"

void LoadPreferredRouteList() {}
void LoadPreferredSenderList() {}
void FreePreferredLists() {}
