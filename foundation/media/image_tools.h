// Images measured and converted by ImageMagick's identify and convert (pictures of picture
// messages, content adaptation of the relay). The programs come from the "ImageBin" folder
// of the program folder when it holds them (a site's own build, or a test's stand-ins), else
// from the system's package in /usr/bin; never from PATH, where an unrelated "convert" may
// come first.
//
// Subtle: a multi-frame input (an animated GIF) gives one size line per frame and one output
// file per frame, "<stem>-N.<ext>" (older builds: "<output>.N"); the size is read from the
// first line only, frame 0 becomes the output and every other frame is removed.
#pragma once

#include <cstdint>
#include <string>

// How long one image program may run; one still running then is left running and reaped.
constexpr uint32_t kImageProgramWaitMs = 300000;

// The path of an ImageMagick program ("identify", "convert"): <program folder>/ImageBin/<name>
// when that is an executable file, else /usr/bin/<name>; "" when neither exists.
std::string ImageProgramPath(const char* name);

// The width and height of the image in pixels (first frame); both 0 when they cannot be found.
void GetImageAttributes(const std::string& imagePath, unsigned* width, unsigned* height);

// Converts the image into the format the output's extension names: resized to width x height
// when both are given (not 0), monochrome unless keepColour. No result: the caller looks for
// the output file, which holds frame 0 of a multi-frame input.
void ConvertImage(const std::string& inputPath, const std::string& outputPath, bool keepColour,
                  unsigned width, unsigned height);
