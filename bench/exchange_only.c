/* The floor of the collector exchange: a static C program that does only
 * what no adapter can leave out when it talks to a collector, and nothing
 * else. It reads the endpoint descriptor named by its one argument, takes the
 * socket path and "collector_epoch" from it with a plain text search (no
 * checks), connects, asks the socket for its peer (SO_PEERCRED), writes one
 * small envelope frame (the length prefix, then the text), waits for the
 * one-byte acknowledgement and exits 0. It reads no standard input, parses
 * no payload and verifies nothing. The adapter's figures are read against
 * this one to tell the adapter's own work from the cost of the exchange on
 * the machine at hand.
 *
 *   exchange_only /path/to/endpoint.json
 *
 * Exits 1 when the exchange did not complete, so a benchmark round notices. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* Copies the string value that follows `"name":"` in `text` into `out`. */
static int find_text(const char* text, const char* name, char* out, size_t room) {
  char pattern[64];
  snprintf(pattern, sizeof pattern, "\"%s\":\"", name);
  const char* at = strstr(text, pattern);
  if (at == NULL) return 0;
  at += strlen(pattern);
  const char* end = strchr(at, '"');
  if (end == NULL || (size_t)(end - at) >= room) return 0;
  memcpy(out, at, (size_t)(end - at));
  out[end - at] = '\0';
  return 1;
}

static int send_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
    if (sent <= 0) return 0;
    bytes += sent;
    length -= (size_t)sent;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  char descriptor[4096];
  const int file = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (file < 0) return 1;
  const ssize_t length = read(file, descriptor, sizeof descriptor - 1);
  close(file);
  if (length <= 0) return 1;
  descriptor[length] = '\0';

  struct sockaddr_un address = {.sun_family = AF_UNIX};
  char epoch[128];
  if (!find_text(descriptor, "socket_path", address.sun_path, sizeof address.sun_path) ||
      !find_text(descriptor, "collector_epoch", epoch, sizeof epoch)) {
    return 1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) return 1;
  struct ucred peer;
  socklen_t peer_size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) return 1;

  char text[512];
  const int text_length = snprintf(
      text, sizeof text,
      "{\"schema_version\":1,\"collector_epoch\":\"%s\",\"installation_id\":\"inst-1\","
      "\"consent_revision\":3,\"agent_id\":\"claude-code\",\"agent_version\":\"2.1.318\","
      "\"event\":{\"adapter_version\":\"2.1.318\",\"agent\":\"claude-code\",\"kind\":\"tool_finished\","
      "\"native_session_id\":\"4f0c2b8e-9a51-4c53-b1de-7d0f2e6a1c3b\",\"schema_version\":1}}",
      epoch);
  if (text_length <= 0 || (size_t)text_length >= sizeof text) return 1;
  const uint32_t n = (uint32_t)text_length;
  const char prefix[4] = {(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
  char acknowledgement;
  if (!send_all(fd, prefix, sizeof prefix) || !send_all(fd, text, (size_t)text_length) ||
      recv(fd, &acknowledgement, 1, 0) != 1) {
    return 1;
  }
  close(fd);
  return 0;
}
