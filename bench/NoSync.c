/* Loaded with LD_PRELOAD by bench/sync_cost.sh: flushing a file or folder to
   disk returns at once, so that one binary can be timed with and without it. */
int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}
