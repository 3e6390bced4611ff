/* Loaded into the `git` program (LD_PRELOAD) by the tests of files that another program is still
 * writing (src/qv/workspace/live_writers_process_test.cpp): stops the process with SIGSTOP, once, just
 * before it moves a file into place, as Ctrl-Z or a debugger would stop it there, and lets it go
 * on when it is continued.
 *
 *   GIT_STOP_BEFORE_MOVE_TO    stop before a rename(2) or link(2) whose new name ends with this
 *   GIT_STOP_BEFORE_MOVE_FROM  stop before one whose old name holds this
 *
 * With both set, both must hold. Git moves its lock files, its packed-refs file and its packs and
 * their indexes into place with these two calls (a pack and its index with link(2), falling back
 * to rename(2)); the calls themselves are made as system calls here. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int stopped;

static int ends_with(const char* text, const char* end) {
  const size_t n = strlen(text);
  const size_t m = strlen(end);
  return n >= m && strcmp(text + n - m, end) == 0;
}

static void stop_before(const char* from, const char* to) {
  const char* want_to = getenv("GIT_STOP_BEFORE_MOVE_TO");
  const char* want_from = getenv("GIT_STOP_BEFORE_MOVE_FROM");
  if (stopped || (want_to == NULL && want_from == NULL)) return;
  if (want_to != NULL && !ends_with(to, want_to)) return;
  if (want_from != NULL && strstr(from, want_from) == NULL) return;
  stopped = 1;
  raise(SIGSTOP);
}

/* renameat2 and linkat are the calls every Linux architecture has (some lack rename, renameat
 * and link). */
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  stop_before(from, to);
  return (int)syscall(SYS_renameat2, from_dir, from, to_dir, to, 0);
}

int rename(const char* from, const char* to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }

int link(const char* from, const char* to) {
  stop_before(from, to);
  return (int)syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  stop_before(from, to);
  return (int)syscall(SYS_linkat, from_dir, from, to_dir, to, flags);
}
