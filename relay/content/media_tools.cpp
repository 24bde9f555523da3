// Preview sizes and file sizes for the media tools.
#include "relay/content/media_tools.h"

#include <sys/stat.h>

#include "relay/foundation/relay_settings.h"

unsigned GetImagePreviewWidth() {
  const unsigned width = RelaySettings()->imagePreviewWidth;
  return width == 0 ? 320 : width;
}

unsigned GetImagePreviewHeight() {
  const unsigned height = RelaySettings()->imagePreviewHeight;
  return height == 0 ? 320 : height;
}

uint64_t GetFileSizeByName(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}
