// The listener of routes whose Protocol is "SMS" or "SMSPush": the VASP worker of such a
// route opens the port of the web viewer for messages sent as SMS links and accepts its
// connections; the viewer itself is installed by the program.
#pragma once

#include <string>

// Serves one accepted connection of the viewer port and closes it. peer: the client's
// address; route: the route whose worker accepted it.
using SmsLinkViewerFunction = void (*)(int socket, const std::string& peer, const std::string& route);

// Installs the viewer (null: none; accepted connections are then closed at once).
void InstallSmsLinkViewer(SmsLinkViewerFunction serve);
SmsLinkViewerFunction InstalledSmsLinkViewer();
