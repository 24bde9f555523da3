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

struct VaspWorkerState;
enum class VaspProtocol;

// The worker of an SMS-link route (Protocol "SMS": port [MMSSMS] ServerPort of the route's
// file; "SMSPush": [ORLIX] MMSSMSServerPort) listens on the port until the relay stops:
// port 0 is looked at again after 30 s, a port that cannot be opened after 60 s, and the
// port and protocol are checked again about every 31 s (a change re-opens the listener).
void RunSmsLinkListener(VaspWorkerState& worker, VaspProtocol kind);
// The port an SMS-link route listens on now (0: none).
unsigned VaspListenerPort(const std::string& route, VaspProtocol kind);
