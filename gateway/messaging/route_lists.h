// The preferred-route and preferred-sender lists of outbound routing.
#pragma once

void LoadPreferredRouteList();
void LoadPreferredSenderList();
void FreePreferredLists();
