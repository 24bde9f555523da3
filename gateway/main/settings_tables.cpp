// The list of the program's settings tables and the sample settings files made from them.
//
// Subtle: a shared row is kept from its first table, so the list's order of tables is also
// the order of the sections and keys in the samples.
#include "gateway/main/settings_tables.h"

#include <strings.h>

#include <span>

#include "foundation/accounting/accounting_settings.h"
#include "foundation/alerts/alert_settings.h"
#include "foundation/charset/charset_settings.h"
#include "foundation/files/spool_settings.h"
#include "foundation/http/access/login_settings.h"
#include "foundation/http/http_settings.h"
#include "foundation/log/log_settings.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/settings/store/store_server_settings.h"
#include "foundation/text/password_scrambler.h"
#include "foundation/text/phone_number_settings.h"
#include "foundation/upkeep/housekeeping_settings.h"
#include "gateway/messaging/file/message_file_settings.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "gateway/messaging/inbound/relay/mail_relay_settings.h"
#include "gateway/messaging/inbound/two_way/two_way_settings.h"
#include "gateway/messaging/queue/queue_settings.h"
#include "gateway/messaging/routing/routing_settings.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/settings/relay/mail/relay_inbound_mail_settings.h"
#include "foundation/settings/relay/relay_vasp_listener_settings.h"
#include "foundation/settings/relay/relay_delivery_settings.h"
#include "foundation/settings/relay/relay_retention_settings.h"
#include "foundation/settings/relay/relay_signup_settings.h"
#include "foundation/settings/relay/relay_page_settings.h"
#include "foundation/settings/relay/relay_admin_settings.h"
#include "foundation/settings/relay/relay_web_settings.h"
#include "foundation/settings/relay/mail/relay_mail_out_settings.h"
#include "foundation/settings/relay/mail/relay_mail_intake_settings.h"
#include "foundation/settings/relay/relay_vasp_settings.h"
#include "foundation/settings/relay/mail/relay_mail_conversion_settings.h"
#include "foundation/settings/relay/mail/relay_mx_settings.h"
#include "foundation/settings/relay/relay_user_limits.h"
#include "foundation/settings/relay/relay_settings_table.h"
#include "gateway/admin/admin_settings.h"
#include "gateway/main/main_settings.h"
#include "gateway/smsc/modem/modem_link_settings.h"
#include "gateway/smsc/modem/modem_settings.h"
#include "gateway/smsc/smpp_server/smpp_server_settings.h"
#include "gateway/smsc/http/http_settings.h"
#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "gateway/smsc/frame/reject_lists.h"
#include "gateway/smsc/frame/smsc_settings.h"
#include "gateway/smsc/engine/ucp_settings.h"
#include "gateway/wap/wap_settings.h"
#include "gateway/web/web_settings.h"
#include "gateway/web/page_settings.h"
#include "gateway/web/inbound/inbound_http_settings.h"
#include "gateway/web/mms/mms_settings.h"
#include "platform/pondrel/connection_settings.h"
#include "platform/sekrin/sekrin_settings.h"
#include "platform/settings/sample_settings.h"

namespace {

// Handed to SampleSettingsText whichever file is asked for. The TOLLAN.INI header tells the reader
// that the connection section below it is an example.
constexpr char kExampleConnection[] = "SMPP - 127.0.0.1:2775";

// Takes rows that belong to a settings record and keeps just their declarations. Record is deduced
// from the span's exact type, so a function whose result is passed here must return the span
// itself; a vector or array would not match.
template <typename Record>
SettingsTable TableOf(const char* name, std::span<const SettingRow<Record>> rows) {
  SettingsTable table{name, {}};
  // The table stores the address of the declaration inside the row, so the rows must outlive the
  // table. The loop variable has to stay a reference: with a copy, each pointer would refer to a
  // local that is gone after its turn.
  for (const SettingRow<Record>& row : rows) table.decls.push_back(&row.decl);
  return table;
}

// A table of rows read where they are used (no record).
SettingsTable TableOf(const char* name, std::span<const SettingDecl* const> decls) {
  // The pointers are copied out of the span, so the table owns its list but not the declarations,
  // which must live elsewhere for as long as the table is used.
  return SettingsTable{name, {decls.begin(), decls.end()}};
}

// Each line of these texts begins with ";", which makes it a comment in the settings file, so a
// header sets nothing. Each text says that a test compares it with a copy under docs, so a changed
// word here calls for that copy to be made again with the command named in the text.
const char* Header(SettingsFile file) {
  // There is no default case, which lets a compiler with that warning turned on point out a
  // SettingsFile value added without a header.
  switch (file) {
    case SettingsFile::kTollan:
      return "; TOLLAN.INI: the gateway's settings, in its data folder ($SARVO_DATA_DIR, else ./data).\n"
             "; Every key of the settings tables is listed, commented out, with its default: this file as\n"
             "; it stands changes nothing. Remove the \";\" before a key to set it; keys and sections are\n"
             "; matched ignoring case, and a key taken out again returns to its default.\n"
             "; Each connection has a section named as its Modem<n> entry; the one below is an example.\n"
             "; Made by \"tollans --sample-settings TOLLAN.INI\" (a test compares docs/TOLLAN.INI with it).\n";
    case SettingsFile::kOrlix:
      return "; ORLIX.INI: the MMS relay's settings file, in the same data folder. Listed here are the\n"
             "; relay's options and the keys the gateway reads from it, commented out with their defaults.\n"
             "; Made by \"tollans --sample-settings ORLIX.INI\" (a test compares docs/ORLIX.INI with it).\n";
    case SettingsFile::kSharedVolume:
      return "; SHAREDVOLUME.INI: in the private data folder ($SARVO_PRIVATE_DIR, else <data>/PRIVATE/),\n"
             "; for gateways that share one queue volume. Commented out with their defaults.\n"
             "; Made by \"tollans --sample-settings SHAREDVOLUME.INI\" (a test compares\n"
             "; docs/SHAREDVOLUME.INI with it).\n";
  }
  // Reached only by a value outside the cases above; the sample would then begin without a header.
  return "";
}

}  // namespace

// A new settings table has to be added here to take effect in the samples and in the check behind
// --set. A key that no listed table declares is left out of the samples, and --set refuses it as
// unknown. The list is built anew at each call, so a caller may keep or change its copy freely.
std::vector<SettingsTable> AllSettingsTables() {
  // Gateway and relay tables stand in one list, though their keys belong to different files. No
  // choice by file is made here: SampleSettingsFile and SetSettings pass on all the declarations
  // together with the file they are working on.
  return {TableOf("gateway options", GatewayOptionRows()),
          TableOf("SMPP connection", SmppSettingsRows()),
          TableOf("SMPP engine", pondrel::ConnectionSettings::Rows()),
          TableOf("UCP connection", UcpSettingsRows()),
          TableOf("modem connection", ModemSettingsRows()),
          TableOf("HTTP SMS centre connection", HttpSmscSettingDecls()),
          TableOf("modem", ModemSettingDecls()),
          TableOf("modem link", ModemLinkSettingDecls()),
          TableOf("spool folders", SpoolSettingDecls()),
          TableOf("route names", RouteNameSettingDecls()),
          TableOf("phone numbers", PhoneNumberSettingDecls()),
          TableOf("character sets", CharsetSettingDecls()),
          TableOf("event log", LogSettingDecls()),
          TableOf("HTTP", HttpSettingDecls()),
          TableOf("accounting", AccountingSettingDecls()),
          TableOf("alert mail", AlertSettingDecls()),
          TableOf("logins", LoginSettingDecls()),
          TableOf("housekeeping", HousekeepingSettingDecls()),
          TableOf("store server", StoreServerSettingDecls()),
          TableOf("message files", MessageFileSettingDecls()),
          TableOf("queues", QueueSettingDecls()),
          TableOf("routing", RoutingSettingDecls()),
          TableOf("inbound", InboundSettingDecls()),
          TableOf("2-way commands", TwoWaySettingDecls()),
          TableOf("connection threads", SmscSettingDecls()),
          TableOf("reject lists", RejectListSettingDecls()),
          TableOf("start-up and main loop", MainSettingDecls()),
          TableOf("web ports", WebSettingDecls()),
          TableOf("TLS server files", TlsServerSettingDecls()),
          TableOf("web menu and PHP pages", PageSettingDecls()),
          TableOf("WAP push", WapSettingDecls()),
          TableOf("relay names", RelayNameSettingDecls()),
          TableOf("relay user limits", RelayUserLimitSettingDecls()),
          TableOf("relay routing", RelayRoutingSettingDecls()),
          TableOf("relay SMS-link listener", RelayVaspListenerSettingDecls()),
          TableOf("relay delivery", RelayDeliverySettingDecls()),
          TableOf("relay retention", RelayRetentionSettingDecls()),
          TableOf("relay sign-up and user pages", RelaySignupSettingDecls()),
          TableOf("relay page texts", RelayPageSettingDecls()),
          TableOf("relay operator login", RelayAdminSettingDecls()),
          TableOf("relay web ports", RelayWebSettingDecls()),
          TableOf("relay VASP queues", RelayVaspSettingDecls()),
          TableOf("relay mail conversion", RelayMailConversionSettingDecls()),
          TableOf("relay inbound mail", RelayInboundMailSettingDecls()),
          TableOf("relay mail output", RelayMailOutSettingDecls()),
          TableOf("relay mail intake", RelayMailIntakeSettingDecls()),
          TableOf("relay MX look-ups", RelayMxSettingDecls()),
          TableOf("inbound HTTP", InboundHttpSettingDecls()),
          TableOf("mail relay", MailRelaySettingDecls()),
          TableOf("MMS submission", MmsSubmissionSettingDecls()),
          TableOf("SMPP server", SmppServerSettingDecls()),
          TableOf("administration", AdminSettingDecls()),
          TableOf("stored passwords", PasswordSettingDecls()),
          TableOf("relay options", RelayOptionRows())};
}

// Flattens the tables into one list, table by table and row by row. The pointers stay good after
// the tables are gone, because they lead to the rows' own declarations and not into the tables.
std::vector<const SettingDecl*> AllSettingDecls() {
  std::vector<const SettingDecl*> all;
  // The returned vector is a temporary, but the range-based loop keeps it alive until the last
  // table has been visited.
  for (const SettingsTable& table : AllSettingsTables()) {
    // A declaration met again in a later table is not added twice and keeps its earlier place:
    // tables holding A, B and then B, C give A, B, C. Without this, a shared key would appear
    // twice in a sample.
    for (const SettingDecl* decl : table.decls) AddSettingDeclOnce(decl, &all);
  }
  return all;
}

// ObeyCommandLine prints this text unchanged for --sample-settings, so whatever is to appear in
// the sample, the header included, must already be in it.
std::string SampleSettingsFile(SettingsFile file) {
  const std::vector<const SettingDecl*> decls = AllSettingDecls();
  return SampleSettingsText(file, decls, Header(file), kExampleConnection);
}

// Returns false and leaves *file alone when no name matches, so a caller's starting value survives
// a failed look-up. Both callers in ObeyCommandLine's path stop with the usage in that case.
bool SettingsFileNamed(const std::string& name, SettingsFile* file) {
  // The candidates are written out by hand, so a new SettingsFile value is not found by name until
  // it is added here; Header needs a case for it as well.
  for (SettingsFile candidate : {SettingsFile::kTollan, SettingsFile::kOrlix, SettingsFile::kSharedVolume}) {
    // The whole name is compared, ignoring case: "tollan.ini" is accepted, but "TOLLAN" without
    // its ending, or a path that leads to the file, is not.
    if (strcasecmp(name.c_str(), SettingsFileName(candidate)) == 0) {
      *file = candidate;
      return true;
    }
  }
  // An empty name ends here too, since it equals none of the file names.
  return false;
}
