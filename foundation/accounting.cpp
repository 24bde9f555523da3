// The accounting callbacks as pass-through calls: every message is accepted and no output is
// changed, so the callers' handling of refusals and routes is already in place.
//
// Subtle: "no change" includes the in/out values: a caller's route, sender or options come
// back exactly as given.
#include "foundation/accounting.h"

// Answers all five accounting calls with a fixed 0, with no request, setting or shared state
// behind them, so they may be called in any order. The two pre-authorisations also empty the
// refusal text; the three event calls touch no argument at all. None of them calls another.
int SMSAccountingPreAuth(std::string_view, std::string_view, std::string*, unsigned,
                         std::string_view, std::string*, bool, uint8_t, uint8_t, std::string_view,
                         std::string_view, bool, std::string_view, std::string_view,
                         std::string*, std::string*, std::string*, std::string*, std::string*,
                         std::string*, std::string* rejectText) {
  // Emptied so that a string reused from an earlier refusal does not carry its text into an
  // accepted call. Null means the caller wants no text.
  if (rejectText != nullptr) rejectText->clear();
  // outRoute, outCharge and outUserData are not cleared, so a caller must set them itself before
  // the call: an outRoute holding "A" still holds "A" afterwards.
  return 0;
}

// The recipient list is not walked, so a null or empty one is accepted too. The three output lists
// gain no entries: after a call with three recipients a caller must not expect an entry for each.
int SMSAccountingPreAuthRecipients(std::string_view, std::string_view, StringList*, unsigned,
                                   std::string_view, std::string*, bool, uint8_t, uint8_t,
                                   std::string_view, std::string_view, bool, std::string_view,
                                   std::string_view, StringList**, StringList**, StringList**,
                                   std::string*, std::string*, std::string*,
                                   std::string* rejectText) {
  if (rejectText != nullptr) rejectText->clear();
  return 0;
}

int SMSAccountingCallback(std::string_view, std::string_view, std::string*, std::string_view,
                          std::string*, bool, uint8_t, uint8_t, std::string_view,
                          std::string_view, bool, std::string_view, std::string_view,
                          std::string_view, std::string_view, std::string_view, std::string_view,
                          std::string_view, std::string_view, std::string*, std::string_view,
                          std::string*, std::string*, std::string*, std::string*,
                          std::string_view, std::string_view) {
  // For "SMSIn" this means the drop code is never returned, and *route never receives the invalid
  // marker.
  return 0;
}

// The connection is ignored and no route name is looked up for it.
int SMSAccountingCallbackForLink(std::string_view, std::string_view, std::string*,
                                 std::string_view, std::string*, bool, uint8_t, uint8_t,
                                 std::string_view, std::string_view, bool, std::string_view,
                                 std::string_view, std::string_view, std::string_view,
                                 std::string_view, std::string_view, std::string_view,
                                 std::string_view, std::string*, std::string_view, std::string*,
                                 std::string*, std::string*, std::string*, std::string_view) {
  return 0;
}

// The status text is not split into status and connection here. The result does not come through
// SMSAccountingCallback, so logic added there would not reach this call.
int SMSAccountingCallbackWithRoute(std::string_view, std::string_view, std::string*,
                                   std::string_view, std::string*, bool, uint8_t, uint8_t,
                                   std::string_view, std::string_view, bool, std::string_view,
                                   std::string_view, std::string_view, std::string_view,
                                   std::string_view, std::string_view, std::string_view,
                                   std::string*, std::string_view, std::string*, std::string*,
                                   std::string*, std::string*, std::string_view) {
  return 0;
}
