/*
 * Starts programs with posix_spawn and tracks them through the handle table. CreateProcessA splits
 * the command line, resolves the program and folder through Resolve_Path, then builds argv and the
 * environment and spawns. It then creates a process handle and a thread handle, each owning a
 * ProcessObject that shares one ChildState. WaitForSingleObject and GetExitCodeProcess find that
 * state through a handle and collect the child with Reap, which records the exit code once under
 * the state's mutex.
 */
#include "win32/win_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <mutex>

#include "win32/win_error.h"
#include "win32/win_path.h"

extern char** environ;

namespace {

// A process and its thread handle share one child; its exit state outlives either handle.
struct ChildState {
  // Serializes waitpid and the Ended/ExitCode fields, since a blocking wait on one handle can run
  // while another thread asks for the exit code.
  std::mutex Mutex;
  pid_t Pid = 0;
  bool Ended = false;
  DWORD ExitCode = 0;
};

struct ProcessObject {
  // The shared_ptr keeps the child state alive until both handles are closed and any caller still
  // holding a copy returns.
  std::shared_ptr<ChildState> Child;
};

void Close_Process_Object(void* object) { delete static_cast<ProcessObject*>(object); }

// process_only limits the lookup to process handles, as GetExitCodeProcess needs;
// WaitForSingleObject also accepts the thread handle.
std::shared_ptr<ChildState> Find(HANDLE handle, bool process_only) {
  void* object = Handle_Object(handle, HANDLE_KIND_PROCESS);
  if (object == nullptr && !process_only) object = Handle_Object(handle, HANDLE_KIND_THREAD);
  return object ? static_cast<ProcessObject*>(object)->Child : nullptr;
}

DWORD Exit_Code_Of(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  // Example: a child killed by SIGTERM (15) reports 143.
  if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
  return ERROR_GEN_FAILURE;
}

// One look at the child; blocking waits until it ends. True once it has ended.
bool Reap(ChildState& child, bool block) {
  std::lock_guard<std::mutex> lock(child.Mutex);
  // Once ended, waitpid is not called again, because the pid has already been collected.
  if (child.Ended) return true;
  int status = 0;
  pid_t r;
  do {
    // With WNOHANG a running child gives 0, which leaves Ended false.
    r = waitpid(child.Pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == child.Pid) {
    child.Ended = true;
    child.ExitCode = Exit_Code_Of(status);
  } else if (r < 0) {
    // No longer our child to wait for: count it as ended, not as a success.
    child.Ended = true;
    child.ExitCode = ERROR_GEN_FAILURE;
  }
  return child.Ended;
}

DWORD Error_From_Errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool Is_Blank(char c) { return c == ' ' || c == '\t'; }

// posix_spawn changes the folder before it starts the program, so a relative program name
// must be made absolute against the caller's folder first.
std::string Absolute(const std::string& path) {
  // Example: "tools/x" started from /home/u becomes "/home/u/tools/x"; if getcwd fails, the
  // relative name is kept.
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

std::vector<std::string> Split_Command_Line(const char* text) {
  std::vector<std::string> args;
  // Null or all-blank text gives no arguments, and CreateProcessA then falls back to the
  // application name.
  if (text == nullptr) return args;
  const char* p = text;
  while (Is_Blank(*p)) ++p;
  if (*p == '\0') return args;

  // The program name knows no escapes: quoted up to the next quote, else up to a blank.
  std::string first;
  if (*p == '"') {
    // A quoted program name ends at the next quote, and any non-blank characters right after the
    // closing quote are appended to it.
    for (++p; *p && *p != '"'; ++p) first += *p;
    if (*p == '"') ++p;
  }
  for (; *p && !Is_Blank(*p); ++p) first += *p;
  args.push_back(first);

  for (;;) {
    while (Is_Blank(*p)) ++p;
    if (*p == '\0') break;
    std::string arg;
    bool quoted = false;
    while (*p && (quoted || !Is_Blank(*p))) {
      if (*p == '\\') {
        size_t count = 0;
        while (*p == '\\') {
          ++count;
          ++p;
        }
        // Backslashes matter only before a quote. 2n backslashes give n and the quote toggles
        // quoting; 2n+1 give n and a literal quote. Anywhere else every backslash is kept, so
        // \\\"a gives \"a.
        if (*p == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++p;
          }
        } else {
          arg.append(count, '\\');
        }
      } else if (*p == '"') {
        // Inside quotes, a doubled quote yields one literal quote and quoting stays on.
        if (quoted && p[1] == '"') {
          arg += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        arg += *p++;
      }
    }
    args.push_back(arg);
  }
  return args;
}

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD, LPVOID lpEnvironment,
                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  if (lpStartupInfo == nullptr || lpProcessInformation == nullptr ||
      (lpApplicationName == nullptr && lpCommandLine == nullptr)) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) {
    Stand_In_Fail(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::string> args = Split_Command_Line(lpCommandLine);
  const char* program = lpApplicationName;
  if (program == nullptr) {
    if (args.empty()) {
      Stand_In_Fail(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Without an application name the first argument names the program; with one, the command line
    // supplies only argv.
    program = args[0].c_str();
  }
  // A null command line with an application name gives an argv of just that name.
  if (args.empty()) args.push_back(program);

  std::string host_program;
  if (!Resolve_Path(program, &host_program)) {
    Stand_In_Fail(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  host_program = Absolute(host_program);
  struct stat st;
  // Only an existing regular file is accepted; a folder or device gives ERROR_ACCESS_DENIED.
  if (stat(host_program.c_str(), &st) != 0) {
    Stand_In_Fail(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (!S_ISREG(st.st_mode)) {
    Stand_In_Fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string host_folder;
  if (lpCurrentDirectory != nullptr) {
    if (!Resolve_Path(lpCurrentDirectory, &host_folder) || stat(host_folder.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      Stand_In_Fail(ERROR_DIRECTORY);
      return FALSE;
    }
  }

  // An environment block is "name=value\0" strings ending in an empty one.
  std::vector<std::string> env_strings;
  std::vector<char*> env;
  char** envp = environ;
  if (lpEnvironment != nullptr) {
    // The block is copied into strings up to the first empty one, so a block that starts with a
    // NUL gives the child an empty environment.
    for (const char* e = static_cast<const char*>(lpEnvironment); *e; e += std::char_traits<char>::length(e) + 1)
      env_strings.emplace_back(e);
    for (std::string& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
    envp = env.data();
  }
  std::vector<char*> argv;
  // argv points into args, so args must outlive posix_spawn; both last until this function
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Hidden means STARTF_USESHOWWINDOW together with SW_HIDE; any other show mode leaves the
  // standard streams inherited.
  bool hidden = (lpStartupInfo->dwFlags & STARTF_USESHOWWINDOW) && lpStartupInfo->wShowWindow == SW_HIDE;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Our programs ignore SIGPIPE; a program they start gets the default back, as it would get it
  // from a shell.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (hidden) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A session of its own detaches the hidden program from the caller's controlling terminal.
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&attr, flags);
  // Without handle inheritance, every descriptor from 3 up is closed in the child, while 0 to 2
  // stay open.
  if (!bInheritHandles) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!host_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, host_folder.c_str());

  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, so rc itself is mapped.
  int rc = posix_spawn(&pid, host_program.c_str(), &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    Stand_In_Fail(Error_From_Errno(rc));
    return FALSE;
  }

  auto child = std::make_shared<ChildState>();
  child->Pid = pid;
  lpProcessInformation->hProcess = Handle_Create(HANDLE_KIND_PROCESS, new ProcessObject{child}, Close_Process_Object);
  lpProcessInformation->hThread = Handle_Create(HANDLE_KIND_THREAD, new ProcessObject{child}, Close_Process_Object);
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  // There is no separate thread id, so the thread id repeats the pid.
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<ChildState> child = Find(handle, false);
  if (!child) {
    Stand_In_Fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // A blocking Reap returns only with Ended set, either because the child was collected or because
  // waitpid failed, so WAIT_OBJECT_0 follows.
  if (milliseconds == INFINITE) {
    Reap(*child, true);
    return WAIT_OBJECT_0;
  }
  // A child runs in real time whatever the process clock says, so poll on the real clock.
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (Reap(*child, false)) return WAIT_OBJECT_0;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: starting at 5.900 s with now at 6.100 s gives 1000 + (100000000 - 900000000) /
    // 1000000 = 200 ms; the seconds term absorbs the negative nanosecond part.
    int64_t elapsed_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed_ms >= static_cast<int64_t>(milliseconds)) return WAIT_TIMEOUT;
    // Sleeps 1 ms between checks, so the timeout is kept to about a millisecond plus scheduling
    // delay.
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  std::shared_ptr<ChildState> child = Find(process, true);
  if (exitCode == nullptr || !child) {
    Stand_In_Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reap takes and releases the mutex itself; the lock is taken again to read ExitCode, which Reap
  // wrote under it.
  bool ended = Reap(*child, false);
  std::lock_guard<std::mutex> lock(child->Mutex);
  *exitCode = ended ? child->ExitCode : STILL_ACTIVE;
  return TRUE;
}
