/*
 * Checks the Win32-style calls on a POSIX host: text conversion between UTF-16 and UTF-8, the
 * module and working folder calls, and window messages. PostMessageW hands a message to the
 * callback registered for that handle in this process; otherwise it sends it to a Unix socket
 * named after the handle, in a private folder where a MessageListener reads it. The message tests
 * point XDG_RUNTIME_DIR at a temporary folder for each test, so sockets stay apart, and restore it
 * afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/working_folder.h"
#include "temp_folder.h"
#include "win32/win32.h"

namespace {

TEST(PlatformText, Utf16AndUtf8) {
  // Each case converts both ways, so every pair must be an exact round trip; the empty case must
  // give an empty result rather than fail.
  struct Case {
    const char* Name;
    std::u16string Wide;
    std::string Utf8;
  } cases[] = {
      {"ascii", u"Setting.ini", "Setting.ini"},
      {"two bytes", u"Fl\u00e4sh", "Fl\xc3\xa4sh"},
      {"three bytes", u"\u20ac.bin", "\xe2\x82\xac.bin"},
      {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Wide_To_Utf8(c.Wide.c_str()), c.Utf8);
    EXPECT_EQ(Utf8_To_Wide(c.Utf8.c_str()), c.Wide);
  }
  // Broken input turns into U+FFFD rather than being dropped.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(Wide_To_Utf8(lone), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(Utf8_To_Wide("a\xff" "b"), u"a\uFFFDb");
  // A sequence cut off by the end of the input still yields one replacement character.
  EXPECT_EQ(Utf8_To_Wide("a\xc3"), u"a\uFFFD");
  EXPECT_EQ(Utf8_To_Wide("\xc0\xaf"), u"\uFFFD");  // overlong '/'
  // The cast gives nullptr the wide pointer type; a null input yields an empty string.
  EXPECT_EQ(Wide_To_Utf8(static_cast<const WCHAR*>(nullptr)), "");
}

TEST(PlatformFolder, ModuleFileName) {
  char expected[PATH_MAX] = {};
  // readlink does not terminate its result, so the buffer starts zeroed and one byte is held back
  // to keep expected a C string.
  ASSERT_GT(readlink("/proc/self/exe", expected, sizeof(expected) - 1), 0);
  char path[MAX_PATH];
  // A null module names the running executable; the count returned excludes the terminator.
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  EXPECT_EQ(n, std::strlen(expected));
  EXPECT_STREQ(path, expected);

  char small[5];
  SetLastError(0);
  // A 5-byte buffer holds 4 characters plus the terminator; on truncation the call returns the
  // buffer size and sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), std::string(expected, 4));
}

TEST(PlatformFolder, WorkingFolder) {
  TempFolder dir(false);
  std::filesystem::path target = dir.Path / "\xc3\xa4rger";  // a non-ASCII folder name
  std::filesystem::create_directory(target);
  // target.string() gives the path bytes as UTF-8, so the wide form matches what
  // GetCurrentDirectoryW reports.
  std::u16string wide = Utf8_To_Wide(target.string());

  ASSERT_TRUE(SetCurrentDirectoryW(wide.c_str()));
  WCHAR buffer[MAX_PATH];
  // On success the count excludes the terminator, so buffer[n] must be that terminator.
  DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
  EXPECT_EQ(std::u16string(buffer, n), wide);
  EXPECT_EQ(buffer[n], 0);
  EXPECT_EQ(GetCurrentDirectoryW(3, buffer), wide.size() + 1);  // too small: the size needed

  // The narrow call takes the path bytes as they are; current_path confirms the process folder
  // really changed.
  ASSERT_TRUE(SetCurrentDirectoryA(dir.Path.c_str()));
  EXPECT_EQ(std::filesystem::current_path(), dir.Path);

  SetLastError(0);
  // A failed change sets a nonzero error and leaves the working folder where it was.
  EXPECT_FALSE(SetCurrentDirectoryA((dir.Path / "missing").c_str()));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(std::filesystem::current_path(), dir.Path);
  SetLastError(0);
  // An empty name is refused as well.
  EXPECT_FALSE(SetCurrentDirectoryW(u""));
  EXPECT_NE(GetLastError(), 0u);
}

// A working folder deeper than any fixed buffer: the size needed first, as the system's call
// reports it, then the whole name in a buffer of that size.
TEST(PlatformFolder, DeepWorkingFolderIsNamedWhole) {
  TempFolder dir(false);
  const std::filesystem::path previous = std::filesystem::current_path();
  // Entering the folder first lets each mkdir and chdir below use a short relative name, so no
  // single call passes PATH_MAX while the full name grows past it.
  ASSERT_EQ(chdir(dir.Path.c_str()), 0);
  std::string expected = dir.Path.string();
  const std::string part(200, 'd');
  // Each step adds 201 characters, a slash and 200 'd's; the loop stops once the name passes 5000.
  while (expected.size() <= 5000) {  // beyond 4096, entered step by step
    ASSERT_EQ(mkdir(part.c_str(), 0700), 0);
    ASSERT_EQ(chdir(part.c_str()), 0);
    expected += "/" + part;
  }
  const std::u16string wide = Utf8_To_Wide(expected);
  // A zero size with a null buffer asks only for the size needed, terminator included.
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  WCHAR small[MAX_PATH];
  const DWORD tooSmall = GetCurrentDirectoryW(MAX_PATH, small);
  // Filled with 'x' so the check below shows the call wrote every character and the terminator.
  std::u16string whole(wide.size() + 1, u'x');
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(whole.size()), whole.data());
  std::u16string grown;
  // Get_Working_Folder grows its own buffer and must produce the same whole name.
  const bool named = Get_Working_Folder(&grown);
  // All measurements are taken while inside the tree; the process then leaves it so the tree can
  // be removed.
  ASSERT_EQ(chdir(previous.c_str()), 0);
  // The tree is deeper than a path the file calls take.
  ASSERT_EQ(std::system(("rm -rf '" + dir.Path.string() + "'").c_str()), 0);

  // needed and tooSmall count the terminator; length does not.
  EXPECT_EQ(needed, wide.size() + 1);
  EXPECT_EQ(tooSmall, wide.size() + 1);
  EXPECT_EQ(length, wide.size());
  EXPECT_TRUE(whole == wide + u'\0');
  EXPECT_TRUE(named);
  EXPECT_EQ(grown, wide);
}

// Each test gets its own socket folder below a temporary runtime folder.
class PlatformMessage : public ::testing::Test {
 protected:
  // Saves XDG_RUNTIME_DIR, or notes that it is absent, and points it at this test's temporary
  // folder.
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.Path.c_str(), 1);
  }
  // Restores the earlier value, or removes the variable if there was none.
  void TearDown() override {
    if (had_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  TempFolder dir_{false};
  bool had_ = false;
  std::string old_;
};

// Messages delivered in-process land here through Queue.
std::vector<PostedMessage> gQueued;
// Has the callback shape Register_Window takes; the context pointer is ignored.
void Queue(void*, HWND, UINT msg, WPARAM wParam, LPARAM lParam) { gQueued.push_back({msg, wParam, lParam}); }

// Handles here are plain numbers; no real window stands behind them.
HWND Handle(uintptr_t value) { return reinterpret_cast<HWND>(value); }

TEST_F(PlatformMessage, SocketFolderAndName) {
  // The socket is named "hwnd-" plus the handle in upper-case hex with no leading zeros: 0x1A2B
  // gives hwnd-1A2B.
  EXPECT_EQ(Message_Folder_Path(), (dir_.Path / "kestrivon").string());
  EXPECT_EQ(Message_Socket_Path(Handle(0x1A2B)), (dir_.Path / "kestrivon" / "hwnd-1A2B").string());
  unsetenv("XDG_RUNTIME_DIR");
  // Without the variable, the folder falls back to /tmp with the effective user ID appended.
  EXPECT_EQ(Message_Folder_Path(), "/tmp/kestrivon-" + std::to_string(geteuid()));
}

TEST_F(PlatformMessage, WindowOfThisProcessGetsItsQueue) {
  gQueued.clear();
  ASSERT_TRUE(Register_Window(Handle(0x10), Queue, nullptr));
  // A handle that is already registered cannot be registered again.
  EXPECT_FALSE(Register_Window(Handle(0x10), Queue, nullptr));
  // A registered handle is served at once: the message is queued before PostMessageW returns, with
  // the negative lParam kept.
  EXPECT_TRUE(PostMessageW(Handle(0x10), 1125, 3, -4));
  ASSERT_EQ(gQueued.size(), 1u);
  EXPECT_EQ(gQueued[0].Msg, 1125u);
  EXPECT_EQ(gQueued[0].wParam, 3u);
  EXPECT_EQ(gQueued[0].lParam, -4);
  Unregister_Window(Handle(0x10));
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(Handle(0x10), 1125, 0, 0));  // gone, and nobody listens on a socket
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(gQueued.size(), 1u);
}

TEST_F(PlatformMessage, ListenerReceivesAndNobodyListeningFails) {
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(Handle(0x20), 1, 0, 0));  // no socket folder yet
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(nullptr, 1, 0, 0));
  EXPECT_NE(GetLastError(), 0u);

  MessageListener listener;
  // Opening a listener creates the socket folder.
  ASSERT_TRUE(Listener_Open(&listener, Handle(0x20)));
  struct stat st;
  ASSERT_EQ(stat(Message_Folder_Path().c_str(), &st), 0);
  // Only permission bits are compared; the file type bits are masked off.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Two messages are read back in the order posted.
  EXPECT_TRUE(PostMessageW(Handle(0x20), 0x464, 7, 99));
  EXPECT_TRUE(PostMessageW(Handle(0x20), 0x465, 0, -1));
  PostedMessage m{};
  ASSERT_TRUE(Listener_Read(&listener, &m, 1000));
  EXPECT_EQ(m.Msg, 0x464u);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_EQ(m.lParam, 99);
  ASSERT_TRUE(Listener_Read(&listener, &m, 1000));
  EXPECT_EQ(m.Msg, 0x465u);
  EXPECT_EQ(m.lParam, -1);
  SetLastError(0);
  // With nothing waiting, the read gives up after 10 ms with ERROR_SEM_TIMEOUT.
  EXPECT_FALSE(Listener_Read(&listener, &m, 10));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  SetLastError(0);
  EXPECT_FALSE(PostMessageW(Handle(0x21), 1, 0, 0));  // another handle: nobody listens
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  MessageListener second;
  EXPECT_FALSE(Listener_Open(&second, Handle(0x20)));  // a live listener keeps its socket

  // Once closed, nothing listens, and posting fails again.
  Listener_Close(&listener);
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(Handle(0x20), 1, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(PlatformMessage, StaleSocketIsReplaced) {
  MessageListener first;
  ASSERT_TRUE(Listener_Open(&first, Handle(0x30)));
  // A listener that died leaves its socket file behind.
  close(first.Socket);
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(Handle(0x30), 1, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  MessageListener second;
  // Unlike a live listener, a socket file left behind is replaced by the new listener.
  ASSERT_TRUE(Listener_Open(&second, Handle(0x30)));
  EXPECT_TRUE(PostMessageW(Handle(0x30), 2, 0, 5));
  PostedMessage m{};
  ASSERT_TRUE(Listener_Read(&second, &m, 1000));
  EXPECT_EQ(m.lParam, 5);
  Listener_Close(&second);
}

TEST_F(PlatformMessage, FolderThatIsNotPrivateIsRefused) {
  MessageListener listener;
  ASSERT_TRUE(Listener_Open(&listener, Handle(0x40)));
  // A folder others can read makes both posting and opening refuse with ERROR_ACCESS_DENIED;
  // setting 0700 again lets posts reach the still-open listener.
  ASSERT_EQ(chmod(Message_Folder_Path().c_str(), 0755), 0);
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(Handle(0x40), 1, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  MessageListener other;
  SetLastError(0);
  EXPECT_FALSE(Listener_Open(&other, Handle(0x41)));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_EQ(chmod(Message_Folder_Path().c_str(), 0700), 0);
  EXPECT_TRUE(PostMessageW(Handle(0x40), 1, 0, 0));
  Listener_Close(&listener);

  // A symbolic link in the folder's place is not our folder either.
  std::filesystem::remove_all(Message_Folder_Path());
  std::filesystem::create_directory(dir_.Path / "elsewhere");
  // The target is a real directory, so only the link itself makes the folder refused.
  std::filesystem::create_directory_symlink(dir_.Path / "elsewhere", Message_Folder_Path());
  SetLastError(0);
  EXPECT_FALSE(Listener_Open(&other, Handle(0x41)));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
