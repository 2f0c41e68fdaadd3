#include "afx_common_dialogs.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStringList>

#include <algorithm>

#include "afx_app.h"
#include "afx_qt.h"

namespace {

// What the frame takes beside a caption, in lines of its font: an icon and up to three buttons
// at each side of a centred caption.
constexpr int kCaptionRoomLines = 8;

AfxMessageBoxHook gMessageBoxHook;
AfxFileDialogHook gFileDialogHook;

QString To_Q(const CString& s) { return QString::fromUtf16(s.GetString()); }

int Show_Message_Box(QWidget* parent, const CString& text, const CString& caption, UINT type) {
  if (gMessageBoxHook) return gMessageBoxHook(text, caption, type);
  QMessageBox box(parent);
  box.setWindowTitle(To_Q(caption));
  box.setText(To_Q(text));
  switch (type & 0x0F) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  // The box sizes itself to its text and buttons only, and the frame then cuts a longer caption
  // short: it is made wide enough for the caption in the frame's bold font, with room for the
  // frame's icon and buttons on both sides of it.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    QFont bold = box.font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    const int wanted = fm.horizontalAdvance(box.windowTitle()) + kCaptionRoomLines * fm.height();
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  std::max(1, grid->columnCount()));
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
  }
}

// "BIN File(*.bin)|*.bin| All File (*.*)|*.*||" as Qt takes filters: each name followed by its
// patterns in brackets, "BIN File(*.bin) (*.bin);; All File (*.*) (*)" ("*.*" is every file, as
// on the system). The dialog hides the bracketed patterns, so it shows the names as they are.
QString Qt_Filter(const CString& filter) {
  QStringList parts = To_Q(filter).split(QLatin1Char('|'));
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
    }
    out << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
  }
  return out.join(QStringLiteral(";;"));
}

}  // namespace

void AfxSetMessageBoxHook(AfxMessageBoxHook hook) { gMessageBoxHook = std::move(hook); }
void AfxSetFileDialogHook(AfxFileDialogHook hook) { gFileDialogHook = std::move(hook); }

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
  CWinApp* app = AfxGetApp();
  CString caption = app ? app->m_pszAppName : CString(u"kestrivon-dialog");
  QWidget* parent = app && app->m_pMainWnd ? AfxWidget(app->m_pMainWnd->m_hWnd) : nullptr;
  return Show_Message_Box(parent, CString(text), caption, type);
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
  CString c = caption ? CString(caption) : CString(u"Error");
  return Show_Message_Box(AfxWidget(m_hWnd), CString(text), c, type);
}

CFileDialog::CFileDialog(BOOL openFileDialog, LPCWSTR defaultExt, LPCWSTR fileName, DWORD flags, LPCWSTR filter,
                         CWnd*, DWORD, BOOL)
    : m_bOpenFileDialog(openFileDialog), m_defaultExt(defaultExt), m_fileName(fileName), m_filter(filter),
      m_flags(flags) {}

INT_PTR CFileDialog::DoModal() {
  if (gFileDialogHook) {
    CString chosen;
    INT_PTR answer = gFileDialogHook(*this, &chosen);
    if (answer == IDOK) path_ = chosen;
    return answer;
  }
  QFileDialog dialog(nullptr, QString(), To_Q(m_fileName), Qt_Filter(m_filter));
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(m_bOpenFileDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  QString ext = To_Q(m_defaultExt);
  if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
  dialog.setDefaultSuffix(ext);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
  QString p = dialog.selectedFiles().front();
  path_ = CString(std::u16string(reinterpret_cast<const char16_t*>(p.utf16()), static_cast<size_t>(p.size())));
  return IDOK;
}
