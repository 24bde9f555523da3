// The program the 2-way command tests start: prints each argument on its own line as
// "[argument]", with a backslash, CR and LF inside it written as "\\", "\r" and "\n", so a test
// reads back exactly the arguments it was given.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::fputc('[', stdout);
    for (const char* c = argv[i]; *c != '\0'; ++c) {
      if (*c == '\\') {
        std::fputs("\\\\", stdout);
      } else if (*c == '\r') {
        std::fputs("\\r", stdout);
      } else if (*c == '\n') {
        std::fputs("\\n", stdout);
      } else {
        std::fputc(*c, stdout);
      }
    }
    std::fputs("]\n", stdout);
  }
  return 0;
}
