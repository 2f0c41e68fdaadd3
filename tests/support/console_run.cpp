/*
 * Runs a program as a child process for end-to-end tests and collects its standard output,
 * standard error, exit code, signal and any sanitizer report. ConsoleFolder makes a private
 * temporary folder holding a copy of the console program, its Setting.ini, the simulator's sim.ini
 * and flash images. Its Run and Run_Stopped start the copy from the temporary directory with
 * KESTRIVON_SIM naming that folder's sim.ini. Every path ends in Spawn_And_Wait, which merges the
 * given variables into the inherited environment, starts the child in a process group of its own
 * and reads its output under a deadline of kProcessSeconds.
 */
#include "console_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Appends `more` to the colon-separated options of `name` in `vars`.
void Append_Options(std::map<std::string, std::string>* vars, const std::string& name, const std::string& more) {
  // operator[] creates an empty entry for a variable not yet set, so the first option gets no
  // leading colon: "detect_leaks=0" becomes "detect_leaks=0:exitcode=N", while an unset name
  // becomes "exitcode=N".
  std::string& options = (*vars)[name];
  options += (options.empty() ? "" : ":") + more;
}

std::string Code_Option() { return "exitcode=" + std::to_string(kSanitizerExitCode); }

// Run_Process; with `stopSignal`, the program that stops (a simulator stop) gets that signal (and
// is let go on, for one that it may catch) once, and its output is read to its end.
ProcessRun Spawn_And_Wait(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& cwd, const std::string& input, size_t outputLimit, int stopSignal,
                          const std::function<void()>& atStop = {}) {
  ProcessRun run;
  std::map<std::string, std::string> vars;
  // The inherited environment goes into a map first, so an entry from `env` with the same name
  // replaces it instead of appearing twice in the child's environment.
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    size_t eq = s.find('=');
    if (eq != std::string::npos) vars[s.substr(0, eq)] = s.substr(eq + 1);
  }
  for (const std::string& s : env) {
    size_t eq = s.find('=');
    // An entry without '=' or with nothing after it removes the variable: "KESTRIVON_CLOCK=" drops
    // any inherited clock setting rather than passing it empty.
    if (eq == std::string::npos || eq + 1 == s.size()) vars.erase(s.substr(0, eq));
    else vars[s.substr(0, eq)] = s.substr(eq + 1);
  }
  // Last, so they hold whatever came before; programs built without the sanitizers ignore them.
  Append_Options(&vars, "ASAN_OPTIONS", Code_Option());
  Append_Options(&vars, "UBSAN_OPTIONS", "halt_on_error=1:" + Code_Option());
  std::vector<std::string> envText;
  for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // envp and args point into the buffers of envText and argText, so those vectors must stay alive
  // and unchanged until posix_spawn has returned; both arrays end in nullptr as posix_spawn
  // requires.
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText(argv);
  for (std::string& s : argText) args.push_back(s.data());
  args.push_back(nullptr);

  // Standard error goes to a temporary file rather than a second pipe, so only one pipe has to be
  // drained, and the child cannot block on writing errors while the test reads its output.
  std::string errName = (fs::temp_directory_path() / "kestrivon-stderr-XXXXXX").string();
  const int err = mkstemp(errName.data());
  int out[2];
  if (err < 0 || pipe(out) != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    if (err >= 0) close(err), std::remove(errName.c_str());
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without input the child reads /dev/null, so a prompt sees end of file instead of waiting on
  // the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addclose(&actions, err);
  // A group of its own, so that a hang is ended with everything the program started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Process group 0 makes the group ID equal to the child's pid, which is why kill(-pid, SIGKILL)
  // below reaches the child and everything it started.
  posix_spawnattr_setpgroup(&attributes, 0);
  // Started from another folder: the program must find its files through its own path.
  std::string previous = fs::current_path().string();
  // The working folder belongs to the whole test process, so it is changed only around the spawn
  // and restored at once.
  fs::current_path(cwd);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  fs::current_path(previous);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end; otherwise read would never return 0 after the child exits.
  close(out[1]);
  close(err);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProcessSeconds);
  char buffer[4096];
  int status = 0;
  bool ended = false;
  // WUNTRACED makes waitpid report a stop. The first stop runs atStop while the child is still
  // halted, then sends the signal and SIGCONT so that a child catching the signal can go on. Later
  // stops are not handled again, and reading continues every 20 ms so that the pipe never fills.
  if (spawned == 0 && stopSignal) {
    // Read while waiting for the stop: the program must never block on a full pipe before it.
    while (!ended) {
      if (std::chrono::steady_clock::now() >= deadline) {
        run.TimedOut = true;
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) run.Out.append(buffer, static_cast<size_t>(n));
      }
      const pid_t got = waitpid(pid, &status, WNOHANG | WUNTRACED);
      if (got == pid && WIFSTOPPED(status) && !run.Stopped) {
        run.Stopped = true;
        if (atStop) atStop();
        kill(pid, stopSignal);
        kill(pid, SIGCONT);
      } else if (got == pid && !WIFSTOPPED(status)) {
        ended = true;
      }
    }
  }
  // Reading ends at end of file, at outputLimit or at the deadline. Each read is capped at the
  // room left, so Out never grows past outputLimit: with a limit of 100, at most 100 of the
  // buffer's 4096 bytes are read.
  while (spawned == 0 && run.Out.size() < outputLimit && !run.TimedOut) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      run.TimedOut = true;
      kill(-pid, SIGKILL);
      break;
    }
    const ssize_t n = read(out[0], buffer, std::min(sizeof buffer, outputLimit - run.Out.size()));
    // A read interrupted by a signal is retried rather than being taken as the end of the output.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.Out.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  // The output may end before the program does: the time limit holds until it has exited.
  while (spawned == 0 && !ended && !run.TimedOut && waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      run.TimedOut = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (spawned == 0) {
    // ExitCode is set only for a normal exit and Signal only for a child killed by a signal, so a
    // killed child keeps the default exit code.
    if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  }
  {
    std::ifstream f(errName, std::ios::binary);
    run.Err.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::remove(errName.c_str());
  // Echoing the child's errors to the test's own standard error makes them show up in the test
  // log.
  std::fwrite(run.Err.data(), 1, run.Err.size(), stderr);
  // The report itself tells it from a read value's low byte that happens to be the same.
  run.SanitizerReport = run.ExitCode == kSanitizerExitCode &&
                        (run.Err.find("Sanitizer") != std::string::npos || run.Err.find("runtime error:") != std::string::npos);
  if (spawned != 0) ADD_FAILURE() << "cannot start " << argv[0];
  if (run.TimedOut) ADD_FAILURE() << argv[0] << " still ran after " << kProcessSeconds << " s and was killed";
  if (run.SanitizerReport) ADD_FAILURE() << "sanitizer report from " << argv[0];
  return run;
}

}  // namespace

ProcessRun Run_Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& cwd, const std::string& input, size_t outputLimit) {
  // A stop signal of 0 skips the stop loop entirely.
  return Spawn_And_Wait(argv, env, cwd, input, outputLimit, 0);
}

ProcessRun Run_Process_Stopped(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               const std::string& cwd, int signal) {
  // The stopped variant feeds no input and reads the output without a limit.
  return Spawn_And_Wait(argv, env, cwd, "", std::string::npos, signal);
}

ConsoleFolder::ConsoleFolder() {
  std::string pattern = (fs::temp_directory_path() / "kestrivon-e2e-XXXXXX").string();
  // mkdtemp replaces the XXXXXX with a unique, newly created folder; the process aborts if it
  // fails, since no later step could work.
  if (!mkdtemp(pattern.data())) std::abort();
  Path = pattern;
  Program = File("kestrivon-console");
  // The program is copied next to its files, so a run finds Setting.ini, sim.ini and the flash
  // through its own path.
  fs::copy_file(KESTRIVON_CONSOLE, Program);
#ifdef KESTRIVON_TEST_KEY
  // The key file is copied only in builds that define KESTRIVON_TEST_KEY, yet Write_Settings
  // always names kKeyFileName as UnlockKeyFile.
  fs::copy_file(KESTRIVON_TEST_KEY, File(kKeyFileName));
#endif
}

ConsoleFolder::~ConsoleFolder() {
  std::error_code ec;
  // Setting KESTRIVON_KEEP_E2E keeps the folder for inspection. The error_code overload keeps the
  // destructor from throwing on a failed removal.
  if (!std::getenv("KESTRIVON_KEEP_E2E")) fs::remove_all(Path, ec);
}

void ConsoleFolder::Write(const std::string& name, const std::string& text) const {
  std::ofstream(File(name), std::ios::binary) << text;
}

std::string ConsoleFolder::Read(const std::string& name) const {
  std::ifstream f(File(name), std::ios::binary);
  // "<missing>" lets tests tell an absent file from an empty one, as in the comparisons of
  // Result.txt and BBInfo.Txt.
  if (!f) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void ConsoleFolder::Write_Settings(const std::string& extra) const {
  char ids[200];
  std::snprintf(ids, sizeof ids, "PD1VID=%04X\nPD1PID=%04X\nPD1RomVID=%04X\nPD1RomPID=%04X\n", kFwVid, kFwPid,
                kRomVid, kRomPid);
  // The fixed keys set up one device with fw.bin as its firmware, and `extra` is appended after
  // them.
  Write("Setting.ini", std::string("[Config]\nDeviceNum=1\n") + ids + "PD1Bin=fw.bin\nUnlockKeyFile=" +
                           kKeyFileName + "\n" + extra);
}

void ConsoleFolder::Write_Sim(const std::string& mode, const std::string& extra, uint16_t chip) const {
  Write_Sim_Devices(1, mode, extra, chip);
}

void ConsoleFolder::Write_Sim_Devices(int count, const std::string& mode, const std::string& extra,
                                      uint16_t chip) const {
  std::string text;
  // Each device N gets the section DeviceN, its own flash file deviceN.bin and port N; for example
  // N = 1 gives "Port_#0001.Hub_#0001". The same `extra` text is copied into every section.
  for (int n = 1; n <= count; ++n) {
    char device[400];
    std::snprintf(device, sizeof device,
                  "[Device%d]\nChip=0x%04X\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\nMode=%s\n"
                  "Flash=device%d.bin\nFlashSize=0x%X\nLocation=Port_#%04d.Hub_#0001\n",
                  n, chip, kFwVid, kFwPid, kRomVid, kRomPid, mode.c_str(), n, kFlashSize, n);
    text += device + extra;
  }
  Write("sim.ini", text);
}

void ConsoleFolder::Write_Flash(const std::vector<uint8_t>& image, const std::string& name) const {
  // Bytes outside the two copies stay 0xFF, like erased flash. The image must fit between kCopy2
  // and kFlashSize, because it is written there without a bounds check.
  std::vector<uint8_t> flash(kFlashSize, 0xFF);
  for (uint32_t at : {kCopy1, kCopy2})
    for (size_t i = 0; i < image.size(); ++i) flash[at + i] = image[i];
  Write_File(File(name), flash);
}

std::vector<uint8_t> ConsoleFolder::Flash(const std::string& name) const {
  std::string bytes = Read(name);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool ConsoleFolder::Copy_Holds(uint32_t address, const std::vector<uint8_t>& image, const std::string& name) const {
  std::vector<uint8_t> flash = Flash(name);
  // A flash file too short to hold the whole copy gives false rather than a read past its end.
  if (flash.size() < address + image.size()) return false;
  return std::equal(image.begin(), image.end(), flash.begin() + address);
}

ProcessRun ConsoleFolder::Run(const std::vector<std::string>& args, const std::string& input,
                              size_t outputLimit) const {
  std::vector<std::string> argv{Program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string inputFile;
  // With empty input no file is written, and the child then reads /dev/null.
  if (!input.empty()) {
    inputFile = File("console-input.txt");
    Write("console-input.txt", input);
  }
  // "KESTRIVON_CLOCK=" removes any inherited clock variable, and starting from the temporary
  // directory keeps the run from relying on the test's working folder.
  return Run_Process(argv, {"KESTRIVON_SIM=" + File("sim.ini"), "KESTRIVON_CLOCK="}, fs::temp_directory_path(),
                     inputFile, outputLimit);
}

ProcessRun ConsoleFolder::Run_Stopped(int signal, const std::vector<std::string>& args,
                                      const std::function<void()>& atStop) const {
  std::vector<std::string> argv{Program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Calls Spawn_And_Wait directly, because Run_Process_Stopped has no way to pass atStop.
  return Spawn_And_Wait(argv, {"KESTRIVON_SIM=" + File("sim.ini"), "KESTRIVON_CLOCK="}, fs::temp_directory_path(),
                        "", std::string::npos, signal, atStop);
}
