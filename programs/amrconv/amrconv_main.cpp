// amrconv: WAV (8 kHz, 16-bit, mono PCM) to AMR-NB and back, in the AMR file format
// ("#!AMR\n" and one frame per 20 ms). The relay's e-mail copy and content adaptation start
// it; it never reads anything but the two files it is given.
//
// Subtle: the input comes from messages: every WAV chunk length is checked against the
// file, and a frame whose type byte names no AMR-NB mode ends the decoding there.
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSamplesPerFrame = 160;
constexpr char kAmrMagic[] = "#!AMR\n";
// Bytes after the type byte, by frame type (0-7 speech modes, 8 comfort noise, 15 no data).
constexpr int kFrameBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};

struct ModeName {
  const char* name;
  Mode mode;
};
constexpr ModeName kModes[] = {{"MR475", MR475}, {"MR515", MR515}, {"MR59", MR59},   {"MR67", MR67},
                               {"MR74", MR74},   {"MR795", MR795}, {"MR102", MR102}, {"MR122", MR122}};

bool ReadFile(const char* path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *bytes = text.str();
  return true;
}

bool WriteFile(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::remove(path);
    return false;
  }
  return true;
}

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
void PutLe32(std::string* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutLe16(std::string* b, uint16_t v) {
  b->push_back(static_cast<char>(v & 0xFF));
  b->push_back(static_cast<char>(v >> 8));
}

// The PCM samples of a WAV file that is 8 kHz, 16-bit, mono; false otherwise.
bool ReadWav(const std::string& wav, std::vector<int16_t>* samples) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
    std::fprintf(stderr, "not a WAV file\n");
    return false;
  }
  bool format = false;
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    const std::string id = wav.substr(at, 4);
    const uint32_t length = Le32(wav, at + 4);
    const size_t body = at + 8;
    const size_t available = wav.size() - body;
    const size_t size = length > available ? available : length;
    if (id == "fmt ") {
      if (size < 16) break;
      const uint16_t kind = Le16(wav, body);
      const uint16_t channels = Le16(wav, body + 2);
      const uint32_t rate = Le32(wav, body + 4);
      const uint16_t bits = Le16(wav, body + 14);
      if (kind != 1 || channels != 1 || rate != 8000 || bits != 16) {
        std::fprintf(stderr, "WAV must be 8000 Hz, 16-bit, mono PCM\n");
        return false;
      }
      format = true;
    } else if (id == "data" && format) {
      for (size_t i = 0; i + 1 < size; i += 2) samples->push_back(static_cast<int16_t>(Le16(wav, body + i)));
      return true;
    }
    at = body + size + (size & 1);
  }
  std::fprintf(stderr, "WAV without format or data\n");
  return false;
}

int WavToAmr(const char* input, const char* output, const char* modeName) {
  Mode mode = MR102;
  bool known = false;
  for (const ModeName& entry : kModes) {
    if (std::strcmp(entry.name, modeName) == 0) {
      mode = entry.mode;
      known = true;
    }
  }
  if (!known) {
    std::fprintf(stderr, "unknown mode %s\n", modeName);
    return 2;
  }
  std::string wav;
  std::vector<int16_t> samples;
  if (!ReadFile(input, &wav) || !ReadWav(wav, &samples)) return 1;
  void* encoder = Encoder_Interface_init(0);
  if (encoder == nullptr) return 1;
  std::string amr(kAmrMagic);
  for (size_t at = 0; at < samples.size(); at += kSamplesPerFrame) {
    short frame[kSamplesPerFrame] = {};
    for (int i = 0; i < kSamplesPerFrame && at + i < samples.size(); ++i) frame[i] = samples[at + i];
    unsigned char out[64];
    const int bytes = Encoder_Interface_Encode(encoder, mode, frame, out, 0);
    if (bytes > 0) amr.append(reinterpret_cast<char*>(out), static_cast<size_t>(bytes));
  }
  Encoder_Interface_exit(encoder);
  return WriteFile(output, amr) ? 0 : 1;
}

int AmrToWav(const char* input, const char* output) {
  std::string amr;
  if (!ReadFile(input, &amr) || amr.compare(0, 6, kAmrMagic) != 0) {
    std::fprintf(stderr, "not an AMR file\n");
    return 1;
  }
  void* decoder = Decoder_Interface_init();
  if (decoder == nullptr) return 1;
  std::string pcm;
  size_t at = 6;
  while (at < amr.size()) {
    const int type = (static_cast<unsigned char>(amr[at]) >> 3) & 0x0F;
    const size_t size = 1 + static_cast<size_t>(kFrameBytes[type]);
    if (type >= 12 && type != 15) break;  // no such frame type
    if (at + size > amr.size()) break;
    unsigned char frame[32] = {};
    std::memcpy(frame, amr.data() + at, size);
    short samples[kSamplesPerFrame];
    Decoder_Interface_Decode(decoder, frame, samples, 0);
    for (short sample : samples) PutLe16(&pcm, static_cast<uint16_t>(sample));
    at += size;
  }
  Decoder_Interface_exit(decoder);
  std::string wav = "RIFF";
  PutLe32(&wav, static_cast<uint32_t>(36 + pcm.size()));
  wav += "WAVEfmt ";
  PutLe32(&wav, 16);
  PutLe16(&wav, 1);
  PutLe16(&wav, 1);
  PutLe32(&wav, 8000);
  PutLe32(&wav, 16000);
  PutLe16(&wav, 2);
  PutLe16(&wav, 16);
  wav += "data";
  PutLe32(&wav, static_cast<uint32_t>(pcm.size()));
  wav += pcm;
  return WriteFile(output, wav) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "wav2amr") == 0) return WavToAmr(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "amr2wav") == 0) return AmrToWav(argv[2], argv[3]);
  std::fprintf(stderr, "usage: amrconv wav2amr <in.wav> <out.amr> <mode>\n       amrconv amr2wav <in.amr> <out.wav>\n");
  return 2;
}
