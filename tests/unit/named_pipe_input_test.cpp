// Every input of the library and both programs, given a named pipe where a file is expected: the
// reader neither waits for a writer nor reads the pipe, and refuses it exactly as it refuses a
// missing file (same result, same printed lines).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "base/host_file.h"
#include "base/ini_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "command_line.h"
#include "base/control_mode.h"
#include "flash/fw_update_steps.h"
#include "flows/process_state.h"
#include "flows/settings_loader.h"
#include "security/signing_key.h"
#include "target/unlock.h"
#include "temp_folder.h"
#include "win32/win_text.h"
#include "win32/win_user.h"

namespace {

void Capture(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

// What a reader gave back, as text, and what it printed.
struct Outcome {
  std::string Result;
  std::string Printed;
  bool operator==(const Outcome&) const = default;
};

using Reader = std::function<std::string(const std::string& path)>;

// Runs the reader on a thread. One that waits for the pipe's writer is let go by opening the
// pipe for writing (and closing it again) until it returns; it counts as blocked.
Outcome Read_Through(const Reader& reader, const std::string& path, bool* blocked) {
  Outcome out;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    Reset_Process_State();
    Print_Set_Sink(Capture, &out.Printed);
    out.Result = reader(path);
    Reset_Process_State();
    done.set_value();
  });
  *blocked = finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  worker.join();
  return out;
}

std::string Str(int64_t v) { return std::to_string(v); }

struct InputCase {
  const char* Name;
  const char* FileName;  // the name the pipe and the missing file get
  Reader Read;
};

const InputCase kInputs[] = {
    {"OpenInputFile", "any.bin", [](const std::string& p) { return Str(Open_Input_File(p.c_str()) != nullptr); }},
    {"ReadWholeFile", "any.bin",
     [](const std::string& p) {
       std::vector<uint8_t> b;
       return Str(Read_Whole_File(p.c_str(), 0, 1000, &b, "    Whole_File_Fail\n")) + "/" + Str(b.size());
     }},
    {"PD1Bin", "fw.bin",
     [](const std::string& p) {
       HostFile f;
       return Str(Open_Firmware_File(p.c_str(), &f));
     }},
    {"SettingIniValue", "Setting.ini",
     [](const std::string& p) {
       char v[32] = "unchanged";
       return Str(Ini_Find_Value(p.c_str(), "Config", "DbgMsg", v, sizeof v)) + "/" + v;
     }},
    {"SettingsLoader", "Setting.ini",
     [](const std::string& p) {
       std::snprintf(gIniPath, sizeof gIniPath, "%s", p.c_str());
       return Str(Load_Settings(LoaderConsole)) + "/" + Str(ControlMode) + "/" + gPdRec[0].FwPath;
     }},
    {"IniSwitch", "pipe.ini",
     [](const std::string& p) {
       std::string a0 = "kestrivon-console", a1 = "/INI", a2 = p;
       char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
       return Str(Get_Control_Mode_Input(3, argv)) + "/" + gIniPath;
     }},
    {"SigningKeyFile", "signing.key",
     [](const std::string& p) {
       std::snprintf(SigningKeyFile, sizeof SigningKeyFile, "%s", p.c_str());
       uint8_t key[32];
       return Str(Signing_Key_Load(0, key));
     }},
    {"UnlockKeyFile", "unlock.key",
     [](const std::string& p) {
       std::snprintf(UnlockKeyFile, sizeof UnlockKeyFile, "%s", p.c_str());
       UnlockConstants k{};
       return Str(Unlock_Load_Constants(1, &k));
     }},
    {"DialogProfile", "Setting.ini",
     [](const std::string& p) {
       const std::u16string wide = Utf8_To_Wide(p);
       WCHAR value[32];
       const DWORD n = GetPrivateProfileStringW(u"Config", u"DbgMsg", u"dflt", value, 32, wide.c_str());
       return Str(n) + "/" + Wide_To_Utf8(std::u16string(value, n));
     }},
};

class NamedPipeInput : public ::testing::TestWithParam<InputCase> {
 protected:
  void TearDown() override { Reset_Process_State(); }
};

TEST_P(NamedPipeInput, RefusedAtOnceLikeAMissingFile) {
  const InputCase& c = GetParam();
  TempFolder dir;
  const std::string missing = dir.File(std::string("missing-") + c.FileName);
  std::filesystem::create_directory(dir.File("pipe"));
  const std::string pipe = dir.File(std::string("pipe/") + c.FileName);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  bool blocked = false;
  const Outcome asMissing = Read_Through(c.Read, missing, &blocked);
  ASSERT_FALSE(blocked);
  // The missing file's name stands where the pipe's is printed or kept.
  Outcome asPipe = Read_Through(c.Read, pipe, &blocked);
  EXPECT_FALSE(blocked) << "waited for the pipe's writer";
  for (std::string* s : {&asPipe.Result, &asPipe.Printed})
    for (size_t at; (at = s->find(pipe)) != std::string::npos;) s->replace(at, pipe.size(), missing);
  EXPECT_EQ(asPipe, asMissing) << asPipe.Result << "\n" << asPipe.Printed;
}

INSTANTIATE_TEST_SUITE_P(Inputs, NamedPipeInput, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<InputCase>& i) { return std::string(i.param.Name); });

}  // namespace
