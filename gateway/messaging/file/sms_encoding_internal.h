// The split paths of the SMS encoding, shared by its two files (sms_encoding.cpp chooses the
// path, sms_segments.cpp cuts the content). Not for other callers.
#pragma once

#include <string>
#include <vector>

#include "gateway/messaging/file/sms_encoding.h"

// Long binary data with the request's UDH. septets: the 7-bit content when it is already
// known as septets (a shift-table text), else empty and unpacked from content.text.
int PlanLongBinary(const SmsContent& content, const std::vector<unsigned char>& septets,
                   const SmsEncodingSettings& settings, SmsSegmentPlan* plan,
                   std::string* errorDetail);
// Long GSM 7-bit text.
void PlanLongText(const SmsContent& content, const SmsEncodingSettings& settings,
                  SmsSegmentPlan* plan);
// UCS-2 text, split when longer than one SMS (and SendLongMessagesAsIs is off).
void PlanUnicode(const SmsContent& content, const SmsEncodingSettings& settings,
                 SmsSegmentPlan* plan);
