// The replacing writer's temporary files: two records of one name never share one, and a
// folder's cleaning removes only those that no running program holds.
#include "base/host_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder.Path)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Two runs that write one name at once (begun in either order): each placed file holds the
// bytes of the record that placed it, and the later one replaces the earlier whole.
TEST(ReplacingFile, TwoWritersOfOneNameKeepTheirOwnBytes) {
  TempFolder folder;
  ReplacingFile a("backup.bin");
  ReplacingFile b("backup.bin");
  ASSERT_TRUE(a.Opened() && b.Opened());
  EXPECT_NE(a.TempName, b.TempName);
  EXPECT_EQ(a.Commit(Bytes("device one"), 10), 1);
  EXPECT_EQ(folder.Read("backup.bin"), "device one");
  EXPECT_EQ(b.Commit(Bytes("device two!"), 11), 1);
  EXPECT_EQ(folder.Read("backup.bin"), "device two!");

  // One that fails after another was placed leaves that file as it is.
  {
    ReplacingFile c("backup.bin");
    ReplacingFile d("backup.bin");
    EXPECT_EQ(c.Commit(Bytes("device three"), 12), 1);
    EXPECT_EQ(d.Write(Bytes("half"), 4), 1);
  }  // d never placed
  EXPECT_EQ(folder.Read("backup.bin"), "device three");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"backup.bin"});

  // A pair replaces a file that a record still alive has placed: a placed file is held no more.
  ReplacingFile e("backup.bin");
  EXPECT_EQ(e.Commit(Bytes("device four"), 11), 1);
  ReplacingFile first("backup.bin");
  ReplacingFile second("backup-all.bin");
  EXPECT_EQ(Commit_Both(first, Bytes("pair one"), 8, second, Bytes("pair all"), 8), 1);
  EXPECT_EQ(folder.Read("backup.bin"), "pair one");
  EXPECT_EQ(folder.Read("backup-all.bin"), "pair all");
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"backup-all.bin", "backup.bin"}));
}

// What a killed run left: its temporaries go with the next run's cleaning, an earlier file it
// had set aside goes back to its free name; a temporary that a running writer holds, a user's
// files of like names and a planted folder or pipe stay.
TEST(ReplacingFile, CleaningRemovesOnlyWhatNoRunHolds) {
  TempFolder folder;
  const std::string tag = "0123456789abcdef";
  folder.Write("PDFWBackup.bin.kestrivon-" + tag + ".part", "killed run's bytes");
  folder.Write("Result.txt.kestrivon-" + tag + ".part", "0x0000");
  folder.Write("PDFWBackup.bin", "new copy");
  folder.Write("PDFWBackup.bin.kestrivon-earlier-" + tag + ".part", "kept, name taken");
  folder.Write("DPFWBackup.bin.kestrivon-earlier-" + tag + ".part", "earlier DP copy");
  // Names that are not the writer's: upper-case, too few or a wrong first or last digit, another
  // ending, a user's .part.
  const std::vector<std::string> users = {"a.bin.kestrivon-0123456789ABCDEF.part", "a.bin.kestrivon-0123.part",
                                          "a.bin.kestrivon-0123456789abcdeg.part",
                                          "a.bin.kestrivon-g123456789abcdef.part",
                                          "a.bin.kestrivon-earlier-0123456789abcdeg.part",
                                          "a.bin.kestrivon-" + tag + ".partial", "notes.part", "a.bin.part"};
  for (const std::string& name : users) folder.Write(name, "user's");
  fs::create_directory(folder.File("dir.kestrivon-" + tag + ".part"));
  mkfifo(folder.File("fifo.kestrivon-" + tag + ".part").c_str(), 0666);
  ReplacingFile held("held.bin");  // a writer that still runs
  ASSERT_TRUE(held.Opened());

  Remove_Stale_Temporaries(folder.Path.c_str());

  std::vector<std::string> expected = users;
  expected.insert(expected.end(), {"DPFWBackup.bin", "PDFWBackup.bin", "dir.kestrivon-" + tag + ".part",
                                   "fifo.kestrivon-" + tag + ".part", fs::path(held.TempName).filename()});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(folder), expected);
  EXPECT_EQ(folder.Read("PDFWBackup.bin"), "new copy");
  EXPECT_EQ(folder.Read("DPFWBackup.bin"), "earlier DP copy");
  EXPECT_EQ(held.Commit(Bytes("held"), 4), 1);
  EXPECT_EQ(folder.Read("held.bin"), "held");
}

}  // namespace
