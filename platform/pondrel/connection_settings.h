// The SMPP engine's settings: the keys of a connection's section it reads when the
// connection binds, and [SMPPOptions], read at each use. The gateway's own table of the
// connection section takes the rows both read from here, so each key is declared once.
//
// Subtle: a session keeps what its bind read; an edit of these keys reaches the SMS centre
// with the next bind (the gateway reconnects for the ones that need it).
#pragma once

#include <span>
#include <string>

#include "platform/settings/setting_rows.h"

namespace pondrel {

// What one bound session uses of its connection's section.
struct ConnectionSettings {
  ConnectionSettings() { ApplySettingDefaults(Rows(), this); }

  bool useTlv;
  int sourceTon;  // -1: not set
  int sourceNpi;
  int destTon;
  int destNpi;
  std::string addressRange;
  unsigned commandTimeoutSeconds;
  unsigned windowSize;
  unsigned receiveAnswerTimeoutSeconds;

  static std::span<const SettingRow<ConnectionSettings>> Rows();
};

inline constexpr SettingDecl kUseTlvSetting =
    YesNoSetting(kConnectionSection, "UseTLV", "No",
                 "Concatenation and ports go as SMPP optional parameters instead of a UDH.");
inline constexpr SettingDecl kAddressRangeSetting =
    TextSetting(kConnectionSection, "AddressRange", 150, "", "address_range of the bind.");
inline constexpr SettingDecl kCommandTimeoutSetting =
    NumberSetting(kConnectionSection, "CommandTimeout", "120",
                  "Seconds to wait for the SMS centre's answer to a request.")
        .AtLeast(1)
        .AtMost(24 * 3600);
inline constexpr SettingDecl kWindowSizeSetting =
    NumberSetting(kConnectionSection, "WindowSize", "0",
                  "Submissions in flight at once without waiting for their answers; 0 one at a time. Not 0: "
                  "received messages are queued for the receive threads.");

inline constexpr SettingDecl kReceiveAnswerTimeoutSetting =
    NumberSetting(kConnectionSection, "ReceiveAnswerTimeout", "10",
                  "Seconds within which a received message is answered on a link with a WindowSize: one that "
                  "waited this long for the receive threads is refused with a system error (0x08), not stored, "
                  "and the SMS centre delivers it again.")
        .AtLeast(1)
        .AtMost(3600);

inline constexpr SettingDecl kSmppOptionsSetting =
    SectionSetting("SMPPOptions",
                   "Optional parameters that messages may name, one per line: name=0xTTTT[,type] with type octets, "
                   "cstring, int1, int2 or int4 (a standard SMPP 3.4 name needs no line).");

namespace connection_rows {
using C = ConnectionSettings;
inline constexpr SettingRow<C> kRows[] = {
    {kUseTlvSetting, &C::useTlv},
    {ByteSetting(kConnectionSection, "SourceTON",
                 "type_of_number of the sender address, else chosen from the address."),
     &C::sourceTon},
    {ByteSetting(kConnectionSection, "SourceNPI",
                 "numbering_plan of the sender address, else chosen from the address."),
     &C::sourceNpi},
    {ByteSetting(kConnectionSection, "DestTON", "type_of_number of the recipient, else chosen from the number."),
     &C::destTon},
    {ByteSetting(kConnectionSection, "DestNPI", "numbering_plan of the recipient, else chosen from the number."),
     &C::destNpi},
    {kAddressRangeSetting, &C::addressRange},
    {kCommandTimeoutSetting, &C::commandTimeoutSeconds},
    {kWindowSizeSetting, &C::windowSize},
    {kReceiveAnswerTimeoutSetting, &C::receiveAnswerTimeoutSeconds},
    {kSmppOptionsSetting},
};
static_assert(FindUnsoundSettingRow(kRows) < 0, "a row of the SMPP engine's settings is unsound");
}  // namespace connection_rows

inline std::span<const SettingRow<ConnectionSettings>> ConnectionSettings::Rows() { return connection_rows::kRows; }

// The connection's settings as the source has them now.
inline ConnectionSettings ReadConnectionSettings(const SettingsSource& source) {
  ConnectionSettings settings;
  LoadSettingRows(ConnectionSettings::Rows(), source, &settings);
  return settings;
}

}  // namespace pondrel
