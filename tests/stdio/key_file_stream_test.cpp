// The signing key's text must never pass through a stdio buffer, which is freed unwiped: this
// program stands between the library and the C library's stream opens and counts every stream
// opened on the key file while the key is read. Its own executable, so that no other test runs
// under these stand-ins.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/settings.h"
#include "security/signing_key.h"
#include "temp_folder.h"

namespace {

std::atomic<ino_t> gWatched{0};
std::atomic<int> gStreams{0};

void Count_If_Watched(int fd) {
  struct stat st {};
  if (gWatched != 0 && fd >= 0 && fstat(fd, &st) == 0 && st.st_ino == gWatched) ++gStreams;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
FILE* fopen(const char* path, const char* mode) {
  static auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
  FILE* f = next(path, mode);
  if (f) Count_If_Watched(fileno(f));
  return f;
}
FILE* fopen64(const char* path, const char* mode) {
  static auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
  FILE* f = next(path, mode);
  if (f) Count_If_Watched(fileno(f));
  return f;
}
FILE* fdopen(int fd, const char* mode) {
  static auto next = Next<FILE* (*)(int, const char*)>("fdopen");
  FILE* f = next(fd, mode);
  if (f) Count_If_Watched(fd);
  return f;
}
}

namespace {

TEST(KeyFileStream, KeyReadWithoutAStream) {
  TempFolder dir;
  const std::string key = "[SigningKeyDefault]\nKey=" + std::string(63, '0') + "7\n";
  dir.Write("signing.key", key);
  const std::string path = dir.File("signing.key");
  chmod(path.c_str(), 0600);
  std::snprintf(SigningKeyFile, sizeof SigningKeyFile, "%s", path.c_str());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  gWatched = st.st_ino;

  // The stand-ins see streams: a stream opened on the file is counted.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  ASSERT_NE(probe, nullptr);
  std::fclose(probe);
  ASSERT_EQ(gStreams, 1);
  gStreams = 0;

  uint8_t d[32];
  ASSERT_EQ(Signing_Key_Load(0, d), 1);
  EXPECT_EQ(d[31], 7);
  EXPECT_EQ(gStreams, 0);
  gWatched = 0;
}

}  // namespace
