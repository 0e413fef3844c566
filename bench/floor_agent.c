// The least an agent doing korvid's scheduled work on this bench can cost: a
// 5 s tick; each tick the processor reading's two samples of /proc/stat 500 ms
// apart and the memory reading; every other tick a file system reading and a
// report-sized exchange (1700 bytes out, 186 back) on a kept loopback TCP
// connection. No TLS, no JSON, no signature, no threads: what is left is the
// cost of waking up and of the system calls themselves.
// Usage: floor_agent PORT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static char buf[8192];

static void readWhole(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor_agent PORT\n");
    return 2;
  }
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in peer = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || connect(s, (struct sockaddr*)&peer, sizeof peer) != 0) {
    perror("floor_agent: connect");
    return 1;
  }
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (unsigned long tick = 0;; tick++) {
    next.tv_sec += 5;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    readWhole("/proc/stat");
    struct timespec window = {0, 500000000};
    nanosleep(&window, NULL);
    readWhole("/proc/stat");
    readWhole("/proc/meminfo");
    if (tick % 2) continue;
    struct statvfs fs;
    statvfs("/", &fs);
    memset(buf, 'r', 1700);
    if (send(s, buf, 1700, MSG_NOSIGNAL) != 1700 || recv(s, buf, 186, MSG_WAITALL) != 186) {
      fprintf(stderr, "floor_agent: exchange failed\n");
      return 1;
    }
  }
}
