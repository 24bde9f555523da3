// The page and mail texts an operator may translate: [TranslateText] of ORLIX.INI, each key
// with its English default, read at each call so a change shows at once.
#pragma once

#include <string>

std::string GetTranslatedTextMultimediaMessage();  // "Multimedia Message"
std::string GetTranslatedTextSubject();            // "Subject"
std::string GetTranslatedTextFrom();               // "From"
std::string GetTranslatedTextDownloadImage();      // "View Full Size Picture"
std::string GetTranslatedTextDownloadAudio();      // "Listen"
std::string GetTranslatedTextDownloadVideo();      // "View Video"
std::string GetTranslatedTextDownloadFile();       // "Open File"
