/*
 * Checks Console_Print and the progress reports built on it. Each printed text goes to the sink
 * set by Print_Set_Sink and, depending on LogFile and the program set by Print_Set_Program, to a
 * log file in the test's folder. Report_Progress turns done and total into a percentage and, by
 * the bits of ProgressSink.Outputs, writes a marker file, prints a line or posts the percentage to
 * ProgressSink.Window. Process state is reset before and after each test, and XDG_RUNTIME_DIR
 * points at the test's folder, so a post to a window not registered here looks for a socket there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/print.h"
#include "flows/process_state.h"
#include "base/settings.h"
#include "temp_folder.h"
#include "win32/win_message.h"

namespace {

// Everything the sink receives, in order; Capture ignores its context.
std::string gPrinted;
void Capture(void*, const char* text, size_t length) { gPrinted.append(text, length); }

std::vector<PostedMessage> gQueued;
void Queue(void*, HWND, UINT msg, WPARAM wParam, LPARAM lParam) { gQueued.push_back({msg, wParam, lParam}); }

// Works in its own folder (logs and marker files land there) with its own socket folder.
class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the sink is set, so it cannot undo the capture.
    Reset_Process_State();
    gPrinted.clear();
    gQueued.clear();
    Print_Set_Sink(Capture, nullptr);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_runtime_ = old != nullptr;
    if (old) old_runtime_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.Path.c_str(), 1);
  }
  void TearDown() override {
    if (had_runtime_) setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    Reset_Process_State();
  }
  // Lists only regular files, so a folder or pipe made by a test does not count as an output.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path)) {
      if (e.is_regular_file()) names.insert(e.path().filename().string());
    }
    return names;
  }
  TempFolder dir_;
  bool had_runtime_ = false;
  std::string old_runtime_;
};

TEST_F(PrintTest, PercentSignReachesSinkAndLogUnchanged) {
  // LogFile 1 writes pddebug.log beside the sink.
  LogFile = 1;
  // %% becomes one percent sign. The formatted text is then passed on unchanged, so the %d and %s
  // inside the second argument survive as literal text.
  Console_Print("\r    erasing...%02d%%", 42);
  Console_Print("%s", "path %d %s\n");
  const std::string expected = "\r    erasing...42%path %d %s\n";
  EXPECT_EQ(gPrinted, expected);
  EXPECT_EQ(dir_.Read("pddebug.log"), expected);
}

TEST_F(PrintTest, LogFileNamePerProgram) {
  struct Case {
    PrintProgram Program;
    uint8_t Log;
    const char* File;  // null: no log at all
  } cases[] = {
      {PrintProgramConsole, 0, nullptr},        {PrintProgramConsole, 1, "pddebug.log"},
      {PrintProgramConsole, 2, "pddebug2.log"}, {PrintProgramConsole, 3, "pddebug3.log"},
      {PrintProgramConsole, 0x80, "pddebug.log"}, {PrintProgramDialog, 0, nullptr},
      {PrintProgramDialog, 2, "pddebug.log"},   {PrintProgramDialog, 3, "pddebug.log"},
  };
  // Every file is removed first, so the set comparison sees only this case's log.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "program " << int(c.Program) << " LogFile " << int(c.Log));
    for (const std::string& f : Files()) std::filesystem::remove(dir_.Path / f);
    gPrinted.clear();
    // For the values tried, the console picks pddebug2.log or pddebug3.log for LogFile 2 or 3 and
    // the plain name for 1 and 0x80, while the dialog program uses the plain name whenever it
    // logs.
    Print_Set_Program(c.Program);
    LogFile = c.Log;
    Console_Print("line %d\n", 1);
    Console_Print("line %d\n", 2);
    // The sink gets both lines whether or not a log is written, and the log gets the second line
    // appended.
    EXPECT_EQ(gPrinted, "line 1\nline 2\n");
    if (c.File) {
      EXPECT_EQ(Files(), std::set<std::string>{c.File});
      EXPECT_EQ(dir_.Read(c.File), "line 1\nline 2\n");
    } else {
      EXPECT_TRUE(Files().empty());
    }
  }
}

// A 600-character message reaches both outputs cut to 499 characters, with no newline added.
TEST_F(PrintTest, LongMessageIsCutTo499Characters) {
  LogFile = 1;
  Console_Print("%s", std::string(600, 'x').c_str());
  EXPECT_EQ(gPrinted, std::string(499, 'x'));
  EXPECT_EQ(dir_.Read("pddebug.log"), std::string(499, 'x'));
}

TEST_F(PrintTest, LogThatCannotOpenIsSkipped) {
  LogFile = 1;
  // The log cannot be opened, yet the sink still gets the text.
  std::filesystem::create_directory(dir_.Path / "pddebug.log");  // a folder in its place
  Console_Print("still shown\n");
  EXPECT_EQ(gPrinted, "still shown\n");
}

// The log and the marker files open as the inputs do: a named pipe (read or not), a folder or a
// device node in their place is skipped at once, never waited on or written into, and the text
// still reaches the sink. An open that waits is let go after 10 s by opening the pipe's other end,
// and counts as a failure.
TEST_F(PrintTest, OutputsThatAreNoRegularFilesAreSkippedAtOnce) {
  namespace fs = std::filesystem;
  struct Output {
    const char* name;
    void (*write)();
    const char* printed;
  };
  // The marker case reports 50 of 200, so its file is 025.txt, and its line is printed too.
  const Output outputs[] = {
      {"pddebug.log", [] { LogFile = 1, Console_Print("still shown\n"); }, "still shown\n"},
      {"025.txt", [] { ProgressSink = {nullptr, 0x464, 3, 200, 0, nullptr}, Report_Progress(50); }, "Progress = 025\n"},
  };
  enum Kind { PipeNoReader, PipeWithReader, Folder, DeviceNode };
  const char* const kKindNames[] = {"named pipe, no reader", "named pipe with a reader", "folder", "device node"};
  for (const Output& o : outputs) {
    for (const Kind kind : {PipeNoReader, PipeWithReader, Folder, DeviceNode}) {
      SCOPED_TRACE(testing::Message() << o.name << " as a " << kKindNames[kind]);
      // Each run starts from reset state, so the sink has to be set again.
      Reset_Process_State();
      Print_Set_Sink(Capture, nullptr);
      gPrinted.clear();
      const fs::path path = dir_.Path / o.name;
      fs::remove_all(path);
      if (kind == Folder) fs::create_directory(path);
      // A link to /dev/null makes the path open to a character device rather than a regular file.
      if (kind == DeviceNode) fs::create_symlink("/dev/null", path);
      if (kind == PipeNoReader || kind == PipeWithReader) {
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      }
      // The reader opens without blocking. While it is open, an open for writing would succeed at
      // once, so only a check of the file's type keeps text out of the pipe.
      const int reader = kind == PipeWithReader ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      std::promise<void> done;
      std::future<void> finished = done.get_future();
      // The write runs on its own thread, so an open that blocks cannot hang the test.
      std::thread worker([&] {
        o.write();
        done.set_value();
      });
      const bool blocked = finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
      // If the worker is still stuck after 10 s, opening the read end lets its pending open for
      // writing finish, so the thread can be joined.
      const int release = blocked ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      worker.join();
      EXPECT_FALSE(blocked);
      EXPECT_EQ(gPrinted, o.printed);
      char byte = 0;
      if (reader >= 0) {
        // A read of 0, or -1 on the nonblocking end, means no byte was written.
        EXPECT_LE(read(reader, &byte, 1), 0) << "written into the pipe";
      }
      for (const int fd : {reader, release})
        if (fd >= 0) close(fd);
      // No output replaced the pipe, folder or link with a regular file.
      EXPECT_FALSE(fs::is_regular_file(path));
    }
  }
}

TEST_F(PrintTest, ConsoleSinkWritesStandardOutput) {
  // Print_Console_Sink sends the text to standard output.
  Print_Set_Sink(Print_Console_Sink, nullptr);
  testing::internal::CaptureStdout();
  Console_Print("Progress = %03d\n", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Progress = 007\n");
}

TEST_F(PrintTest, ReportProgressOutputs) {
  // Registered, so posts to this handle reach Queue within the process.
  const HWND window = reinterpret_cast<HWND>(0x51);
  ASSERT_TRUE(Register_Window(window, Queue, nullptr));
  // Outputs bits: 1 writes a marker holding its own name, 2 prints the line, 4 posts the
  // percentage as lParam. The results match done * 100 / total, truncated: 100 of 300 gives 33,
  // 300 of 200 gives 150 with no cap, and a total of 0 does nothing.
  struct Case {
    const char* Name;
    uint8_t Outputs;
    HWND Window;
    uint32_t Total;
    uint32_t Done;
    const char* Line;
    std::set<std::string> Markers;
    std::vector<LPARAM> Posted;
  } cases[] = {
      {"all outputs, no window", 7, nullptr, 200, 50, "Progress = 025\n", {"025.txt"}, {}},
      {"all outputs, window", 7, window, 200, 50, "Progress = 025\n", {"025.txt"}, {25}},
      {"window only", 4, window, 300, 100, "", {}, {33}},
      {"line only", 2, window, 100, 100, "Progress = 100\n", {}, {}},
      {"more done than planned", 3, nullptr, 200, 300, "Progress = 150\n", {"150.txt"}, {}},
      {"total 0 does nothing", 7, window, 0, 50, "", {}, {}},
      {"no outputs", 0, window, 100, 50, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const std::string& f : Files()) std::filesystem::remove(dir_.Path / f);
    gPrinted.clear();
    gQueued.clear();
    // Message is not set here, so the 0x464 checked below is the value left by
    // Reset_Process_State.
    ProgressSink.Outputs = c.Outputs;
    ProgressSink.Window = c.Window;
    ProgressSink.Total = c.Total;
    Report_Progress(c.Done);
    EXPECT_EQ(gPrinted, c.Line);
    EXPECT_EQ(Files(), c.Markers);
    for (const std::string& m : c.Markers) EXPECT_EQ(dir_.Read(m), m);
    ASSERT_EQ(gQueued.size(), c.Posted.size());
    for (size_t i = 0; i < c.Posted.size(); ++i) {
      EXPECT_EQ(gQueued[i].Msg, 0x464u);
      EXPECT_EQ(gQueued[i].wParam, 0u);
      EXPECT_EQ(gQueued[i].lParam, c.Posted[i]);
    }
  }
  // The same percentage again appends the name once more.
  ProgressSink = {nullptr, 0x464, 1, 200, 0, nullptr};
  Report_Progress(50);
  // 51 of 200 also truncates to 25, so 025.txt gets its name a second time.
  Report_Progress(51);
  EXPECT_EQ(dir_.Read("025.txt"), "025.txt025.txt");
  Unregister_Window(window);
}

TEST_F(PrintTest, StepProgressGoesToStepWindowOnly) {
  const HWND step = reinterpret_cast<HWND>(0x52);
  ASSERT_TRUE(Register_Window(step, Queue, nullptr));
  Post_Step_Progress(40);  // no step window: nothing
  EXPECT_TRUE(gQueued.empty());
  // Window and StepWindow are the same handle, so any post by the report would show in the queue;
  // with Outputs 0 none comes.
  ProgressSink.StepWindow = step;
  ProgressSink.Window = step;
  ProgressSink.Outputs = 0;
  Report_Progress(10);  // the report itself never posts to the step window
  Post_Step_Progress(40);
  // The step value passes through as lParam with no cap: 250 arrives as 250.
  Post_Step_Progress(250);
  ASSERT_EQ(gQueued.size(), 2u);
  // WM_UPDATE_PROGRESS is 1124, the same 0x464 the progress report posts after a reset.
  EXPECT_EQ(gQueued[0].Msg, WM_UPDATE_PROGRESS);
  EXPECT_EQ(gQueued[0].Msg, 1124u);
  EXPECT_EQ(gQueued[0].wParam, 0u);
  EXPECT_EQ(gQueued[0].lParam, 40);
  EXPECT_EQ(gQueued[1].lParam, 250);
  Unregister_Window(step);
}

// The console posts its percentage to a window of another program; that program listens on the
// socket named after its handle and receives exactly what was posted.
TEST_F(PrintTest, ProgressMessageReachesListeningProcess) {
  const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1A2B));
  int ready[2], report[2];
  // ready tells the parent that the child's listener is open before anything is posted; report
  // carries each received message back as raw bytes.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  // The window is registered in neither process, so the parent's posts have to travel through the
  // socket.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MessageListener listener;
    char ok = Listener_Open(&listener, window) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    PostedMessage m{};
    for (int i = 0; i < 2; ++i) {
      // A failed read is sent on as Msg 0xFFFFFFFF, so the parent still gets two records and fails
      // its checks instead of waiting.
      if (!Listener_Read(&listener, &m, 5000)) m = {0xFFFFFFFF, 0, 0};
      (void)!write(report[1], &m, sizeof(m));
    }
    Listener_Close(&listener);
    // _exit ends the child without running the exit handlers and test teardown copied from the
    // parent.
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child has opened its listener.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  ProgressSink.Window = window;
  ProgressSink.Message = 0x1234;
  // With only the post bit set, nothing is printed and no marker is written; 50 and 200 of 200
  // post 25 and 100.
  ProgressSink.Outputs = 4;
  ProgressSink.Total = 200;
  Report_Progress(50);
  Report_Progress(200);

  PostedMessage got[2];
  // Each read must return a whole record.
  for (PostedMessage& m : got) ASSERT_EQ(read(report[0], &m, sizeof(m)), static_cast<ssize_t>(sizeof(m)));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(got[0].Msg, 0x1234u);
  EXPECT_EQ(got[0].wParam, 0u);
  EXPECT_EQ(got[0].lParam, 25);
  EXPECT_EQ(got[1].Msg, 0x1234u);
  EXPECT_EQ(got[1].lParam, 100);
  EXPECT_TRUE(gPrinted.empty());
  for (int fd : {ready[0], ready[1], report[0], report[1]}) close(fd);
}

TEST_F(PrintTest, HexBytes) {
  uint8_t bytes[32];
  // Byte i is i * 0x11 + 0x0A cut to 8 bits: byte 0 is 0a, byte 8 is 92, and byte 15 is 0x109 cut
  // to 09.
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i * 0x11 + 0x0A);
  struct Case {
    uint32_t Length;
    const char* Line;
  } cases[] = {
      {8, " = 0a1b2c3d4e5f7081\n"},
      {16, " = 0a1b2c3d4e5f7081-92a3b4c5d6e7f809\n"},
      {24, " = 0a1b2c3d4e5f7081-92a3b4c5d6e7f809-1a2b3c4d5e6f8091\n"},
      {32, " = 0a1b2c3d4e5f7081-92a3b4c5d6e7f809-1a2b3c4d5e6f8091-a2b3c4d5e6f70819\n"},
      {20, "  Output_Length_Error\n"},
      {0, "  Output_Length_Error\n"},
  };
  // Lengths of 8, 16, 24 and 32 print 8-byte groups in lower-case hex, joined by dashes after " =
  // "; 20 and 0 print only the length error line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    gPrinted.clear();
    Print_Hex_Bytes(bytes, c.Length);
    EXPECT_EQ(gPrinted, c.Line);
  }
}

}  // namespace
