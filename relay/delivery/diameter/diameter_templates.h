// The operator's Diameter request templates: DIAMETER/diameter-capabilities-exchange.xml and
// DIAMETER/diameter-credit-control.xml in the program's folder, each a list of `diameter`
// elements (one request each) whose `avp` elements, with "@@...@@" tokens in their values,
// become the request's AVPs.
//
// Subtle: a template text is shared by every thread that charges; a reload publishes a new
// text and the old one lives on until its last reader lets go of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct DiameterConnection;

// What one charge puts into the tokens; an empty member reads as "".
struct DiameterChargeContext {
  std::string sessionId;
  std::string timeStamp;
  std::string sender;
  std::vector<std::string> recipients;
  std::string timeZone;
  std::string sgsnMccMnc;
  std::string sgsnAddress;
  std::string senderAddressType;
  std::string messageSize;
};

inline constexpr char kCapabilitiesTemplateName[] = "diameter-capabilities-exchange.xml";
inline constexpr char kCreditControlTemplateName[] = "diameter-credit-control.xml";

// The template folder: the program's folder + "DIAMETER/" unless a test set another.
std::string DiameterTemplateFolder();
void SetDiameterTemplateFolderForTest(const std::string& folder);

// The cached text of the template (looked at again no sooner than 16 s after the last look,
// kept while the file is missing), or null when it was never readable.
std::shared_ptr<const std::string> LoadCapabilitiesExchangeTemplate();
std::shared_ptr<const std::string> LoadCreditControlTemplate();

// One `diameter` element: its attributes with the file's defaults applied, and the
// position in the text from which its AVPs are read.
struct DiameterTemplateElement {
  uint32_t commandCode = 0;
  uint32_t applicationId = 0;
  std::string resultCodeOk;
  size_t avpPosition = 0;
};
std::vector<DiameterTemplateElement> ListDiameterElements(std::string_view text, uint32_t defaultCommand,
                                                          uint32_t defaultApplication);

// The value of the tag's attribute (name without case); false (and "") when absent.
bool GetTemplateAttribute(std::string_view text, size_t tagPosition, std::string_view name, std::string* value);
// True when an entry of the first comma list equals one of the second (case ignored).
bool IsAnyNameInCommaList(std::string_view names, std::string_view list);
// True when code (its decimal text) is one of the comma-separated codes.
bool IsDiameterCodeInList(uint32_t code, std::string_view list);

// Replaces the tokens of a value text in place: the connection's settings, the charge's
// values (all "" without a context), the recipient at index.
void ReplaceDiameterTemplateTokens(DiameterConnection* connection, std::string* text,
                                   const DiameterChargeContext* context, size_t recipientIndex);

// Encodes the `avp` elements from position up to the first end tag into avps; returns the
// position after that end tag (or the text's end).
size_t BuildDiameterAVPsFromTemplate(DiameterConnection* connection, std::string_view text, size_t position,
                                     std::string* avps, const DiameterChargeContext* context, bool insideRepeatedGroup,
                                     size_t recipientIndex);

// "@@TimeZone@@" for a zone whose standard time lies minutesWest minutes behind UTC (UTC
// minus local standard time): one hour east gives "4000", UTC "8000".
std::string DiameterTimeZoneText(int minutesWest);
// The same for this machine's zone.
std::string LocalDiameterTimeZone();
// The first IPv4 address this host's own name resolves to, dotted; "" when none.
std::string HostNameAddress();
