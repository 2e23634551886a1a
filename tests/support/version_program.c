// A stand-in for the app's program in the updater's unit tests: a program of this machine that
// answers --version with the text after the last "\nanswer:" in its own file, which the tests
// append to a copy of it. The answer "hang" makes it never answer, as a program stuck before its
// first output would.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  FILE* self = fopen("/proc/self/exe", "rb");
  if (self == NULL) return 2;
  static char bytes[4 * 1024 * 1024];
  const size_t length = fread(bytes, 1, sizeof bytes - 1, self);
  fclose(self);
  bytes[length] = '\0';
  const char* marker = "\nanswer:";
  const char* answer = NULL;
  for (size_t at = 0; at + strlen(marker) <= length; ++at) {
    if (memcmp(bytes + at, marker, strlen(marker)) == 0) answer = bytes + at + strlen(marker);
  }
  if (answer == NULL) return 3;
  if (strncmp(answer, "hang", 4) == 0) {
    for (;;) pause();
  }
  fputs(answer, stdout);
  return 0;
}
