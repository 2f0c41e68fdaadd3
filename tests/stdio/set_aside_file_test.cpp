// A pair of files that replace both or neither (a backup's copy and its area) sets the earlier
// first file aside while the new pair is placed. A run that starts in the same folder at that
// moment cleans the folder; the file set aside is still held by its run, so that cleaning neither
// puts it back over the new file nor removes it, and when the second file's placing fails both
// earlier files are there again, also when another file took the earlier file's name between
// its lock and its move. This program stands between the library and the C library's rename, so
// that the cleaning runs exactly between two of the writer's renames, another file takes the
// name just before one, and the second placing fails as on a failing disk; its own executable,
// so that no other test runs under the stand-in.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "temp_folder.h"

namespace {

// The rename after which the cleaning runs (once), and the name whose placing fails.
bool (*gCleanAfter)(const std::string& to) = nullptr;
const char* gFailTo = nullptr;
// Text of a file that takes the name of the earlier first file (once) just before it is moved
// aside: after the writer locked the earlier file, as another run placing its own would.
const char* gTakeNameBeforeSetAside = nullptr;

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static auto next = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  if (gFailTo && std::string(to) == gFailTo) {
    errno = EIO;
    return -1;
  }
  if (gTakeNameBeforeSetAside && std::string(to).find(".kestrivon-earlier-") != std::string::npos) {
    const std::string other = std::string(from) + ".other";
    FILE* f = std::fopen(other.c_str(), "wb");
    if (f) {
      std::fputs(gTakeNameBeforeSetAside, f);
      std::fclose(f);
    }
    gTakeNameBeforeSetAside = nullptr;
    next(other.c_str(), from);
  }
  const int result = next(from, to);
  if (result == 0 && gCleanAfter && gCleanAfter(to)) {
    gCleanAfter = nullptr;
    Remove_Stale_Temporaries(".");  // another run's start in this folder
  }
  return result;
}

namespace {

std::vector<std::string> Names(const TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.Path)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

TEST(SetAsideFile, HeldByItsRunWhileTheNewPairIsPlaced) {
  struct Case {
    const char* moment;
    bool (*cleanAfter)(const std::string& to);
    const char* takesTheName;  // another file that takes the first name between the lock and the move
    const char* firstAfter;    // what the first name holds afterwards
  };
  auto setAside = [](const std::string& to) { return to.find(".kestrivon-earlier-") != std::string::npos; };
  const Case cases[] = {
      {"earlier first file set aside", setAside, nullptr, "earlier copy 1"},
      {"new first file placed", [](const std::string& to) { return to == "PDFWBackup.bin"; }, nullptr,
       "earlier copy 1"},
      // The file moved is not the one locked: it goes back, and is locked and moved in its turn, so
      // the cleaning leaves it alone (unlocked, it would be put back and then lost under the new
      // copy 1).
      {"another file took the name before the set-aside move", setAside, "another run's copy 1",
       "another run's copy 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    TempFolder folder;
    folder.Write("PDFWBackup.bin", "earlier copy 1");
    folder.Write("PDFWBackupAll.bin", "earlier area");
    {
      ReplacingFile first("PDFWBackup.bin");
      ReplacingFile second("PDFWBackupAll.bin");
      gCleanAfter = c.cleanAfter;
      gFailTo = "PDFWBackupAll.bin";
      gTakeNameBeforeSetAside = c.takesTheName;
      EXPECT_EQ(Commit_Both(first, Bytes("new copy 1"), 10, second, Bytes("new area"), 8), 0);
      EXPECT_EQ(gTakeNameBeforeSetAside, nullptr);
      gFailTo = nullptr;
      EXPECT_EQ(gCleanAfter, nullptr);  // the cleaning ran
      gCleanAfter = nullptr;
      EXPECT_EQ(first.Error, 0);
      EXPECT_EQ(second.Error, EIO);
    }
    EXPECT_EQ(folder.Read("PDFWBackup.bin"), c.firstAfter);
    EXPECT_EQ(folder.Read("PDFWBackupAll.bin"), "earlier area");
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"PDFWBackup.bin", "PDFWBackupAll.bin"}));
  }
}

}  // namespace
