// Picture messages from the URL interface: one JPEG, GIF, PNG or BMP image sent as an MMS,
// as a Nokia picture message (OTA bitmap to port 5514) or as EMS variable pictures in strips.
//
// Subtle: the image and its bitmap are worked on under unique temporary names, never under
// the name the request gives, so two requests with the same upload name never convert each
// other's image; only the MMS form keeps a readable name, numbered when it is taken.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/charset/charset.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/server/request_params.h"
#include "foundation/media/image_tools.h"
#include "foundation/state/gateway_state.h"
#include "gateway/web/media/media_messages.h"
#include "gateway/web/media/media_request_input.h"
#include "gateway/web/submit/url_submit.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kPictureRequestTag[] = "ThreadProcessConnection";
constexpr char kConversionTitle[] = "Picture Message Conversion Failed";
constexpr char kWidthError[] =
    "Picture images must have a width size that is a multiple of 8 (example: 8, 16, 24, 32, 40, etc.)";
constexpr char kConversionFailed[] = "Picture conversion failed";
constexpr char kSizeError[] = "Picture conversion failed - size error";
constexpr char kTooWideWithText[] = "Picture is too large (wide) for selected output format with included text";
constexpr char kTooWide[] = "Picture is too large (wide) for selected output format";
constexpr char kTooLarge[] = "Picture is too large for selected output format";
// Room for a number and the extension in a file name of the file system.
constexpr size_t kPictureRequestMaxNameLength = 200;
constexpr size_t kMaxTextLength = 8191;

std::atomic<unsigned> g_pictureNameCounter{1};

std::string PictureRequestFormat(const char* format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
  char text[64];
  std::snprintf(text, sizeof(text), format, a, b, c, d);
  return text;
}

void AppendHex(std::string* hex, std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    *hex += kDigits[byte >> 4];
    *hex += kDigits[byte & 15];
  }
}

void AppendLength16(std::string* out, size_t length) {
  *out += static_cast<char>((length >> 8) & 0xFF);
  *out += static_cast<char>(length & 0xFF);
}

// The picture's name: the upload's or the URL's, made safe, else "picture-NNN"; cut at its
// first "." and given the kind's extension.
std::string PictureName(const std::string& given, const char* extension) {
  std::string name = SafePartName(given, kPictureRequestMaxNameLength);
  name = name.substr(0, name.find('.'));
  if (name.empty()) name = PictureRequestFormat("picture-%03u", g_pictureNameCounter.fetch_add(1));
  return name + extension;
}

// Removes a temporary file when the request is done with it.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() {
    if (!path.empty()) unlink(path.c_str());
  }
};

// Writes the image under a unique temporary name, measures it and converts it to an OTA
// bitmap. False with the error text.
bool MakeOtaBitmap(const std::string& image, const char* extension, unsigned* width, unsigned* height,
                   std::string* bitmap, std::string* error) {
  const std::string folder = RequestTempFolder();
  char imageName[kQuillonPathSize];
  SharedFile imageFile;
  if (!CreateUniqueTempFile(imageName, folder.c_str(), extension + 1, &imageFile) ||
      !WriteFully(imageFile.Fd(), image.data(), image.size()) || imageFile.Close() != FileStatus::kOk) {
    WriteDebugLogF(kPictureRequestTag, "Unable to write the image to %s", folder.c_str());
    *error = kConversionFailed;
    return false;
  }
  const RemovedAtEnd imageRemoved{imageName};
  GetImageAttributes(imageName, width, height);
  if (*width == 0 || *height == 0 || *width % 8 != 0) {
    *error = kWidthError;
    return false;
  }
  char bitmapName[kQuillonPathSize];
  SharedFile bitmapFile;
  if (!CreateUniqueTempFile(bitmapName, folder.c_str(), "otb", &bitmapFile) || bitmapFile.Close() != FileStatus::kOk) {
    *error = kConversionFailed;
    return false;
  }
  const RemovedAtEnd bitmapRemoved{bitmapName};
  ConvertImage(imageName, bitmapName, false, 0, 0);
  SharedFile converted;
  if (OpenForReading(bitmapName, &converted) != FileStatus::kOk || !ReadWholeFileContents(converted.Fd(), bitmap) ||
      bitmap->empty()) {
    *error = kConversionFailed;
    return false;
  }
  return true;
}

std::string Concatenation(bool concatRef16Bit, unsigned reference, unsigned count, unsigned number) {
  return concatRef16Bit ? PictureRequestFormat("0804%04X%02X%02X", reference & 0xFFFF, count, number)
                        : PictureRequestFormat("0003%02X%02X%02X", reference & 0xFF, count, number);
}

}  // namespace

const char* PictureExtension(const std::string& data) {
  const auto starts = [&data](std::string_view magic) { return data.compare(0, magic.size(), magic) == 0; };
  if (starts("\xFF\xD8\xFF")) return ".jpg";
  if (starts("GIF")) return ".gif";
  if (starts("\x89PNG")) return ".png";
  if (starts("BM")) return ".bmp";
  return "";
}

std::string NokiaPicturePayload(const std::string& text, const std::string& otaBitmap) {
  std::string payload = "0";
  if (text.empty()) {
    payload += std::string(3, '\0');
  } else {
    std::vector<char> latin(2 * text.size() + 16, '\0');
    std::memcpy(latin.data(), text.data(), text.size());
    bool latinText = UTF8ToWindows1252(latin.data(), static_cast<unsigned>(latin.size()));
    std::string latinBytes = latin.data();
    if (latinText) {
      std::vector<char> back(4 * latinBytes.size() + 16, '\0');
      std::memcpy(back.data(), latinBytes.data(), latinBytes.size());
      latinText = Windows1252ToUTF8(back.data(), static_cast<unsigned>(back.size())) && EqualsNoCase(back.data(), text);
    }
    if (latinText) {
      payload += '\0';
      AppendLength16(&payload, latinBytes.size());
      payload += latinBytes;
    } else {
      std::vector<uint16_t> units(text.size() + 2);
      const unsigned count = UTF8ToUCS2(text.c_str(), units.data(), static_cast<unsigned>(units.size()));
      payload += '\x01';
      AppendLength16(&payload, 2 * count);
      for (unsigned i = 0; i < count; ++i) {
        payload += static_cast<char>(units[i] >> 8);
        payload += static_cast<char>(units[i] & 0xFF);
      }
    }
  }
  payload += '\x02';
  AppendLength16(&payload, otaBitmap.size());
  payload += otaBitmap;
  return payload;
}

bool BuildNokiaPictureSegments(const std::string& payload, bool concatRef16Bit, unsigned maxSegments,
                               unsigned reference, std::vector<SmsSegment>* segments, std::string* error) {
  segments->clear();
  if (payload.size() <= 133) {
    std::string data;
    AppendHex(&data, payload);
    segments->push_back({"060504158A158A", data});
    return true;
  }
  const size_t perSegment = concatRef16Bit ? 127 : 128;
  const size_t count = (payload.size() + perSegment - 1) / perSegment;
  if (count > maxSegments || count > 255) {
    *error = kTooLarge;
    return false;
  }
  for (unsigned i = 1; i <= count; ++i) {
    std::string udh = (concatRef16Bit ? "0C0504158A158A" : "0B0504158A158A") +
                      Concatenation(concatRef16Bit, reference, static_cast<unsigned>(count), i);
    std::string data;
    AppendHex(&data, std::string_view(payload).substr((i - 1) * perSegment, perSegment));
    segments->push_back({udh, data});
  }
  return true;
}

bool BuildEmsPictureSegments(const EmsPicture& picture, const std::string& text, bool concatRef16Bit,
                             unsigned maxSegments, unsigned reference, std::vector<SmsSegment>* segments,
                             uint8_t* dcs, std::string* error) {
  segments->clear();
  error->clear();
  const unsigned h = picture.height;
  const unsigned W = picture.width / 8;
  const int r = concatRef16Bit ? 1 : 0;

  bool ucs2 = false;
  std::vector<uint16_t> units;
  std::vector<unsigned char> septets;
  unsigned T = 0;
  if (!text.empty()) {
    if (UTF8StringRequiresUnicodeEncoding(text.c_str())) {
      ucs2 = true;
      units.resize(text.size() + 2);
      units.resize(UTF8ToUCS2(text.c_str(), units.data(), static_cast<unsigned>(units.size())));
      T = 2 * static_cast<unsigned>(units.size());
      *dcs = 0x08;
    } else {
      septets.resize(kGSM7UnlimitedOutputSize + 1);
      unsigned count = 0;
      UTF8ToGSM7(text.c_str(), septets.data(), &count);
      septets.resize(count);
      T = count;
      *dcs = 0x00;
    }
  }

  // Every check runs; a later failure's text replaces an earlier one.
  if (T > 0 && T + h > 126) *error = kTooWideWithText;
  unsigned count = 1;
  unsigned first = W;
  unsigned following = W;
  if (T + W * h > 134) {
    const int F = (126 - r - static_cast<int>(T)) / static_cast<int>(h);
    const int G = (129 - r) / static_cast<int>(h);
    if (G <= 0 || F <= 0) {
      if (error->empty() || G <= 0) *error = kTooWide;
    } else {
      first = static_cast<unsigned>(F);
      following = static_cast<unsigned>(G);
      count = 1 + (W - first + following - 1) / following;
      if (count > maxSegments || count > 255) *error = kTooLarge;
    }
  }
  if (!error->empty()) return false;

  unsigned column = 0;
  for (unsigned i = 1; i <= count; ++i) {
    const unsigned w = i == 1 ? first : (W - column < following ? W - column : following);
    std::string udh;
    if (count == 1) {
      udh = PictureRequestFormat("%02X", w * h + 5);
    } else {
      udh = PictureRequestFormat("%02X", w * h + 10 + r + (i == 1 ? 3 : 0)) + Concatenation(concatRef16Bit, reference, count, i);
      if (i == 1) udh += PictureRequestFormat("1301%02X", count);
    }
    udh += PictureRequestFormat("12%02X00%02X%02X", w * h + 3, w, h);
    for (unsigned row = 0; row < h; ++row) {
      AppendHex(&udh, std::string_view(picture.rows).substr(row * W + column, w));
    }
    column += w;
    std::string data;
    if (i == 1 && ucs2) {
      for (size_t u = 0; u < units.size(); ++u) {
        if (udh.size() + data.size() > 276) break;
        // The two halves of a pair travel together or not at all.
        const bool high = units[u] >= 0xD800 && units[u] <= 0xDBFF && u + 1 < units.size();
        if (high && udh.size() + data.size() + 4 > 276) break;
        data += PictureRequestFormat("%04X", units[u]);
        if (high) data += PictureRequestFormat("%04X", units[++u]);
      }
    } else if (i == 1 && !septets.empty()) {
      const unsigned taken = septets.size() > 140 ? 140 : static_cast<unsigned>(septets.size());
      std::vector<char> hex(2 * 140 + 8, '\0');
      PackSeptetsToHex(septets.data(), taken, hex.data(), static_cast<unsigned>(hex.size()),
                       static_cast<unsigned>(udh.size() / 2));
      data = hex.data();
    }
    segments->push_back({udh, data});
  }
  return true;
}

void ProcessPictureMessageRequest(const WebConnection& connection, UrlSubmission& submission) {
  MediaInput input;
  ReadMediaInput(submission, {"PictureMessageDataText", "PictureMessageDataFile", "PictureMessageDataURL"}, &input);
  for (const char* hexMagic : {"FFD8FF", "474946", "89504E47", "424D"}) {
    if (StartsWithHexDigits(input.data, hexMagic)) {
      input.data = DecodeHexText(input.data);
      break;
    }
  }
  const char* extension = PictureExtension(input.data);
  if (*extension == '\0') {
    WriteDebugLog(kPictureRequestTag, "Unable to determine format of image data");
    UrlErrorPage(connection, submission, "400 Bad Request", "Invalid Picture Message Data",
                 "Unable to determine format of image data", "");
    return;
  }
  std::string form;
  GetRequestParameter(submission.request, "PictureMessageOut", &form, 50);
  const bool nokia = StartsWithNoCase(form, "Nokia");
  const bool ems = !nokia && StartsWithNoCase(form, "EMS");
  const std::string text = submission.binary ? "" : submission.text.substr(0, kMaxTextLength);

  if (!nokia && !ems) {
    std::string partName;
    const bool written = WriteMmsPartFile(submission, PictureName(input.name, extension), input.data, &partName);
    if (!written || !ResubmitAsMms(connection, submission, {text, "Picture%20Delivery", partName, false})) {
      UrlErrorPage(connection, submission, "400 Bad Request", kConversionTitle, "Image conversion failed",
                   "Image conversion failed");
    }
    return;
  }

  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const unsigned maxSegments = options->maxRingToneFragmentCount == 0 ? 6 : options->maxRingToneFragmentCount;
  const bool concat16 = options->concatRef16Bit;
  unsigned width = 0;
  unsigned height = 0;
  std::string bitmap;
  std::string error;
  SmsSegmentPlan plan = BinarySegmentPlan("PictureMessage", "PictureMessaage", options->pushPID, options->pushDCS);
  bool built = MakeOtaBitmap(input.data, extension, &width, &height, &bitmap, &error);
  if (built && nokia) {
    built = BuildNokiaPictureSegments(NokiaPicturePayload(text, bitmap), concat16, maxSegments, GetNextMessageRef(),
                                      &plan.segments, &error);
  } else if (built) {
    const size_t header = width > 255 || height > 255 ? 6 : 4;
    EmsPicture picture{width, height, bitmap.size() > header ? bitmap.substr(header) : ""};
    if (picture.rows.size() != static_cast<size_t>(width / 8) * height) {
      error = kSizeError;
      built = false;
    } else {
      built = BuildEmsPictureSegments(picture, text, concat16, maxSegments, GetNextMessageRef(), &plan.segments,
                                      &plan.dcs, &error);
    }
  }
  if (!built) {
    WriteDebugLogF(kPictureRequestTag, "%s", error.c_str());
    UrlErrorPage(connection, submission, "400 Bad Request", kConversionTitle, error, error);
    return;
  }
  plan.admissionContentGiven = true;
  plan.admissionUdh = "060504158A0000";
  plan.admissionSegments = static_cast<unsigned>(plan.segments.size());
  SubmitSegmentPlan(connection, submission, plan);
}
