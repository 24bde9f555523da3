// [TranslateText] getters.
#include "relay/delivery/shared/translated_text.h"

#include <vector>

#include "platform/quillon/quillon.h"

namespace {

std::string Translated(const char* key, const char* english, unsigned room) {
  std::vector<char> buffer(room + 1);
  ORLIXIniGetProfileString("TranslateText", key, english, buffer.data(), static_cast<unsigned>(buffer.size()));
  return std::string(buffer.data());
}

}  // namespace

std::string GetTranslatedTextMultimediaMessage() {
  return Translated("Multimedia Message", "Multimedia Message", 50);
}
std::string GetTranslatedTextSubject() { return Translated("Subject", "Subject", 40); }
std::string GetTranslatedTextFrom() { return Translated("From", "From", 40); }
std::string GetTranslatedTextDownloadImage() { return Translated("Download image", "View Full Size Picture", 40); }
std::string GetTranslatedTextDownloadAudio() { return Translated("Download audio", "Listen", 40); }
std::string GetTranslatedTextDownloadVideo() { return Translated("Download video", "View Video", 40); }
std::string GetTranslatedTextDownloadFile() { return Translated("Download file", "Open File", 40); }
