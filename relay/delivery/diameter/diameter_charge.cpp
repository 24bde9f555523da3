// The charging calls of the submission paths over the Diameter peers.
#include "relay/delivery/diameter/diameter_charge.h"

#include "foundation/base/debug_log.h"
#include "foundation/log/activity_logs.h"
#include "foundation/text/text_helpers.h"
#include "relay/content/mm1_headers.h"
#include "relay/delivery/diameter/diameter_peers.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr unsigned kChargeSeconds = 10;
constexpr size_t kHeaderValueSize = 150;
constexpr size_t kRefusalSize = 99;

struct SgsnValues {
  std::string mccMnc;
  std::string address;
  const char* MccMnc() const { return mccMnc.empty() ? nullptr : mccMnc.c_str(); }
  const char* Address() const { return address.empty() ? nullptr : address.c_str(); }
};

SgsnValues ReadSgsnHeaders(std::string_view headers) {
  SgsnValues values;
  if (headers.empty()) return values;
  const RelayOptionsPtr options = RelaySettings();
  values.address = GetHeaderValue(headers, options->diameterSgsnAddressHeader, kHeaderValueSize);
  values.mccMnc = GetHeaderValue(headers, options->diameterSgsnMccMncHeader, kHeaderValueSize);
  return values;
}

// One charge under the connection's lock; not ready within 10 s refuses.
bool ChargeOnce(DiameterConnection* connection, std::string_view sender, const std::vector<std::string>& recipients,
                unsigned messageSize, const SgsnValues& sgsn) {
  if (!WaitForDiameterReady(connection, kChargeSeconds)) return false;
  const bool granted = DiameterMMSCharge(connection->name, sender, recipients, messageSize, sgsn.MccMnc(),
                                         sgsn.Address(), kChargeSeconds);
  ReleaseDiameterConnection(connection);
  return granted;
}

void LogRefusal(std::string_view activityId, std::string_view sender, std::string_view recipient) {
  const std::string id(activityId);
  const std::string from(sender);
  const std::string to(recipient);
  WriteActivityLogEntry("MMSIN", id.c_str(), from.c_str(), to.c_str(), "Insufficient Credit", "FAILED", 0);
}

void SetRefusal(std::string* refusal) {
  if (refusal != nullptr) *refusal = RelaySettings()->diameterInsufficientCreditText.substr(0, kRefusalSize);
}

}  // namespace

bool MMSAccountingDiameterChargeArray(std::string_view connectionName, std::string_view sender,
                                      std::string_view activityId, std::vector<std::string>* recipients,
                                      unsigned messageSize, std::string_view headers, std::string* refusal) {
  constexpr const char* kTag = "MMSAccountingDiameterChargeArray";
  if (recipients == nullptr) return false;
  DiameterConnection* connection = FindDiameterConnection(connectionName);
  if (connection == nullptr) {
    // Its thread has not started yet: nothing is charged, so nothing goes.
    WriteDebugLog(kTag, "Diameter connection not started: charge FAILED");
    for (const std::string& recipient : *recipients) LogRefusal(activityId, sender, recipient);
    recipients->clear();
    SetRefusal(refusal);
    return false;
  }
  const bool whole = IsTrueSetting(GetDiameterSetting(connection, "MultipleRecipCharge", ""));
  const SgsnValues sgsn = ReadSgsnHeaders(headers);
  bool result = false;
  if (whole) {
    if (WaitForDiameterReady(connection, kChargeSeconds)) {
      result = DiameterMMSCharge(connection->name, sender, *recipients, messageSize, sgsn.MccMnc(), sgsn.Address(),
                                 kChargeSeconds);
      WriteDebugLog(kTag, result ? "Diameter charge OK" : "Diameter charge FAILED");
      ReleaseDiameterConnection(connection);
      if (!result) LogRefusal(activityId, sender, recipients->empty() ? "" : recipients->front());
    }
  } else {
    for (size_t i = 0; i < recipients->size();) {
      const bool granted = ChargeOnce(connection, sender, {(*recipients)[i]}, messageSize, sgsn);
      WriteDebugLog(kTag, granted ? "Diameter charge OK" : "Diameter charge FAILED");
      if (granted) {
        ++i;
        continue;
      }
      LogRefusal(activityId, sender, (*recipients)[i]);
      recipients->erase(recipients->begin() + static_cast<std::ptrdiff_t>(i));
    }
    result = !recipients->empty();
  }
  if (!result) SetRefusal(refusal);
  return result;
}

bool MMSAccountingDiameterCharge(std::string_view connectionName, std::string_view sender, std::string_view activityId,
                                 std::string_view recipient, unsigned messageSize, std::string_view headers,
                                 std::string* refusal) {
  DiameterConnection* connection = FindDiameterConnection(connectionName);
  const SgsnValues sgsn = ReadSgsnHeaders(headers);
  const bool granted =
      connection != nullptr && ChargeOnce(connection, sender, {std::string(recipient)}, messageSize, sgsn);
  WriteDebugLog("MMSAccountingDiameterCharge", granted ? "Diameter charge OK" : "Diameter charge FAILED");
  if (!granted) {
    LogRefusal(activityId, sender, recipient);
    SetRefusal(refusal);
  }
  return granted;
}

bool DiameterChargesMM1Submission(bool fromVaspAccount, bool fromLocalSystem) {
  if (DiameterCallbackTriggerOnly() || fromLocalSystem) return false;
  return !fromVaspAccount || RelaySettings()->diameterChargeVasp;
}

bool DiameterChargesMM7Submission() { return !DiameterCallbackTriggerOnly() && RelaySettings()->diameterChargeVasp; }
