/* The floor for a scan: read the named file in 512-byte blocks to its end. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char block[512];
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  while (read(fd, block, sizeof block) > 0) continue;
  return close(fd) != 0;
}
