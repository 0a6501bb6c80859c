/* The floor for big payloads: reads standard input to its end, at most
 * 1 MiB + 1 bytes, into one uninitialised buffer (as the adapter does) and
 * exits 0, doing nothing else. The adapter's 1 MiB figure is read as a ratio
 * to this one: the pages that the payload fills are paid by both. */

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

enum { kCapacity = (1 << 20) + 1 };

int main(void) {
  char* buffer = malloc(kCapacity);
  if (buffer == NULL) return 1;
  size_t filled = 0;
  while (filled < kCapacity) {
    const ssize_t got = read(STDIN_FILENO, buffer + filled, kCapacity - filled);
    if (got > 0) {
      filled += (size_t)got;
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return 1;
    }
  }
  free(buffer);
  return 0;
}
