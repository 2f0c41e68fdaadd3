/*
 * Tests a Win32-style layer that runs on a POSIX host: drive-letter paths are mapped under the
 * folder named by KESTRIVON_DRIVES, command lines are split by Windows rules, programs are
 * started, waited on and their exit codes read, and a read-only registry view is answered from the
 * current USB backend. DriveMapTest gives each test a fresh temporary folder as the drive map and
 * restores the working folder and the variable afterwards. The tests write small shell scripts
 * into that map and start them as programs. RegistryTest and the simulator test install a USB
 * backend first, because the registry answers come from it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim_backend.h"
#include "usb/usb_backend.h"
#include "win32/win_error.h"
#include "win32/win_file.h"
#include "win32/win_path.h"
#include "win32/win_process.h"
#include "win32/win_registry.h"

namespace fs = std::filesystem;

namespace {

// Streams the whole file into a string; a file that cannot be opened gives an empty string, so a
// script that never wrote its output shows up as a mismatch.
std::string Read_File(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders, writes a sh script and marks it 0755; without the execute bit a
// start fails, as plain.exe shows with ERROR_ACCESS_DENIED.
void Write_Script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// A temporary folder as drive map, with the working folder and KESTRIVON_DRIVES restored after.
class DriveMapTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the X's in place, so tmpl then holds the real folder name; the ASSERT ends
  // SetUp when the folder cannot be made.
  void SetUp() override {
    char tmpl[] = "/tmp/kestrivon-proc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    map_ = root_ / "drives";
    fs::create_directories(map_);
    old_cwd_ = fs::current_path();
    const char* old = std::getenv("KESTRIVON_DRIVES");
    // had_map_ keeps "unset" apart from "set to empty", which resolve differently: an empty map
    // fails drive paths just as a missing one does.
    had_map_ = old != nullptr;
    if (had_map_) old_map_ = old;
    // From here on "D:\\x" resolves to map_/D/x.
    setenv("KESTRIVON_DRIVES", map_.c_str(), 1);
  }
  void TearDown() override {
    // The working folder is restored before root_ is removed, because tests change into folders
    // under root_.
    fs::current_path(old_cwd_);
    if (had_map_)
      setenv("KESTRIVON_DRIVES", old_map_.c_str(), 1);
    else
      unsetenv("KESTRIVON_DRIVES");
    fs::remove_all(root_);
  }

  // Starts program hidden in folder and returns its exit code, or -1 when it did not start.
  long Run(const char* program, const char* command_line, const char* folder, DWORD* error = nullptr,
           void* environment = nullptr) {
    // A hidden window is requested through STARTF_USESHOWWINDOW and SW_HIDE.
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a writable command-line buffer, so the text is copied into a string
    // first.
    std::string line = command_line;
    // Clearing the last error first means a failure reports the error set by this start.
    SetLastError(0);
    if (!CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0, environment, folder, &si, &pi)) {
      if (error) *error = GetLastError();
      return -1;
    }
    // Only the process handle is waited on; the thread handle is closed at once.
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    // A second close of the same handle must fail, which shows that closed handles are not handed
    // out again.
    EXPECT_FALSE(CloseHandle(pi.hProcess));
    // long holds every DWORD on LP64, so -1 for "not started" never clashes with a real exit code.
    return static_cast<long>(code);
  }

  fs::path root_, map_, old_cwd_;
  bool had_map_ = false;
  std::string old_map_;
};

// Each case sets or clears the map and checks the narrow and UTF-16 overloads alike: the drive
// letter is upper-cased, a trailing slash on the map is dropped, "." and empty parts vanish, and
// ".." never climbs above the drive folder ("D:\\a\\..\\..\\..\\etc\\passwd" gives
// "/m/D/etc/passwd"). Paths without a drive pass through unchanged, backslashes included.
TEST(PathResolve, DrivePathsGoThroughTheMapOthersStayPosix) {
  struct Case {
    const char* map;  // nullptr: no map
    const char* path;
    bool ok;
    const char* host;
  } cases[] = {
      {"/m", "D:\\SDRV\\dpinst.exe", true, "/m/D/SDRV/dpinst.exe"},
      {"/m/", "d:/SDRV/x", true, "/m/D/SDRV/x"},
      {"/m", "L:", true, "/m/L"},
      {"/m", "C:\\", true, "/m/C"},
      {"/m", "D:\\a\\.\\b\\\\c", true, "/m/D/a/b/c"},
      {"/m", "D:\\a\\..\\..\\..\\etc\\passwd", true, "/m/D/etc/passwd"},
      {"/m", "Setting.ini", true, "Setting.ini"},
      {"/m", "/tmp/x.ini", true, "/tmp/x.ini"},
      {"/m", "sub\\name", true, "sub\\name"},
      {"/m", "", false, ""},
      {nullptr, "D:\\SDRV", false, ""},
      {"", "D:\\SDRV", false, ""},
      {nullptr, "rel/x", true, "rel/x"},
  };
  // This plain TEST lacks the fixture's restore, so it saves and restores the variable itself.
  const char* old = std::getenv("KESTRIVON_DRIVES");
  std::string saved = old ? old : "";
  for (const Case& c : cases) {
    if (c.map)
      setenv("KESTRIVON_DRIVES", c.map, 1);
    else
      unsetenv("KESTRIVON_DRIVES");
    // host is only compared on success, so what a failure leaves in it is not fixed by this test.
    std::string host = "unchanged";
    EXPECT_EQ(Resolve_Path(c.path, &host), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.path;
    }
    // Widening each char to char16_t is exact because every case path is ASCII.
    std::u16string wide(c.path, c.path + std::char_traits<char>::length(c.path));
    std::string host_w;
    EXPECT_EQ(Resolve_Path(wide.c_str(), &host_w), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(host_w, c.host) << c.path;
    }
  }
  if (old)
    setenv("KESTRIVON_DRIVES", saved.c_str(), 1);
  else
    unsetenv("KESTRIVON_DRIVES");
}

// A folder counts as existing, a lower-case drive letter works, a relative path resolves from the
// working folder, and failures set a nonzero last error, including a drive path once the map is
// unset.
TEST_F(DriveMapTest, PathFileExists) {
  Write_Script(map_ / "D" / "SDRV" / "dpinst.exe", "exit 0\n");
  EXPECT_TRUE(PathFileExistsA("D:\\SDRV\\dpinst.exe"));
  EXPECT_TRUE(PathFileExistsW(u"d:\\SDRV\\dpinst.exe"));
  EXPECT_TRUE(PathFileExistsA("D:\\SDRV"));
  SetLastError(0);
  EXPECT_FALSE(PathFileExistsW(u"E:\\SDRV\\dpinst.exe"));
  EXPECT_NE(GetLastError(), 0u);
  fs::current_path(map_ / "D");
  EXPECT_TRUE(PathFileExistsA("SDRV/dpinst.exe"));
  unsetenv("KESTRIVON_DRIVES");
  SetLastError(0);
  EXPECT_FALSE(PathFileExistsA("D:\\SDRV\\dpinst.exe"));
  EXPECT_NE(GetLastError(), 0u);
}

// Backslashes count only before a quote: "a\\\\b" keeps both, two before a quote give one and the
// quote toggles quoting, \" gives a literal quote, and "" inside quotes gives one quote. A quote
// may open mid-argument, and an empty quoted pair gives an empty argument.
TEST(CommandLine, SplitByWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"dpinst.exe /u Usb_2.0_Billboard.inf /s", {"dpinst.exe", "/u", "Usb_2.0_Billboard.inf", "/s"}},
      {"  a\t b  ", {"a", "b"}},
      {"\"C:\\Program Files\\x.exe\" \"two words\" c", {"C:\\Program Files\\x.exe", "two words", "c"}},
      {"p a\\\\b \"c\\\\\" d", {"p", "a\\\\b", "c\\", "d"}},
      {"p \\\"q\\\" \"a\"\"b\"", {"p", "\"q\"", "a\"b"}},
      {"p x\"y z\"w \"\"", {"p", "xy zw", ""}},
      {"p C:\\dir\\", {"p", "C:\\dir\\"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split_Command_Line(c.line), c.args) << c.line;
}

TEST_F(DriveMapTest, StartsHiddenWithArgumentsFolderAndExitCode) {
  fs::path out = root_ / "out.txt";
  // The script records its arguments, folder, standard streams, whether it leads its own session
  // and KESTRIVON_T, then exits with its second argument.
  Write_Script(map_ / "D" / "SDRV" / "dpinst.exe",
               "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
               "{ for a in \"$@\"; do echo \"arg=$a\"; done; echo \"cwd=$(pwd)\";\n"
               "  echo \"stdin=$i\"; echo \"stdout=$o\"; echo \"stderr=$e\";\n"
               "  read -r _ _ _ _ _ sid _ < /proc/$$/stat; [ \"$sid\" = \"$$\" ] && echo session=own;\n"
               "  echo \"env=$KESTRIVON_T\"; } > " + out.string() + "\nexit $2\n");
  fs::create_directories(root_ / "work");
  fs::current_path(root_ / "work");
  // The environment block needs a double NUL at its end: the explicit \0 plus the literal's own
  // terminator.
  char env[] = "KESTRIVON_T=v1\0";
  // The first token of the line is not among "$@", so the arguments are /u, 7 and "a b", and "exit
  // $2" returns 7.
  EXPECT_EQ(Run("D:\\SDRV\\dpinst.exe", "dpinst.exe /u 7 \"a b\"", "D:\\SDRV", nullptr, env), 7);
  EXPECT_EQ(Read_File(out), "arg=/u\narg=7\narg=a b\ncwd=" + (map_ / "D" / "SDRV").string() +
                                "\nstdin=/dev/null\nstdout=/dev/null\nstderr=/dev/null\nsession=own\nenv=v1\n");
  // The folder applies to the child only; the caller's working folder stays put.
  EXPECT_EQ(fs::current_path(), root_ / "work");
  EXPECT_EQ(Run("D:\\SDRV\\dpinst.exe", "dpinst.exe /u 0", "D:\\SDRV"), 0);
  // With no folder the child runs in the caller's working folder; it exits with 1.
  EXPECT_EQ(Run("D:\\SDRV\\dpinst.exe", "dpinst.exe /u 1", nullptr), 1);
}

// Our programs ignore SIGPIPE; the programs they start (shown and hidden) get its default back.
TEST_F(DriveMapTest, StartedProgramGetsTheDefaultSigpipe) {
  fs::path out = root_ / "out.txt";
  // The ignored-signal mask of /proc: bit 12 (value 0x1000) is SIGPIPE.
  Write_Script(map_ / "D" / "tool", "m=$(sed -n 's/^SigIgn:\\t*//p' /proc/$$/status)\n"
                                    "[ $(( 0x$m & 0x1000 )) -eq 0 ] && echo default >> " + out.string() +
                                    " || echo ignored >> " + out.string() + "\n");
  // The test process ignores SIGPIPE here, so a "default" line proves the start reset it.
  void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(Run("D:\\tool", "tool", nullptr), 0);
  // This second start uses a default STARTUPINFO, covering the shown case; the script appends, so
  // two lines are expected.
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  std::string line = "tool";
  ASSERT_TRUE(CreateProcessA("D:\\tool", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The earlier handler comes back before the check so a failed EXPECT does not leak SIG_IGN into
  // later tests.
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(Read_File(out), "default\ndefault\n");
}

// With no program name, the first token is looked up from the caller's folder (root_/work), not
// from the given folder, yet the child still runs in D:\\SDRV, as its pwd shows.
TEST_F(DriveMapTest, RelativeProgramIsFoundFromTheCallersFolder) {
  fs::path out = root_ / "out.txt";
  Write_Script(root_ / "work" / "tool", "pwd > " + out.string() + "\n");
  fs::create_directories(map_ / "D" / "SDRV");
  fs::current_path(root_ / "work");
  EXPECT_EQ(Run(nullptr, "tool", "D:\\SDRV"), 0);
  EXPECT_EQ(Read_File(out), (map_ / "D" / "SDRV").string() + "\n");
}

// A missing file gives ERROR_FILE_NOT_FOUND, a file without the execute bit or a folder gives
// ERROR_ACCESS_DENIED, a missing or non-folder start folder gives ERROR_DIRECTORY, and no map
// gives ERROR_PATH_NOT_FOUND.
TEST_F(DriveMapTest, ProgramThatCannotStartFails) {
  Write_Script(map_ / "D" / "SDRV" / "dpinst.exe", "exit 0\n");
  std::ofstream(map_ / "D" / "plain.exe") << "not a program";
  chmod((map_ / "D" / "plain.exe").c_str(), 0644);
  struct Case {
    const char* program;
    const char* folder;
    bool no_map;
    DWORD error;
  } cases[] = {
      {"D:\\SDRV\\missing.exe", nullptr, false, ERROR_FILE_NOT_FOUND},
      {"D:\\plain.exe", nullptr, false, ERROR_ACCESS_DENIED},
      {"D:\\SDRV", nullptr, false, ERROR_ACCESS_DENIED},
      {"D:\\SDRV\\dpinst.exe", "D:\\NoSuchFolder", false, ERROR_DIRECTORY},
      {"D:\\SDRV\\dpinst.exe", "D:\\SDRV\\dpinst.exe", false, ERROR_DIRECTORY},
      {"D:\\SDRV\\dpinst.exe", nullptr, true, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // The unset lasts for the remaining cases, so the no-map case comes last; TearDown restores
    // the variable.
    if (c.no_map) unsetenv("KESTRIVON_DRIVES");
    DWORD error = 0;
    EXPECT_EQ(Run(c.program, "x", c.folder, &error), -1) << c.program;
    EXPECT_EQ(error, c.error) << c.program;
  }
}

TEST_F(DriveMapTest, WaitWithTimeoutAndStillActive) {
  // The 0.3 s sleep keeps the script running while the zero-timeout wait and the STILL_ACTIVE read
  // happen.
  Write_Script(map_ / "D" / "slow", "sleep 0.3\nexit 3\n");
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  char line[] = "slow";
  ASSERT_TRUE(CreateProcessA("D:\\slow", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  DWORD code = 0;
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // GetExitCodeProcess refuses the thread handle, but the thread handle can be waited on and
  // signals when the script ends.
  EXPECT_FALSE(GetExitCodeProcess(pi.hThread, &code));
  EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_TRUE(CloseHandle(pi.hThread));
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  SetLastError(0);
  // Once closed, the handle makes waits fail with ERROR_INVALID_HANDLE.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Answers enumeration and location only, as the registry read needs.
class LocationBackend : public usb::Backend {
 public:
  // The single interface's path and instance ID name the same device as kKey.
  std::vector<usb::InterfaceInfo> Enumerate() override {
    usb::InterfaceInfo info;
    info.Path = u"\\\\?\\usb#vid_0bda&pid_5411#5&2b1d3c&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    info.InstanceId = u"USB\\VID_0BDA&PID_5411\\5&2b1d3c&0&3";
    return {info};
  }
  // The comma expression stores ERROR_GEN_FAILURE through e and then returns false.
  bool Open(const std::u16string&, int*, uint32_t* e) override { return *e = ERROR_GEN_FAILURE, false; }
  bool Claim(int, uint32_t* e) override { return *e = ERROR_GEN_FAILURE, false; }
  bool ControlTransfer(int, const usb::SetupPacket&, uint8_t*, uint32_t*, uint32_t* e) override {
    return *e = ERROR_GEN_FAILURE, false;
  }
  bool DeviceDescriptor(int, uint8_t*, uint32_t* e) override { return *e = ERROR_GEN_FAILURE, false; }
  void Close(int) override {}
  bool Location(const std::u16string& instance, std::u16string* text) override {
    // Only this exact instance ID gets an answer, so the registry must pass the ID as enumerated.
    if (instance != u"USB\\VID_0BDA&PID_5411\\5&2b1d3c&0&3") return false;
    *text = u"Port_#0003.Hub_#0002";
    return true;
  }
  void SetHotplugCallback(std::function<void(bool, const std::u16string&)>) override {}
};

class RegistryTest : public ::testing::Test {
 protected:
  // A new backend per test, cleared afterwards, so later tests do not see it.
  void SetUp() override { usb::Set_Backend(std::make_unique<LocationBackend>()); }
  void TearDown() override { usb::Set_Backend(nullptr); }
};

// The key as the device search builds it from the interface path: VID/PID part upper-cased.
constexpr char16_t kKey[] = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0BDA&PID_5411\\5&2b1d3c&0&3";

TEST_F(RegistryTest, ReadsLocationOfPresentDevice) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), (LSTATUS)ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"LocationInformation", nullptr, &type, nullptr, &size), (LSTATUS)ERROR_SUCCESS);
  // Twenty UTF-16 characters plus the terminator make 21 units, which is 42 bytes.
  EXPECT_EQ(size, 42u);
  EXPECT_EQ(type, REG_SZ);
  BYTE small[10];
  size = sizeof(small);
  // A buffer that is too small gives ERROR_MORE_DATA and still reports the 42 bytes needed; type
  // may be null.
  EXPECT_EQ(RegQueryValueExW(key, u"LocationInformation", nullptr, nullptr, small, &size), (LSTATUS)ERROR_MORE_DATA);
  EXPECT_EQ(size, 42u);
  // The alignment lets the bytes be read as char16_t afterwards.
  alignas(char16_t) BYTE buffer[255] = {};
  size = sizeof(buffer);
  EXPECT_EQ(RegQueryValueExW(key, u"LocationInformation", nullptr, &type, buffer, &size), (LSTATUS)ERROR_SUCCESS);
  EXPECT_EQ(size, 42u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"Port_#0003.Hub_#0002");
  EXPECT_EQ(RegQueryValueExW(key, u"Driver", nullptr, nullptr, buffer, &size), (LSTATUS)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), (LSTATUS)ERROR_SUCCESS);
  // A second close fails, and so does any query on the closed key.
  EXPECT_EQ(RegCloseKey(key), (LSTATUS)ERROR_INVALID_HANDLE);
  size = sizeof(buffer);
  EXPECT_EQ(RegQueryValueExW(key, u"LocationInformation", nullptr, nullptr, buffer, &size), (LSTATUS)ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, OtherKeysAndWriteAccessAreRefused) {
  struct Case {
    HKEY root;
    const char16_t* key;
    REGSAM access;
    LSTATUS result;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, u"system\\currentcontrolset\\enum\\usb\\vid_0bda&pid_5411\\5&2B1D3C&0&3", KEY_READ, ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0BDA&PID_5412\\5&2b1d3c&0&3", KEY_READ, ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0BDA&PID_5411", KEY_READ, ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\USB\\", KEY_READ, ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", KEY_READ, ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, kKey, KEY_READ | 0x0002u, ERROR_ACCESS_DENIED},
      {nullptr, kKey, KEY_READ, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // key starts non-null so the check shows that every failure writes nullptr to it.
    HKEY key = reinterpret_cast<HKEY>(1);
    SetLastError(0);
    // Key names match regardless of case; a different PID, a key cut short or another tree is not
    // found, KEY_READ with one more access bit is refused, and a null root is not found. Each
    // failure also sets the last error to the same code.
    EXPECT_EQ(RegOpenKeyExW(c.root, c.key, 0, c.access, &key), c.result);
    if (c.result == (LSTATUS)ERROR_SUCCESS) {
      EXPECT_EQ(RegCloseKey(key), (LSTATUS)ERROR_SUCCESS);
    } else {
      EXPECT_EQ(key, nullptr);
      EXPECT_EQ(GetLastError(), (DWORD)c.result);
    }
  }
}

// The key as the device search forms it from an interface path: parts split at '#', the
// VID/PID part upper-cased, then "\\" and the instance part.
std::u16string Key_From_Path(const std::u16string& path) {
  // For the LocationBackend path the parts between '#' are "vid_0bda&pid_5411", upper-cased to
  // "VID_0BDA&PID_5411", and "5&2b1d3c&0&3", kept as is, which gives kKey; at least three '#' are
  // assumed.
  size_t first = path.find(u'#'), second = path.find(u'#', first + 1), third = path.find(u'#', second + 1);
  std::u16string ids = path.substr(first + 1, second - first - 1);
  for (char16_t& c : ids)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return u"SYSTEM\\CurrentControlSet\\Enum\\USB\\" + ids + u"\\" + path.substr(second + 1, third - second - 1);
}

// The location text and the whole path, as given, made from each other, or by default. A port
// path names its bus and every port: devices at 1-2.1 and 1-3.1 share a location, not a path.
TEST_F(DriveMapTest, RegistryAnswersSimulatorLocation) {
  std::string error;
  // Devices 1 and 2 give only a location, 3 and 4 only a port path, 5 both, and 6 a location that
  // cannot be read as numbers; flash files are named relative to root_.
  std::shared_ptr<sim::Simulator> simulator = sim::Simulator::Load_Text(
      "[Device1]\nChip=0x0108\nVid=0x0BDA\nPid=0x5411\nRomVid=0x0BDA\nRomPid=0x5400\nMode=firmware\n"
      "Flash=d1.bin\nFlashSize=0x100000\nLocation=Port_#0002.Hub_#0003\n"
      "[Device2]\nChip=0x0108\nVid=0x0BDA\nPid=0x5411\nRomVid=0x0BDA\nRomPid=0x5400\nMode=rom\n"
      "Flash=d2.bin\nFlashSize=0x100000\nLocation=Port_#0004.Hub_#0001\n"
      "[Device3]\nVid=0x0BDA\nPid=0x5411\nPortPath=1-2.1\n"
      "[Device4]\nVid=0x0BDA\nPid=0x5411\nPortPath=1-3.1\n"
      "[Device5]\nVid=0x0BDA\nPid=0x5411\nLocation=Port_#0007.Hub_#0002\nPortPath=2-5.7\n"
      "[Device6]\nVid=0x0BDA\nPid=0x5411\nLocation=Port_#000X.Hub_#0002\n",
      root_.string(), &error);
  ASSERT_TRUE(simulator) << error;
  usb::Set_Backend(Sim_Make_Backend(simulator));
  // Enumeration follows the section order, which the index-by-index check relies on.
  std::vector<usb::InterfaceInfo> present = usb::Current_Backend().Enumerate();
  const struct {
    const char16_t* location;
    std::u16string paths;  // with the terminators of the list; empty: not found
  } expected[] = {
      {u"Port_#0002.Hub_#0003", std::u16string(u"USBROOT(3)#USB(2)\0\0", 19)},
      {u"Port_#0004.Hub_#0001", std::u16string(u"USBROOT(1)#USB(4)\0\0", 19)},
      {u"Port_#0001.Hub_#0001", std::u16string(u"USBROOT(1)#USB(2)#USB(1)\0\0", 26)},
      {u"Port_#0001.Hub_#0001", std::u16string(u"USBROOT(1)#USB(3)#USB(1)\0\0", 26)},
      {u"Port_#0007.Hub_#0002", std::u16string(u"USBROOT(2)#USB(5)#USB(7)\0\0", 26)},
      {u"Port_#000X.Hub_#0002", u""},
  };
  ASSERT_EQ(present.size(), std::size(expected));
  for (size_t i = 0; i < present.size(); ++i) {
    SCOPED_TRACE(i);
    HKEY key = nullptr;
    // Each key is built from the enumerated path in the same way as the device search.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Key_From_Path(present[i].Path).c_str(), 0, KEY_READ, &key),
              (LSTATUS)ERROR_SUCCESS);
    alignas(char16_t) BYTE buffer[255] = {};
    DWORD size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueExW(key, u"LocationInformation", nullptr, nullptr, buffer, &size), (LSTATUS)ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), expected[i].location);
    alignas(char16_t) BYTE paths[255] = {};
    DWORD type = 0;
    size = sizeof(paths);
    if (expected[i].paths.empty()) {
      EXPECT_EQ(RegQueryValueExW(key, u"LocationPaths", nullptr, &type, paths, &size), (LSTATUS)ERROR_FILE_NOT_FOUND);
    } else {
      EXPECT_EQ(RegQueryValueExW(key, u"LocationPaths", nullptr, &type, paths, &size), (LSTATUS)ERROR_SUCCESS);
      EXPECT_EQ(type, REG_MULTI_SZ);
      // The size is in bytes and counts both list terminators: "USBROOT(3)#USB(2)" has 17 units
      // plus 2 NULs, 19 units, 38 bytes.
      ASSERT_EQ(size, expected[i].paths.size() * 2);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(paths), size / 2), expected[i].paths);
    }
    EXPECT_EQ(RegCloseKey(key), (LSTATUS)ERROR_SUCCESS);
  }
  // This fixture has no registry teardown, so the backend is cleared here.
  usb::Set_Backend(nullptr);
}

}  // namespace
