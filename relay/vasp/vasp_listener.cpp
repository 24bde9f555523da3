// The installed viewer of the SMS-link listener.
#include "relay/vasp/vasp_listener.h"

#include <atomic>

namespace {
std::atomic<SmsLinkViewerFunction> g_viewer{nullptr};
}  // namespace

void InstallSmsLinkViewer(SmsLinkViewerFunction serve) { g_viewer.store(serve); }
SmsLinkViewerFunction InstalledSmsLinkViewer() { return g_viewer.load(); }
