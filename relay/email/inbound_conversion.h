// The conversion road of inbound mail: the message record handed to the mail to MMS
// conversion (which serves SMS recipients inside it), then the MM4 acknowledgement when the
// binary MMS was made.
#pragma once

#include "relay/email/inbound_mail.h"

// The road ProcessSMTPInMessage takes for mail with relay or SMS recipients; orlix installs
// it with InstallInboundConversionRoad.
void ConvertInboundMail(InboundMail* mail);
