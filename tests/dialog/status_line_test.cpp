// The status line shows each of its texts whole: the longest device lines (made of the digit the
// status font draws widest), the version read's line, the cable hint, a long text of the
// language file and the QC texts in their heavy font. Each is measured against the control by
// the metrics of the font it is drawn in, and by its ink: the control's drawing holds all the
// ink of the same text drawn with room all round.
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <functional>

#include "dialog_bench.h"

namespace {

constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kPurple = RGB(100, 0, 200);

// The hex digit that the status font (bold, cell height 20) draws widest.
char Widest_Hex_Digit() {
  LOGFONTW lf{};
  lf.lfHeight = 20;
  lf.lfWeight = FW_BOLD;
  std::u16string face = u"MS Shell Dlg";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  QFontMetrics fm(Afx_Font(font));
  DeleteObject(font);
  char widest = '0';
  for (char c : std::string("0123456789ABCDEF"))
    if (fm.horizontalAdvance(QLatin1Char(c)) > fm.horizontalAdvance(QLatin1Char(widest))) widest = c;
  return widest;
}

// The smallest rectangle holding every pixel that is not the background.
QRect Ink(const QImage& image, QRgb background) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != background) box |= QRect(x, y, 1, 1);
  return box;
}

constexpr int kDrawFlags = Qt::AlignTop | Qt::AlignHCenter | Qt::TextWordWrap;

// The status line holds `text` in `color`, drawn whole inside the control in a readable size;
// its screenshot and the window's are kept as status-<name>.
void Expect_Whole(const DialogBench& b, const std::string& name, const std::string& text, COLORREF color) {
  SCOPED_TRACE(name);
  EXPECT_EQ(b.Status(), text);
  EXPECT_EQ(b.StatusColor(), color);
  QWidget* w = AfxWidget(b.Item(IDC_STATUS_TEXT)->m_hWnd);
  ASSERT_NE(w, nullptr);
  const QString q = QString::fromStdString(text);
  // The metrics of the drawn font: one line of its height, or the lines the control breaks the
  // text into.
  const QFontMetrics fm(w->font());
  const QRect needs = fm.horizontalAdvance(q) <= w->width() ? QRect(0, 0, fm.horizontalAdvance(q), fm.height())
                                                            : fm.boundingRect(w->rect(), kDrawFlags, q);
  EXPECT_TRUE(needs.width() <= w->width() && needs.height() <= w->height())
      << "needs " << needs.width() << "x" << needs.height() << ", has " << w->width() << "x" << w->height();
  EXPECT_GE(fm.height(), 10) << "a line of " << fm.height() << " pixels";
  // The ink: the control's own drawing against the same text drawn with room all round, which
  // shows what a clipped line loses.
  const QRgb background = Afx_Color(b.Dlg->StatusText.BkColor).rgb();
  const QImage drawn = w->grab().toImage();
  constexpr int kRoom = 40;
  QImage free(w->width() + 2 * kRoom, w->height() + 2 * kRoom, QImage::Format_RGB32);
  free.fill(background);
  {
    QPainter p(&free);
    p.setFont(w->font());
    p.setPen(Afx_Color(color));
    p.drawText(QRect(kRoom, kRoom, w->width(), w->height() + kRoom), kDrawFlags, q);
  }
  const QRect all = Ink(free, background).translated(-kRoom, -kRoom);
  ASSERT_FALSE(all.isNull());
  EXPECT_TRUE(w->rect().contains(all)) << "ink " << all.width() << "x" << all.height() << " at " << all.left() << ","
                                       << all.top() << ", has " << w->width() << "x" << w->height();
  EXPECT_EQ(Ink(drawn, background), all);
  drawn.save(QString::fromStdString(std::string(KESTRIVON_SCREENSHOT_DIR) + "/status-" + name + "-line.png"));
  b.Screenshot("status-" + name);
}

// A flash whose first PD copy runs `version` and whose VMM6 bank 0 holds `vmm6`.
std::string Flash_With(const uint8_t version[4], const uint8_t vmm6[4]) {
  std::string flash = Flash_With_Pd(version);
  flash.resize(0x200000, '\xFF');
  flash[FLASH_VMM6_BANK0_ADDR + FLASH_VMM6_FLAG_OFFSET] = 0x01;
  flash[FLASH_VMM6_BANK0_ADDR + FLASH_VMM6_FLAG_OFFSET + 1] = 0x01;
  for (int i = 0; i < 3; ++i) flash[FLASH_VMM6_BANK0_ADDR + FLASH_VMM6_VERSION_OFFSET + i] = static_cast<char>(vmm6[i]);
  flash[FLASH_VMM6_BANK0_ADDR + FLASH_VMM6_VERSION_B3_OFFSET] = static_cast<char>(vmm6[3]);
  return flash;
}

TEST(StatusLine, EveryTextDrawnWhole) {
  const char d = Widest_Hex_Digit();
  const std::string id(4, d), hex(2, d);
  const uint8_t v = static_cast<uint8_t>(std::stoi(hex, nullptr, 16));
  const uint8_t widest[4] = {v, v, v, v}, vmm6[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // A device with those IDs, found by the settings, its flash shared with the VMM6 chip (the one
  // shared chip that the device line names).
  const std::string device = "[Device1]\nChip=0x0103\nVid=0x" + id + "\nPid=0x" + id +
                             "\nRomVid=0x3A17\nRomPid=0x5A00\nFlashSize=0x200000\nFlash=flash.bin\nResetTime=0\n";
  const std::string settings = "PD1VID=" + id + "\nPD1PID=" + id +
                               "\nPD1RomVID=3A17\nPD1RomPID=5A00\nPD1Bin=pd.bin\nPDVMM6ShareSPI=1\nVMM6Bin=vmm6.bin\n";
  const std::string deviceLine = "Device:" + id + "/" + id + ", Ver:" + hex + "." + hex + "." + hex + "." + hex;
  const std::string longNoDevice =
      "Kein Gerät gefunden: bitte das Gerät mit dem USB-C-Kabel anschließen und dann auf Refresh klicken.";
  struct Case {
    const char* name;
    std::function<void(DialogBench&)> show;
    std::string text;
    COLORREF color;
  } cases[] = {
      {"device-line-shared-chips", [&](DialogBench& b) { b.Start(settings, device); },
       deviceLine + ", VMM6 Share SPI", kBlue},
      {"version-read-line",
       [&](DialogBench& b) {
         b.Start(settings + "ReadVerOnly=1\n", device);
         b.Click(IDC_FW_UPDATE);
         b.Wait_Job();
       },
       deviceLine + ", VMM6:255.255.255 v255", kPurple},
      {"flip-hint", [&](DialogBench& b) { b.Start(settings, device + "Cable=0x00\n"); },
       "Please flip the USB-C cable and retry again.", kBlue},
      {"no-device-long",
       [&](DialogBench& b) {
         b.Dir.Write("Multilingual.ini", "[ENG]\nNoDevice=" + longNoDevice + "\n");
         b.Start(settings, "");
       },
       longNoDevice, kRed},
      {"qc-match",
       [&](DialogBench& b) {
         b.Start(settings + "QCModeOnly=3\nTargetPDVer=0x" + hex + hex + hex + hex +
                     "\nTargetDPVer=0xFFFFFFFF\nTargetVMMVer=0xFFFFFFFF\n",
                 device + "Plugged=0\n");
         b.Dev().Plug();
         b.Pump();
       },
       "Device_FW_Match", kGreen},
      {"qc-mismatch-every-chip",
       [&](DialogBench& b) {
         // The shared DP chip too: every bit of the comparison set.
         b.Start(settings + "PDDPShareSPI=1\nDP1VID=" + id +
                     "\nQCModeOnly=3\nTargetPDVer=0x01\nTargetDPVer=0x01\nTargetVMMVer=0x01\n",
                 device + "Plugged=0\n");
         b.Dev().Plug();
         b.Pump();
       },
       "FW_Mismatch (0E)", kRed},
      {"qc-disconnect",
       [&](DialogBench& b) {
         b.Start(settings + "QCModeOnly=3\nTargetPDVer=0x01\n", device + "Plugged=0\n");
         b.Dev().Plug();
         b.Pump();
         b.Dev().Unplug();
         b.Pump();
       },
       "Device Disconnect...", kBlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogBench b;
    b.Dir.Write("flash.bin", Flash_With(widest, vmm6));
    c.show(b);
    if (HasFatalFailure()) return;
    Expect_Whole(b, c.name, c.text, c.color);
  }
}

// A no-device text of any length costs the fit no more than one the control can just hold in
// its smallest lines: a longer one is not laid out whole, at the start nor on "Refresh", and it
// shows as that one does, from its start in the smallest size, cut at the bottom.
TEST(StatusLine, FitCostBoundedWhateverTheLength) {
  // The longest text the smallest lines could hold: one character a pixel, a blank eaten at each
  // break.
  size_t holdable = 0;
  {
    DialogBench b;
    b.Start(Pd_Settings(), "");
    QWidget* w = AfxWidget(b.Item(IDC_STATUS_TEXT)->m_hWnd);
    ASSERT_NE(w, nullptr);
    holdable = static_cast<size_t>(w->height() / 10) * static_cast<size_t>(w->width() - 4 + 1);
  }
  ASSERT_GT(holdable, 100u);
  auto words = [](size_t n) {
    std::string text;
    while (text.size() < n) text += "No device found, plug it in ";
    text.resize(n);
    return text;
  };
  struct Shown {
    uint64_t start, refresh;  // the characters measured
    QImage line;
    int pixels;
  };
  auto show = [&](const std::string& text) {
    DialogBench b;
    b.Dir.Write("Multilingual.ini", "[ENG]\nNoDevice=" + text + "\n");
    const uint64_t before = AfxMeasuredCharacters();
    b.Start(Pd_Settings(), "");
    Shown s{AfxMeasuredCharacters() - before, 0, {}, 0};
    EXPECT_EQ(b.Status(), text);
    EXPECT_EQ(b.StatusColor(), kRed);
    const uint64_t again = AfxMeasuredCharacters();
    b.Click(IDC_REFRESH);
    s.refresh = AfxMeasuredCharacters() - again;
    EXPECT_EQ(b.Status(), text);
    QWidget* w = AfxWidget(b.Item(IDC_STATUS_TEXT)->m_hWnd);
    s.line = w->grab().toImage();
    s.pixels = w->font().pixelSize();
    return s;
  };
  const Shown held = show(words(holdable));
  for (size_t length : {holdable + 1, size_t{1} << 20, size_t{2} << 20}) {
    SCOPED_TRACE(length);
    const Shown s = show(words(length));
    EXPECT_LE(s.start, held.start);
    EXPECT_LE(s.refresh, held.refresh);
    EXPECT_EQ(s.pixels, held.pixels);
    EXPECT_TRUE(s.line == held.line) << "drawn otherwise than a text the control can just hold";
  }
}

}  // namespace
