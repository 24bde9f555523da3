// EMS text (bold, italic, colours, predefined sounds and animations as user data header
// elements, over up to 20 concatenated segments) and voice-mail, fax, e-mail, other and video
// waiting indications from the URL interface.
//
// Subtle: an element's position counts characters as the handset decodes them: in GSM mode a
// character is one position whatever its UTF-8 length (an escape pair too), in UCS-2 mode a
// 16-bit unit. The segment-size estimate counts UTF-8 octets (an escape pair as its two
// septets), which never comes out short.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/charset/charset.h"
#include "foundation/charset/charset_names.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/server/request_params.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/text_helpers.h"
#include "gateway/web/media/media_messages.h"
#include "gateway/web/media/media_request_input.h"
#include "gateway/web/submit/url_submit.h"
#include "platform/gsm7/segments.h"

namespace {

constexpr unsigned kMaxEmsSegments = 20;
constexpr size_t kMaxEmsTextLength = 8191;
constexpr uint8_t kNoColour = 255;

std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
  char text[64];
  std::snprintf(text, sizeof(text), format, a, b, c, d);
  return text;
}

struct NamedValue {
  const char* name;
  uint8_t value;
};

constexpr NamedValue kColours[] = {{"black", 0},  {"gray", 8},   {"grey", 8},    {"white", 9},
                                   {"red", 10},   {"yellow", 11}, {"green", 12}, {"cyan", 13},
                                   {"blue", 14},  {"magenta", 15}, {"purple", 15}};
constexpr NamedValue kSounds[] = {{"chimesh", 0}, {"chimesl", 1}, {"ding", 2}, {"tada", 3},    {"noti", 4},
                                  {"drum", 5},    {"clap", 6},    {"fan", 7},  {"chordsh", 8}, {"chordsl", 9}};
constexpr NamedValue kAnimations[] = {{"flir", 0}, {"glad", 1},  {"scep", 2},  {"skep", 2},  {"sad", 3},
                                      {"wow", 4},  {"cry", 5},   {"wink", 6},  {"laug", 7},  {"indi", 8},
                                      {"inlo", 9}, {"love", 9},  {"conf", 10}, {"tong", 11}, {"ang", 12},
                                      {"glas", 13}, {"dev", 14}};

struct EmsSegmentBuild {
  std::string elements;  // hex
  std::string text;      // UCS-2 hex, or UTF-8 in GSM mode
  // Octets the size estimate counts: UTF-8 octets, or the septets where an ASCII character
  // takes an escape pair (so the estimate never comes out short).
  unsigned estimateOctets = 0;
};

// The walk over the marked-up text.
class EmsTextBuilder {
 public:
  EmsTextBuilder(bool ucs2, bool concatRef16Bit) : ucs2_(ucs2), concat16_(concatRef16Bit) { segments_.emplace_back(); }

  void Walk(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && !stopped_) {
      if (text[i] == '<') {
        i = Tag(text, i);
      } else {
        i = Character(text, i);
      }
    }
    CloseFormatting();
  }

  std::vector<EmsSegmentBuild>& Segments() { return segments_; }

 private:
  EmsSegmentBuild& Current() { return segments_.back(); }

  unsigned TextSize(const EmsSegmentBuild& segment) const {
    if (ucs2_) return static_cast<unsigned>(segment.text.size());
    const unsigned n = segment.estimateOctets;
    return 2 * (7 * (n / 8) + n % 8);
  }

  bool Full(unsigned limit, unsigned adding) const {
    const EmsSegmentBuild& segment = segments_.back();
    return segment.elements.size() + TextSize(segment) + adding + 10 > limit;
  }

  bool Styled() const { return mode_ != 0 || colour_ != kNoColour; }

  // Writes the covered characters into the open element, or drops an element that covers none.
  void CloseFormatting() {
    if (open_ == std::string::npos) return;
    std::string& elements = Current().elements;
    if (covered_ == 0) {
      const size_t length = colourOpen_ ? 14 : 12;
      elements.erase(open_, length);
    } else {
      const std::string count = Format("%02X", covered_ & 0xFF);
      elements.replace(open_ + 6, 2, count);
    }
    open_ = std::string::npos;
    covered_ = 0;
  }

  void OpenFormatting() {
    open_ = Current().elements.size();
    covered_ = 0;
    colourOpen_ = colour_ != kNoColour;
    Current().elements += colourOpen_ ? Format("0A04%02X00%02X%02X", position_ & 0xFF, mode_, colour_)
                                      : Format("0A03%02X00%02X", position_ & 0xFF, mode_);
  }

  // Closes the current segment and starts the next one; false at the last one (the walk stops).
  bool NextSegment(bool reopen) {
    CloseFormatting();
    if (segments_.size() >= kMaxEmsSegments) {
      stopped_ = true;
      return false;
    }
    segments_.emplace_back();
    position_ = 0;
    if (reopen && Styled()) OpenFormatting();
    return true;
  }

  size_t Character(std::string_view text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
    if (lead >= 0x80 && lead < 0xC0) length = 1;
    const bool cut = i + length > text.size();
    if (cut) length = text.size() - i;
    std::string hex;
    unsigned positions = 1;
    if (ucs2_) {
      uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      if (cut || code == 0) code = 0x20;
      if (code > 0xFFFF && code <= 0x10FFFF) {
        // A surrogate pair, never split between two segments.
        code -= 0x10000;
        hex = Format("%04X%04X", 0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF));
        positions = 2;
      } else {
        hex = Format("%04X", code > 0xFFFF ? 0x20 : code);
      }
    }
    const unsigned adding = ucs2_ ? static_cast<unsigned>(hex.size()) : 2;
    if (Full(268, adding - (ucs2_ ? 4 : 2)) && !NextSegment(true)) return text.size();
    EmsSegmentBuild& segment = Current();
    if (ucs2_) {
      segment.text += hex;
    } else {
      const std::string character(text.substr(i, length));
      const unsigned septets = GetGSM7Length(character.c_str());
      segment.text += character;
      segment.estimateOctets += septets > length ? septets : static_cast<unsigned>(length);
    }
    position_ += positions;
    if (open_ != std::string::npos) covered_ += positions;
    return i + length;
  }

  // The value after a tag name: a name after "=" (one optional quote skipped), or a number.
  static bool TagValue(std::string_view text, size_t* i, const NamedValue* names, size_t nameCount, uint8_t* value) {
    size_t at = *i;
    while (at < text.size() && text[at] != '=' && text[at] != '>' && !(text[at] >= '0' && text[at] <= '9')) ++at;
    bool found = false;
    if (at < text.size() && text[at] == '=') {
      ++at;
      if (at < text.size() && (text[at] == '"' || text[at] == '\'')) ++at;
      for (size_t k = 0; k < nameCount; ++k) {
        if (StartsWithNoCase(text.substr(at), names[k].name)) {
          *value = names[k].value;
          found = true;
          break;
        }
      }
    } else if (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      unsigned number = 0;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') number = number * 10 + (text[at++] - '0');
      *value = static_cast<uint8_t>(number);
      found = true;
    }
    *i = SkipPastClose(text, at);
    return found;
  }

  static size_t SkipPastClose(std::string_view text, size_t at) {
    const size_t close = text.find('>', at);
    return close == std::string_view::npos ? text.size() : close + 1;
  }

  void ChangeFormatting(uint8_t mode, uint8_t colour) {
    if (mode == mode_ && colour == colour_) return;
    CloseFormatting();
    mode_ = mode;
    colour_ = colour;
    if (!Styled()) return;
    if (Full(268, 0) && !NextSegment(false)) return;
    OpenFormatting();
  }

  void AddElement(const std::string& element, unsigned limit) {
    if (Full(limit, 0) && !NextSegment(true)) return;
    Current().elements += element;
  }

  size_t Tag(std::string_view text, size_t i) {
    const std::string_view rest = text.substr(i);
    struct Switch {
      const char* tag;
      uint8_t set;
      uint8_t clear;
    };
    static constexpr Switch kSwitches[] = {
        {"<b>", 0x10, 0},      {"</b>", 0, 0x10},         {"<i>", 0x20, 0},       {"</i>", 0, 0x20},
        {"<u>", 0x40, 0},      {"</u>", 0, 0x40},         {"<strike>", 0x80, 0},  {"</strike>", 0, 0x80},
        {"<small>", 0x08, 0x04}, {"</small>", 0, 0x08},   {"<big>", 0x04, 0x08},  {"</big>", 0, 0x04},
    };
    for (const Switch& s : kSwitches) {
      if (StartsWithNoCase(rest, s.tag)) {
        ChangeFormatting(static_cast<uint8_t>((mode_ & ~s.clear) | s.set), colour_);
        return i + std::strlen(s.tag);
      }
    }
    uint8_t value = 0;
    for (const char* tag : {"<color", "<colour"}) {
      if (StartsWithNoCase(rest, tag)) {
        size_t at = i + std::strlen(tag);
        if (TagValue(text, &at, kColours, std::size(kColours), &value)) ChangeFormatting(mode_, value);
        return at;
      }
    }
    for (const char* tag : {"</color", "</colour"}) {
      if (StartsWithNoCase(rest, tag)) {
        // Back to the handset's own colours.
        ChangeFormatting(mode_, kNoColour);
        return SkipPastClose(text, i);
      }
    }
    if (StartsWithNoCase(rest, "<animation")) {
      size_t at = i + 10;
      if (TagValue(text, &at, kAnimations, std::size(kAnimations), &value)) {
        AddElement(Format("0D02%02X%02X", position_ & 0xFF, value), concat16_ ? 266 : 268);
      }
      return at;
    }
    if (StartsWithNoCase(rest, "<sound")) {
      size_t at = i + 6;
      if (TagValue(text, &at, kSounds, std::size(kSounds), &value)) {
        AddElement(Format("0B02%02X%02X", position_ & 0xFF, value), 268);
      }
      return at;
    }
    return SkipPastClose(text, i);
  }

  bool ucs2_;
  bool concat16_;
  std::vector<EmsSegmentBuild> segments_;
  uint8_t mode_ = 0;
  uint8_t colour_ = kNoColour;
  unsigned position_ = 0;
  size_t open_ = std::string::npos;  // where the open formatting element starts in the elements
  bool colourOpen_ = false;
  unsigned covered_ = 0;
  bool stopped_ = false;
};

// GSM septets of the UTF-8 text packed behind a header of headerOctets.
std::string PackedGsm(const std::string& text, unsigned headerOctets, unsigned maxCharacters) {
  std::vector<unsigned char> septets(kGSM7UnlimitedOutputSize + 1);
  unsigned count = maxCharacters;
  UTF8ToGSM7(text.c_str(), septets.data(), &count);
  if (maxCharacters != 0 && count > maxCharacters) count = maxCharacters;
  std::vector<char> hex(2 * count + 8, '\0');
  PackSeptetsToHex(septets.data(), count, hex.data(), static_cast<unsigned>(hex.size()), headerOctets);
  return hex.data();
}

unsigned ParseCount(const std::string& text) {
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    if (value < 100000) value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0) return 1;
  return value > 255 ? 255 : static_cast<unsigned>(value);
}

}  // namespace

EmsTextResult BuildEmsText(const std::string& text, bool concatRef16Bit, unsigned (*nextReference)()) {
  EmsTextResult result;
  result.ucs2 = UTF8StringRequiresUnicodeEncoding(text.c_str());
  EmsTextBuilder builder(result.ucs2, concatRef16Bit);
  builder.Walk(text);
  std::vector<EmsSegmentBuild>& built = builder.Segments();
  const unsigned count = static_cast<unsigned>(built.size());
  const unsigned reference = count > 1 ? nextReference() : 0;
  for (unsigned k = 1; k <= count; ++k) {
    EmsSegmentBuild& segment = built[k - 1];
    if (count > 1) {
      segment.elements.insert(0, concatRef16Bit ? Format("0804%04X%02X%02X", reference & 0xFF, count, k)
                                                : Format("0003%02X%02X%02X", reference & 0xFF, count, k));
    }
    SmsSegment out;
    if (!segment.elements.empty()) out.udh = Format("%02X", static_cast<unsigned>(segment.elements.size() / 2)) + segment.elements;
    if (result.ucs2) {
      out.data = segment.text;
      result.binary = true;
    } else if (!out.udh.empty()) {
      out.data = PackedGsm(segment.text, static_cast<unsigned>(out.udh.size() / 2), 0);
      result.binary = true;
    } else {
      out.data = segment.text;
    }
    result.segments.push_back(std::move(out));
  }
  return result;
}

VoiceMailIndication BuildVoiceMailIndication(const std::string& value, const std::string& countText,
                                             const std::string& text) {
  struct Row {
    const char* value;
    uint8_t dcs;
    uint8_t type;
    bool on;
  };
  static constexpr Row kRows[] = {
      {"FaxOn", 0xC9, 0x01, true},    {"FaxOff", 0xC1, 0x01, false},   {"EMailOn", 0xCA, 0x02, true},
      {"EMailOff", 0xC2, 0x02, false}, {"OtherOn", 0xCB, 0x03, true},  {"OtherOff", 0xC3, 0x03, false},
      {"VideoOn", 0xCB, 0x07, true},  {"VideoOff", 0xC3, 0x07, false},
  };
  Row chosen{"", 0xC0, 0x00, false};
  bool matched = false;
  for (const Row& row : kRows) {
    if (value.size() == std::strlen(row.value) && StartsWithNoCase(value, row.value)) {
      chosen = row;
      matched = true;
      break;
    }
  }
  if (!matched && IsTrueSetting(value.c_str())) chosen = {"", 0xC8, 0x00, true};

  VoiceMailIndication indication;
  indication.dcs = chosen.dcs;
  indication.udh = Format("040102%02X%02X", chosen.type, chosen.on ? ParseCount(countText) : 0);
  if (text.empty()) return indication;
  if (UTF8StringRequiresUnicodeEncoding(text.c_str())) {
    std::vector<uint16_t> units(text.size() + 2);
    unsigned count = UTF8ToUCS2(text.c_str(), units.data(), static_cast<unsigned>(units.size()));
    if (count > 60) count = units[59] >= 0xD800 && units[59] <= 0xDBFF ? 59 : 60;
    for (unsigned i = 0; i < count; ++i) indication.data += Format("%04X", units[i]);
    indication.dcs = static_cast<uint8_t>(indication.dcs + 0x20);
  } else {
    // The whole escape pair or nothing: at most 140 septets.
    std::vector<unsigned char> septets(kGSM7UnlimitedOutputSize + 1);
    unsigned count = 0;
    UTF8ToGSM7(text.c_str(), septets.data(), &count);
    if (count > 140) {
      const std::string_view all(reinterpret_cast<const char*>(septets.data()), count);
      const std::vector<unsigned> ends = gsm7::SliceSeptets(all, {140, 5, 5});
      count = ends.empty() ? 0 : ends.front();
    }
    std::vector<char> hex(2 * count + 8, '\0');
    PackSeptetsToHex(septets.data(), count, hex.data(), static_cast<unsigned>(hex.size()), 5);
    indication.data = hex.data();
    indication.dcs = static_cast<uint8_t>(indication.dcs + 0x10);
  }
  return indication;
}

void ProcessVoiceMailRequest(const WebConnection& connection, UrlSubmission& submission) {
  std::string value;
  std::string count;
  GetRequestParameter(submission.request, "VoiceMail", &value, 50);
  GetRequestParameter(submission.request, "VoiceMailMessageCount", &count, 20);
  const VoiceMailIndication indication =
      BuildVoiceMailIndication(value, count, submission.binary ? std::string() : submission.text);
  SmsSegmentPlan plan = BinarySegmentPlan("VoiceMail", nullptr, 0x00, indication.dcs);
  plan.segments.push_back({indication.udh, indication.data});
  plan.admissionContentGiven = true;
  plan.admissionUdh = indication.udh;
  plan.admissionData = indication.data;
  SubmitSegmentPlan(connection, submission, plan);
}

void ProcessEmsTextRequest(const WebConnection& connection, UrlSubmission& submission) {
  std::string text;
  GetRequestParameter(submission.request, "EMSText", &text, kMaxEmsTextLength);
  std::string charset;
  GetRequestParameter(submission.request, "charset", &charset, 100);
  const unsigned codePage = charset.empty() || StartsWithNoCase(charset, "utf-8") ? 0 : GetCodePageForCharset(charset.c_str());
  if (codePage != 0) {
    std::vector<char> buffer(4 * text.size() + 16, '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    if (CodePageToUTF8(buffer.data(), static_cast<unsigned>(buffer.size()), codePage)) text = buffer.data();
  }
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  EmsTextResult built = BuildEmsText(text, options->concatRef16Bit, [] { return static_cast<unsigned>(GetNextMessageRef()); });
  SmsSegmentPlan plan =
      BinarySegmentPlan("EMSText", "EMSTText", submission.pid, built.ucs2 ? uint8_t{0x08} : submission.dcs);
  plan.binary = built.binary;
  plan.admissionBinary = false;
  plan.admissionContentGiven = true;
  plan.admissionData = text;
  plan.segments = std::move(built.segments);
  plan.admissionSegments = static_cast<unsigned>(plan.segments.size());
  SubmitSegmentPlan(connection, submission, plan);
}
