// A stored multimedia message fitted to a receiving device (its profile) or to a route's
// size limit: images shrunk or converted, audio, calendar and text relabelled or converted,
// parts the device cannot take dropped with the SMIL mended, long part names shortened, a
// "too large" notice in place of the content, and the message re-encoded by kestro.
//
// Subtle: the stored message is never changed. The adapted message is a file that is
// unlinked as soon as it is open, so it disappears when its descriptor is closed; work files
// live in a folder of the call's own random number and are removed before it returns.
#pragma once

// message: the caller's open descriptor of the binary MMS; when the message was changed it
// is closed and replaced by the adapted message's descriptor. Either way it stands at its
// start on return. profile: an open descriptor of the device's profile document, or -1 (a
// route's adaptation: no notice of a device). maxSize in bytes (0: none), maxWidth and
// maxHeight in pixels (0: no limit); a profile replaces the resolution.
void ConvertMMSFileForUAProf(int* message, int profile, unsigned maxSize, int maxWidth, int maxHeight);
