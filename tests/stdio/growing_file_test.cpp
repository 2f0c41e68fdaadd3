// A profile file that grows while one lookup reads it is held to its bound inside the read, not
// only by the size it had when it was opened: this program stands between the library and the C
// library's read and makes the watched file grow after the first piece is read. Its own
// executable, so that no other test runs under this stand-in.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "win32/win_text.h"
#include "win32/win_user.h"
#include "temp_folder.h"

namespace {

std::atomic<ino_t> gWatched{0};
std::atomic<off_t> gGrowTo{0};
std::atomic<int> gGrown{0};
std::string gPath;  // set before gWatched

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static auto next = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(dlsym(RTLD_NEXT, "read"));
  const ssize_t n = next(fd, buffer, count);
  struct stat st {};
  if (n > 0 && gWatched != 0 && fstat(fd, &st) == 0 && st.st_ino == gWatched && gGrown.exchange(1) == 0) {
    // Another program appends to the file while this one is half-way through it.
    if (truncate(gPath.c_str(), gGrowTo) != 0) gGrown = 0;
  }
  return n;
}

namespace {

std::u16string Lookup(const std::filesystem::path& file) {
  WCHAR value[64] = {};
  const std::u16string name = Utf8_To_Wide(file.string().c_str());
  GetPrivateProfileStringW(u"DEU", u"NoDevice", u"Device Disconnect...", value, 64, name.c_str());
  return value;
}

TEST(GrowingProfileFile, BoundHeldWhileOneLookupReadsIt) {
  TempFolder dir;
  const std::filesystem::path file = dir.Path / "Multilingual.ini";
  struct Case {
    const char* name;
    off_t growTo;  // 0: the file stays as it is
    std::u16string shown;
  } cases[] = {
      {"stays at the bound", 0, u"Kein Gerät"},
      {"grows to the bound", ProfileFileLimit, u"Kein Gerät"},
      {"grows a byte past it", ProfileFileLimit + 1, u"Device Disconnect..."},
      {"grows 16 MiB past it", 2 * ProfileFileLimit, u"Device Disconnect..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text, then a comment that fills the file up to 64 KiB short of the bound: the first
    // piece read holds the value, the file passes its size check when it is opened.
    const std::string text = "[DEU]\nNoDevice=Kein Gerät\n;";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << text << std::string(ProfileFileLimit - 64 * 1024 - text.size() - 1, 'x') << "\n";
    ASSERT_FALSE(Profile_File_Too_Large(Utf8_To_Wide(file.string().c_str()).c_str()));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    gGrowTo = c.growTo ? c.growTo : st.st_size;
    gGrown = 0;
    gPath = file.string();
    gWatched = st.st_ino;
    const uint64_t before = Profile_File_Reads();
    EXPECT_EQ(Lookup(file), c.shown);
    gWatched = 0;
    EXPECT_EQ(gGrown.load(), 1);
    EXPECT_EQ(Profile_File_Reads() - before, 1u);
    EXPECT_EQ(std::filesystem::file_size(file), static_cast<uintmax_t>(gGrowTo.load()));
  }
}

}  // namespace
