// Ringtones from the URL interface: RTTTL, iMelody or MIDI in; MIDI in an MMS, EMS
// user-defined sounds, or Nokia Smart Messaging (binary to port 5505, or "//SCKL" text) out.
//
// Subtle: the formats are converted by the outside program tollanr; a conversion that fails
// refuses the request rather than sending the ringtone in a form the handset cannot play.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/server/request_params.h"
#include "foundation/state/gateway_state.h"
#include "gateway/wap/ringtone_conversion.h"
#include "gateway/web/media/media_messages.h"
#include "gateway/web/media/media_request_input.h"
#include "gateway/web/submit/url_submit.h"
#include "platform/gsm7/text_forms.h"

namespace {

constexpr char kRingtoneRequestTag[] = "ThreadProcessConnection";
constexpr char kRingtoneRequestConversionFailed[] = "Ringtone conversion failed";
constexpr char kRingtoneRequestTooLarge[] = "Ringtone is too large for selected output format";
constexpr size_t kRingtoneRequestMaxNameLength = 251;
constexpr size_t kMaxSingleHex = 4095;
// Room for a number and the extension in a file name of the file system.
constexpr size_t kMaxPartNameLength = 200;

std::atomic<unsigned> g_ringtoneNameCounter{1};

std::string RingtoneRequestFormat(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[64];
  std::snprintf(text, sizeof(text), format, a, b, c);
  return text;
}

size_t FindNoCase(const std::string& text, std::string_view what, size_t from = 0) {
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    if (StartsWithNoCase(std::string_view(text).substr(i), what)) return i;
  }
  return std::string::npos;
}

// From start (leading blanks skipped) up to the first control character and also the first
// blank (stopAtBlank: an iMelody NAME) or ':' (an RTTTL name), at most 251 characters, +
// ".midi".
std::string NameFrom(const std::string& text, size_t start, bool stopAtBlank) {
  while (start < text.size() && text[start] == ' ') ++start;
  std::string name;
  for (size_t i = start; i < text.size() && name.size() < kRingtoneRequestMaxNameLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || (!stopAtBlank && c == ':') || (stopAtBlank && c == ' ')) break;
    name += text[i];
  }
  return name + ".midi";
}

// Removes the text from at up to and including its line end (CR, LF or both).
void RemoveLine(std::string* text, size_t at) {
  size_t end = at;
  while (end < text->size() && (*text)[end] != '\r' && (*text)[end] != '\n') ++end;
  if (end < text->size() && (*text)[end] == '\r') ++end;
  if (end < text->size() && (*text)[end] == '\n') ++end;
  text->erase(at, end - at);
}

// Removes every line part that begins at key (any case).
void RemoveKeyLines(std::string* text, std::string_view key) {
  for (size_t at = FindNoCase(*text, key); at != std::string::npos; at = FindNoCase(*text, key, at)) {
    RemoveLine(text, at);
  }
}

void RingtoneErrorPage(const WebConnection& connection, UrlSubmission& submission, const std::string& error) {
  WriteDebugLogF(kRingtoneRequestTag, "%s", error.c_str());
  UrlErrorPageWithoutPrefix(connection, submission, "400 Bad Request", kRingtoneRequestConversionFailed, error, error);
}

// The MIDI part's name in the MMS.
std::string MidiPartName(const std::string& given) {
  std::string name = SafePartName(given, kMaxPartNameLength);
  if (name.empty() || name.find('.') == 0) {
    return RingtoneRequestFormat("ringtone-%03u.midi", g_ringtoneNameCounter.fetch_add(1));
  }
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return name + ".midi";
  if (!StartsWithNoCase(std::string_view(name).substr(dot), ".mi")) name = name.substr(0, dot) + ".midi";
  return name;
}

bool ConvertForOutput(std::string* data, int format, RingtoneOutput output) {
  switch (output) {
    case RingtoneOutput::kMidi:
      if (format == kRingtoneRtttl || format == kRingtoneImelody) return ConvertRingtone(data, format, kRingtoneMidi);
      return true;
    case RingtoneOutput::kEms:
    case RingtoneOutput::kEmsShort:
      if (format == kRingtoneImelody) return true;
      if (format == kRingtoneMidi || format == kRingtoneRtttl) return ConvertRingtone(data, format, kRingtoneImelody);
      return false;
    case RingtoneOutput::kNokia:
    case RingtoneOutput::kNokiaText:
      if (format == 0) return false;
      return ConvertRingtone(data, format, kRingtoneNokia);
  }
  return false;
}

}  // namespace

RingtoneOutput RingtoneOutputFor(const std::string& value) {
  if (StartsWithNoCase(value, "NokiaSCKL")) return RingtoneOutput::kNokiaText;
  if (StartsWithNoCase(value, "Nokia")) return RingtoneOutput::kNokia;
  if (StartsWithNoCase(value, "EMSShort")) return RingtoneOutput::kEmsShort;
  if (StartsWithNoCase(value, "EMS")) return RingtoneOutput::kEms;
  return RingtoneOutput::kMidi;
}

int DetectRingtoneFormat(const std::string& data, std::string* fileName) {
  if (StartsWithNoCase(data, "MThd")) return kRingtoneMidi;
  const size_t colon = data.find(':');
  if (colon != std::string::npos) {
    const size_t next = data.find(':', colon + 1);
    const std::string defaults = data.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
    if (defaults.find('=') != std::string::npos) {
      *fileName = NameFrom(data, 0, false);
      return kRingtoneRtttl;
    }
    if (next != std::string::npos) {
      bool onlyBlanks = true;
      for (const char c : defaults) onlyBlanks = onlyBlanks && (c == ' ' || static_cast<unsigned char>(c) < 0x20);
      if (onlyBlanks) return kRingtoneRtttl;
    }
  }
  if (FindNoCase(data, "MELODY:") != std::string::npos) {
    const size_t name = FindNoCase(data, "NAME:");
    if (fileName->empty() && name != std::string::npos) *fileName = NameFrom(data, name + 5, true);
    return kRingtoneImelody;
  }
  return 0;
}

EmsMelody SplitEmsMelody(const std::string& imelody, bool shortForm) {
  EmsMelody parts;
  const size_t key = FindNoCase(imelody, "MELODY:");
  if (key == std::string::npos) {
    parts.melody = imelody;
  } else {
    size_t start = key + 7;
    while (start < imelody.size() && imelody[start] == ' ') ++start;
    parts.head = imelody.substr(0, start);
    size_t end = start;
    while (end < imelody.size() && static_cast<unsigned char>(imelody[end]) >= 0x20) ++end;
    parts.melody = imelody.substr(start, end - start);
    parts.tail = imelody.substr(end);
    if (parts.tail.size() > 1 && parts.tail.compare(parts.tail.size() - 2, 2, "\r\n") != 0) parts.tail += "\r\n";
    // 120 beats a minute is the handsets' default: the line is left out to save room.
    const size_t beat = FindNoCase(parts.head, "BEAT:");
    if (beat != std::string::npos) {
      size_t value = beat + 5;
      while (value < parts.head.size() && parts.head[value] == ' ') ++value;
      if (parts.head.compare(value, 3, "120") == 0 && value + 3 < parts.head.size() &&
          !(parts.head[value + 3] >= '0' && parts.head[value + 3] <= '9')) {
        RemoveLine(&parts.head, beat);
      }
    }
  }
  parts.shortHead = parts.head;
  for (const char* line : {"NAME:", "COMPOSER:", "BEAT:", "STYLE:", "VOLUME:"}) RemoveKeyLines(&parts.shortHead, line);
  parts.shortTail = parts.tail;
  if (shortForm) {
    parts.head = parts.shortHead = "MELODY:";
    parts.tail.clear();
    parts.shortTail.clear();
  }
  return parts;
}

bool BuildEmsRingtoneSegments(const EmsMelody& melody, bool concatRef16Bit, unsigned maxSegments,
                              unsigned reference, std::vector<SmsSegment>* segments, std::string* error) {
  const unsigned H = static_cast<unsigned>(melody.head.size());
  const unsigned M = static_cast<unsigned>(melody.melody.size());
  const unsigned T = static_cast<unsigned>(melody.tail.size());
  const unsigned h = static_cast<unsigned>(melody.shortHead.size());
  const unsigned t = static_cast<unsigned>(melody.shortTail.size());
  const unsigned r = concatRef16Bit ? 1 : 0;
  segments->clear();
  if (H + T > 120) {
    *error = kRingtoneRequestTooLarge;
    return false;
  }
  if (H + M + T + 4 <= 140) {
    const unsigned L = H + M + T;
    segments->push_back(
        {RingtoneRequestFormat("%02X0C%02X00", L + 3, L + 1) + gsm7::HexEncode(melody.head + melody.melody + melody.tail), ""});
    return true;
  }
  const unsigned F = 128 - H - T - r;
  const unsigned K = 131 - h - t - r;
  const unsigned count = (M - F + K - 1) / K + 1;
  if (count > maxSegments || count > 255) {
    *error = kRingtoneRequestTooLarge;
    return false;
  }
  auto concat = [&](unsigned number) {
    return concatRef16Bit ? RingtoneRequestFormat("0804%04X%02X%02X", reference & 0xFFFF, count, number)
                          : RingtoneRequestFormat("0003%02X%02X%02X", reference & 0xFF, count, number);
  };
  for (unsigned i = 1; i <= count; ++i) {
    const size_t from = i == 1 ? 0 : F + (i - 2) * K;
    const std::string chars = melody.melody.substr(from, i == 1 ? F : K);
    const unsigned C = static_cast<unsigned>(chars.size());
    std::string udh;
    if (i == 1) {
      udh = RingtoneRequestFormat("%02X", r + H + C + T + 11) + concat(i) + RingtoneRequestFormat("1301%02X", count) +
            RingtoneRequestFormat("0C%02X00", H + C + T + 1) + gsm7::HexEncode(melody.head + chars + melody.tail);
    } else {
      udh = RingtoneRequestFormat("%02X", r + h + C + t + 8) + concat(i) + RingtoneRequestFormat("0C%02X00", h + C + t + 1) +
            gsm7::HexEncode(melody.shortHead + chars + melody.shortTail);
    }
    segments->push_back({udh, ""});
  }
  return true;
}

bool BuildNokiaRingtoneSegments(const std::string& hex, bool concatRef16Bit, unsigned maxSegments,
                                unsigned reference, std::vector<SmsSegment>* segments, std::string* error) {
  segments->clear();
  const size_t octets = hex.size() / 2;
  if (octets <= 133) {
    segments->push_back({"06050415811581", hex.substr(0, kMaxSingleHex)});
    return true;
  }
  const size_t perSegment = concatRef16Bit ? 126 : 128;
  const size_t count = (octets + perSegment - 1) / perSegment;
  if (count > maxSegments || count > 255) {
    *error = kRingtoneRequestTooLarge;
    return false;
  }
  for (unsigned i = 0; i < count; ++i) {
    const std::string udh =
        concatRef16Bit ? RingtoneRequestFormat("0C0504158115810804%04X%02X%02X", reference & 0xFFFF, static_cast<unsigned>(count), i + 1)
                       : RingtoneRequestFormat("0B0504158115810003%02X%02X%02X", reference & 0xFF, static_cast<unsigned>(count), i + 1);
    segments->push_back({udh, hex.substr(i * perSegment * 2, perSegment * 2)});
  }
  return true;
}

bool BuildNokiaTextRingtoneSegments(const std::string& hex, unsigned maxSegments, unsigned reference,
                                    std::vector<SmsSegment>* segments, std::string* error) {
  constexpr size_t kSingle = 129;
  constexpr size_t kPiece = 118;
  constexpr size_t kMessage = 139;
  segments->clear();
  if (hex.size() <= kSingle) {
    segments->push_back({"", ("//SCKL1581 " + hex).substr(0, kMaxSingleHex)});
    return true;
  }
  const size_t count = (hex.size() + kPiece - 1) / kPiece;
  if (count > maxSegments || count > 255) {
    *error = kRingtoneRequestTooLarge;
    return false;
  }
  for (unsigned i = 0; i < count; ++i) {
    std::string text = RingtoneRequestFormat("//SCKL15811581%02X%02X%02X ", reference & 0xFF, static_cast<unsigned>(count), i + 1) +
                       hex.substr(i * kPiece, kPiece);
    if (text.size() > kMessage) text.resize(kMessage);
    segments->push_back({"", text});
  }
  return true;
}

void ProcessRingtoneRequest(const WebConnection& connection, UrlSubmission& submission) {
  MediaInput input;
  ReadMediaInput(submission, {"RingToneDataText", "RingToneDataFile", "RingToneDataURL"}, &input);
  std::string outputText;
  GetRequestParameter(submission.request, "RingToneOut", &outputText, 50);
  const RingtoneOutput output = RingtoneOutputFor(outputText);
  std::string data = std::move(input.data);
  std::string fileName = input.name;

  if (StartsWithHexDigits(data, "4D546864")) data = DecodeHexText(data);
  const int format = DetectRingtoneFormat(data, &fileName);
  if (format == 0 && output != RingtoneOutput::kMidi) {
    WriteDebugLog(kRingtoneRequestTag, "Unable to determine format of ring tone data");
    UrlErrorPage(connection, submission, "400 Bad Request", "Invalid Ring Tone Data",
                 "Unable to determine format of ring tone data", "");
    return;
  }
  if (!ConvertForOutput(&data, format, output)) {
    RingtoneErrorPage(connection, submission, kRingtoneRequestConversionFailed);
    return;
  }

  if (output == RingtoneOutput::kMidi) {
    std::string partName;
    if (!WriteMmsPartFile(submission, MidiPartName(fileName), data, &partName)) {
      RingtoneErrorPage(connection, submission, kRingtoneRequestConversionFailed);
      return;
    }
    if (!ResubmitAsMms(connection, submission, {"", "Ringtone%20Delivery", partName, true})) {
      RingtoneErrorPage(connection, submission, kRingtoneRequestConversionFailed);
    }
    return;
  }

  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const unsigned maxSegments = options->maxRingToneFragmentCount == 0 ? 6 : options->maxRingToneFragmentCount;
  const bool concat16 = options->concatRef16Bit;
  const unsigned reference = GetNextMessageRef();
  std::string error;
  SmsSegmentPlan plan;
  plan.admissionContentGiven = true;
  bool built = false;
  if (output == RingtoneOutput::kEms || output == RingtoneOutput::kEmsShort) {
    plan = BinarySegmentPlan("Ringtone", nullptr, submission.pid, submission.dcs);
    plan.admissionBinary = false;
    plan.admissionData = data;
    const EmsMelody melody = SplitEmsMelody(data, output == RingtoneOutput::kEmsShort);
    built = BuildEmsRingtoneSegments(melody, concat16, maxSegments, reference, &plan.segments, &error);
  } else if (output == RingtoneOutput::kNokia) {
    plan = BinarySegmentPlan("Ringtone", nullptr, options->pushPID, options->pushDCS);
    plan.admissionUdh = "06050415810000";
    plan.admissionData = data;
    built = BuildNokiaRingtoneSegments(data, concat16, maxSegments, reference, &plan.segments, &error);
  } else {
    plan = BinarySegmentPlan("Ringtone", nullptr, 0x00, 0x00);
    plan.binary = false;
    plan.admissionBinary = false;
    plan.separateFiles = true;
    plan.admissionUdh = "06050415810000";
    plan.admissionData = data;
    built = BuildNokiaTextRingtoneSegments(data, maxSegments, reference, &plan.segments, &error);
  }
  if (!built) {
    RingtoneErrorPage(connection, submission, error);
    return;
  }
  plan.admissionContentGiven = true;
  plan.admissionSegments = static_cast<unsigned>(plan.segments.size());
  SubmitSegmentPlan(connection, submission, plan);
}
