// The media conversion tools of content adaptation and message pages: preview sizes and
// file sizes.
#pragma once

#include <cstdint>
#include <string>

// [ORLIX] ImagePreviewWidth / ImagePreviewHeight; 0 counts as 320.
unsigned GetImagePreviewWidth();
unsigned GetImagePreviewHeight();

// The size of a file in bytes; 0 when it cannot be read.
uint64_t GetFileSizeByName(const std::string& path);
