// The media tools of content adaptation, message pages and mail copies: images measured by
// ImageMagick, videos measured and converted by ffmpeg, WAV resampled by SoX and turned into
// AMR-NB and back by our AMR converter (amrconv). Each tool is a separate program started
// from an argument vector; the outcome is judged only by the files it writes.
//
// Subtle: a tool still running after 300 s is left running (and reaped later), so a caller
// must treat a missing output as a failed conversion, never wait again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// [ORLIX] ImagePreviewWidth / ImagePreviewHeight; 0 counts as 320.
unsigned GetImagePreviewWidth();
unsigned GetImagePreviewHeight();

// The size of a file in bytes; 0 when it cannot be read.
uint64_t GetFileSizeByName(const std::string& path);

// Width and height of an image (first frame); both 0 when unknown.
void RelayGetImageAttributes(const std::string& path, unsigned* width, unsigned* height);

// Width, height and rotation (degrees, 0-359) of a video from ffmpeg's report; 0 when unknown.
void GetVideoAttributes(const std::string& path, unsigned* width, unsigned* height, unsigned* rotation);
// The same facts read from a report's text: a "rotate : N" tag or a display matrix's
// "rotation of N degrees" (-90 is 270), and the first "WxH" with at least two digits before
// the "x".
void ParseVideoReport(std::string_view report, unsigned* width, unsigned* height, unsigned* rotation);

// Video conversion into the type the output's extension names, turned upright (ffmpeg does
// that for a video whose rotation it reports).
void ConvertVideo(const std::string& input, const std::string& output, unsigned rotation);

// WAV to AMR-NB (10.2 kbit/s) and back; the output file exists when the conversion worked.
void ConvertWAVtoAMR(const std::string& input, const std::string& output);
void ConvertAMRtoWAV(const std::string& input, const std::string& output);
