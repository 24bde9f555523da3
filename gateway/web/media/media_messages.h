// media/: the ringtone, picture, EMS and voice-mail branches, the media they read, and the SMS-IN attachments.
// The message branches of the URL interface that carry media or their meaning in the user
// data header: ringtones, picture messages, EMS text and voice-mail indications. Each runs
// on the request's connection thread and ends in an error page, in the MMS branch (a
// rewritten request), or in the submission's answer.
//
// The content builders below are the branches without their input and output, so each can
// be checked on its own.
#pragma once

#include <string>
#include <vector>

#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/web/url_submission.h"

void ProcessRingtoneRequest(const WebConnection& connection, UrlSubmission& submission);
void ProcessPictureMessageRequest(const WebConnection& connection, UrlSubmission& submission);
void ProcessEmsTextRequest(const WebConnection& connection, UrlSubmission& submission);
void ProcessVoiceMailRequest(const WebConnection& connection, UrlSubmission& submission);

// ---- Ringtones -------------------------------------------------------------------------------
enum class RingtoneOutput { kMidi = 3, kNokia = 4, kEms = 5, kEmsShort = 6, kNokiaText = 7 };
// "RingToneOut" by prefix, any case: NokiaSCKL, Nokia, EMSShort, EMS, MIDI; else MIDI.
RingtoneOutput RingtoneOutputFor(const std::string& value);

// The input format: 0 unknown, 1 RTTTL, 2 iMelody, 3 MIDI. May set *fileName (the MIDI part's
// name, from the RTTTL name or the iMelody "NAME:").
int DetectRingtoneFormat(const std::string& data, std::string* fileName);

// An iMelody text cut for EMS user-defined sounds.
struct EmsMelody {
  std::string head;   // up to and including "MELODY:" and its blanks, a BEAT:120 line removed
  std::string melody;
  std::string tail;
  std::string shortHead;  // the head without NAME, COMPOSER, BEAT, STYLE and VOLUME lines
  std::string shortTail;
};
EmsMelody SplitEmsMelody(const std::string& imelody, bool shortForm);

// The segments of each SMS form; false with the error text ("Ringtone is too large for
// selected output format"). reference is the concatenation reference of split content.
bool BuildEmsRingtoneSegments(const EmsMelody& melody, bool concatRef16Bit, unsigned maxSegments,
                              unsigned reference, std::vector<SmsSegment>* segments, std::string* error);
bool BuildNokiaRingtoneSegments(const std::string& hex, bool concatRef16Bit, unsigned maxSegments,
                                unsigned reference, std::vector<SmsSegment>* segments, std::string* error);
bool BuildNokiaTextRingtoneSegments(const std::string& hex, unsigned maxSegments, unsigned reference,
                                    std::vector<SmsSegment>* segments, std::string* error);

// ---- Pictures --------------------------------------------------------------------------------
// The extension (".jpg", ".gif", ".png", ".bmp") of the image kind its first octets show, or
// "" when none of them.
const char* PictureExtension(const std::string& data);

// The Nokia picture message payload: "0", the text item, the OTA bitmap item.
std::string NokiaPicturePayload(const std::string& text, const std::string& otaBitmap);
bool BuildNokiaPictureSegments(const std::string& payload, bool concatRef16Bit, unsigned maxSegments,
                               unsigned reference, std::vector<SmsSegment>* segments, std::string* error);

struct EmsPicture {
  unsigned width = 0;   // pixels, a multiple of 8
  unsigned height = 0;
  std::string rows;     // the bitmap without its header: width / 8 octets per row
};
// The variable-picture strips with the text in the first segment; *dcs gets the DCS the text
// needs (unchanged without text). False with the error text.
bool BuildEmsPictureSegments(const EmsPicture& picture, const std::string& text, bool concatRef16Bit,
                             unsigned maxSegments, unsigned reference, std::vector<SmsSegment>* segments,
                             uint8_t* dcs, std::string* error);

// ---- EMS text and voice mail -----------------------------------------------------------------
struct EmsTextResult {
  bool ucs2 = false;  // UCS-2 mode: DCS 0x08
  bool binary = false;
  std::vector<SmsSegment> segments;
};
// The EMS text (UTF-8 with markup) in at most 20 segments. nextReference is called once when
// the text needs more than one segment.
EmsTextResult BuildEmsText(const std::string& text, bool concatRef16Bit, unsigned (*nextReference)());

struct VoiceMailIndication {
  uint8_t dcs = 0xC0;
  std::string udh;
  std::string data;
};
// The indication of a "VoiceMail" value and count text, with the optional text.
VoiceMailIndication BuildVoiceMailIndication(const std::string& value, const std::string& countText,
                                             const std::string& text);
