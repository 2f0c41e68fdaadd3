// Runs a piece of a test in a child process under the limits a user's machine may put on the
// files a program writes:
// - a folder the program may not write: the child gives up root's rights (which ignore a
//   folder's mode) and runs as nobody, so a folder of mode 0555 refuses it as it refuses a user;
// - a full disk: a file size limit, beyond which a write fails with an error as on a full disk;
// - a process that has used up its open files: only so many more files open.
// What the body prints through Console_Print comes back to the test. A child still running after
// kChildSeconds (an open that waits on a named pipe) is ended, and the test sees it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "base/print.h"

constexpr unsigned kChildSeconds = 60;

struct ChildLimits {
  bool Unprivileged = false;    // run as nobody when the tests run as root
  int64_t FileSizeLimit = -1;   // bytes a file may grow to; -1 for no limit
  int OpenFilesLeft = -1;       // files the body may still open; -1 for no limit
};

namespace restricted_child_detail {
inline void Append(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

// The open-file limit under which exactly `left` more descriptors can be had.
inline bool Limit_Open_Files(int left) {
  int fd = 0;
  for (int free = 0;; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && free++ == left) break;
  }
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(fd);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
}  // namespace restricted_child_detail

// The printed text of `body` run under `limits`, "<child timed out>" when it ran over
// kChildSeconds, or "<child failed>" when the child could not take the limits or ended
// abnormally otherwise.
inline std::string Run_In_Child(const ChildLimits& limits, const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "<child failed>";
  const pid_t pid = fork();
  if (pid < 0) return "<child failed>";
  if (pid == 0) {
    close(fds[0]);
    // The watchdog: the alarm's default action ends the child, also inside a waiting open.
    signal(SIGALRM, SIG_DFL);
    alarm(kChildSeconds);
    if (limits.Unprivileged && geteuid() == 0) {
      const gid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
    }
    if (limits.FileSizeLimit >= 0) {
      // The write fails with EFBIG instead of the signal ending the program.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(limits.FileSizeLimit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    }
    std::string printed;
    Print_Set_Sink(restricted_child_detail::Append, &printed);
    if (limits.OpenFilesLeft >= 0 && !restricted_child_detail::Limit_Open_Files(limits.OpenFilesLeft)) _exit(2);
    body();
    size_t done = 0;
    while (done < printed.size()) {
      const ssize_t n = write(fds[1], printed.data() + done, printed.size() - done);
      if (n <= 0) _exit(3);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string printed;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) printed.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "<child failed>";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "<child timed out>";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return printed;
}
