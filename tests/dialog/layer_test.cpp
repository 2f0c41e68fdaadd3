// The layer's promise to the dialog's worker: messages posted from other threads reach the
// window's handlers on the user-interface thread, each once, in the order each thread posted
// them; a window that is gone takes none.
#include <atomic>
#include <thread>
#include <vector>

#include "dialog_bench.h"

namespace {

constexpr UINT kStep = WM_USER + 100;

class CountingDialog : public CDialog {
 public:
  CountingDialog() : CDialog(1) {}
  LRESULT OnStep(WPARAM sender, LPARAM value) {
    threads.push_back(std::this_thread::get_id());
    seen.emplace_back(static_cast<int>(sender), static_cast<int>(value));
    return 0;
  }
  std::vector<std::thread::id> threads;
  std::vector<std::pair<int, int>> seen;

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CountingDialog, CDialog)
  ON_MESSAGE(kStep, &CountingDialog::OnStep)
END_MESSAGE_MAP()

const AfxDialogTemplate kEmpty = {1, u"Posted", WS_POPUP | WS_CAPTION, 0, 100, 40, 8, u"MS Shell Dlg", nullptr, 0};
const AfxDialogTemplate* const kDialogs[] = {&kEmpty};
const AfxResources kResources = {kDialogs, 1, nullptr, 0, nullptr, 0};

TEST(Layer, PostedMessagesRunOnTheUserInterfaceThreadInOrder) {
  AfxSetResources(&kResources);
  CountingDialog dialog;
  ASSERT_TRUE(dialog.Create(1));
  HWND window = dialog.m_hWnd;
  constexpr int kThreads = 3, kEach = 200;
  std::atomic<int> refused{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t]() {
      for (int i = 0; i < kEach; ++i)
        if (!PostMessageW(window, kStep, static_cast<WPARAM>(t), i)) ++refused;
    });
  }
  for (auto& p : posters) p.join();
  EXPECT_TRUE(dialog.seen.empty());  // posted, never sent
  DialogBench::Pump();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_EQ(dialog.seen.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& id : dialog.threads) EXPECT_EQ(id, std::this_thread::get_id());
  std::vector<int> next(kThreads, 0);
  for (const auto& [sender, value] : dialog.seen) EXPECT_EQ(value, next[sender]++);

  dialog.DestroyWindow();
  EXPECT_FALSE(PostMessageW(window, kStep, 0, 0));
  DialogBench::Pump();
  EXPECT_EQ(dialog.seen.size(), static_cast<size_t>(kThreads * kEach));
  AfxSetResources(&gDialogResources);
}

}  // namespace
