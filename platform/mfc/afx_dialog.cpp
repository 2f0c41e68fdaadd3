/*
 * Builds dialogs and their controls from dialog templates as Qt widgets, and turns the widgets'
 * input back into window messages. CDialog::Build looks up the template, makes a record and a
 * DialogWidget for the dialog, derives the font's base units, sizes the window through
 * MapDialogRect, and then makes one record and widget for each template item. DoModal and Create
 * both build the dialog and then call OnInitDialog. DoModal runs the QDialog loop until EndDialog
 * and then destroys the window, while Create only shows it. Button clicks, combo choices, Enter,
 * Escape and the close box all arrive as WM_COMMAND sent to the dialog's handle. OnCommand turns
 * IDOK and IDCANCEL into OnOK and OnCancel, and the DDX functions move values between controls and
 * members inside UpdateData.
 */
#include "afx_dialog.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cstring>

#include "win32/win_message.h"
#include "afx_qt.h"

namespace {

// A message posted to a window of this process, waiting in its widget's queue.
class PostedEvent : public QEvent {
 public:
  // The type is registered once, on the first call, and every posted event shares it, so event()
  // can tell these events apart from Qt's own.
  static QEvent::Type Kind() {
    static const QEvent::Type kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }
  PostedEvent(UINT message, WPARAM wParam, LPARAM lParam)
      : QEvent(Kind()), Message(message), WParam(wParam), LParam(lParam) {}
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
};

// Runs on the posting thread under the window table's lock: it only queues.
void Queue_Posted(void* context, HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* r = static_cast<AfxWindowRecord*>(context);
  // Qt takes ownership of the event and delivers it later on the widget's thread, where
  // DialogWidget::event turns it into a sent message.
  QCoreApplication::postEvent(r->Widget, new PostedEvent(message, wParam, lParam));
}

class DialogWidget : public QDialog {
 public:
  DialogWidget(HWND window, QWidget* parent) : QDialog(parent), window_(window) {}
  bool event(QEvent* e) override {
    // A posted message reaches the window procedure here as if it had been sent; returning true
    // stops Qt from handling the event any further.
    if (e->type() == PostedEvent::Kind()) {
      auto* p = static_cast<PostedEvent*>(e);
      SendMessageW(window_, p->Message, p->WParam, p->LParam);
      return true;
    }
    return QDialog::event(e);
  }
  // Escape and the close box: the dialog's Cancel.
  void reject() override { SendMessageW(window_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }
  // Qt's accept becomes the same IDOK command, so the dialog closes through OnCommand and
  // EndDialog rather than through QDialog's own handling.
  void accept() override { SendMessageW(window_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }
  // Enter, as the dialog manager takes it: the push button that has the focus, else the default
  // push button, else OK, which a template without a default button closes the dialog with.
  void keyPressEvent(QKeyEvent* e) override {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Keys other than Enter, and Enter with any modifier except the keypad one, get Qt's default
    // handling; keypad Enter counts as plain Enter.
    if (!enter || (e->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      QDialog::keyPressEvent(e);
      return;
    }
    QPushButton* target = qobject_cast<QPushButton*>(focusWidget());
    // The focus only counts when it is a push button inside this dialog; otherwise the loop keeps
    // the last button marked default.
    if (!target || !isAncestorOf(target)) {
      target = nullptr;
      for (QPushButton* b : findChildren<QPushButton*>())
        if (b->isDefault()) target = b;
    }
    if (target) {
      // A disabled or hidden target swallows the Enter and sends no command.
      if (target->isEnabled() && target->isVisible()) target->click();
    } else {
      SendMessageW(window_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
  }
  // The system menu's items live in the window's context menu.
  void contextMenuEvent(QContextMenuEvent* e) override {
    AfxWindowRecord* r = Afx_Record(window_);
    // Nothing pops up unless Build made a menu (WS_SYSMENU in the template) and AppendMenu has
    // added items to it.
    if (r && r->Menu && !r->Menu->isEmpty()) r->Menu->popup(e->globalPos());
  }

 private:
  HWND window_;
};

// A static control paints itself: its parent's colour handler (reflected to the control's own
// object) decides the text colour and the background brush.
class StaticWidget : public QWidget {
 public:
  StaticWidget(HWND window, QWidget* parent) : QWidget(parent), window_(window) {}
  void paintEvent(QPaintEvent*) override {
    AfxWindowRecord* r = Afx_Record(window_);
    if (!r) return;
    QPainter p(this);
    // The low five bits of the style select the static's type; an icon static paints only its
    // icon, scaled to the widget's rectangle.
    if ((r->Style & 0x1F) == SS_ICON) {
      QIcon icon = Afx_Icon(r->Image);
      if (!icon.isNull()) icon.paint(&p, rect());
      return;
    }
    CDC dc;
    dc.m_textColor = GetSysColor(COLOR_WINDOWTEXT);
    dc.m_bkColor = GetSysColor(COLOR_BTNFACE);
    // The handler gets dc with the defaults set above and may change its colours; a returned brush
    // fills the background, and a null one leaves it unpainted.
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(window_, WM_REFLECT_BASE + WM_CTLCOLOR, reinterpret_cast<WPARAM>(&dc), CTLCOLOR_STATIC));
    if (brush) p.fillRect(rect(), Afx_Color(Afx_Brush_Color(brush)));
    // A disabled static uses the gray text colour, whatever the handler set.
    p.setPen(Afx_Color(isEnabled() ? dc.m_textColor : GetSysColor(COLOR_GRAYTEXT)));
    p.setFont(font());
    int align = Qt::AlignTop | Qt::TextWordWrap;
    switch (r->Style & 0x1F) {
      case SS_CENTER: align |= Qt::AlignHCenter; break;
      case SS_RIGHT: align |= Qt::AlignRight; break;
      default: align |= Qt::AlignLeft; break;
    }
    p.drawText(rect(), align, QString::fromUtf16(r->Text.GetString()));
  }

 private:
  HWND window_;
};

AfxKind Kind_Of(LPCWSTR className) {
  // Names compare ignoring ASCII case, so "Static" and "STATIC" both match; a null name becomes
  // empty.
  std::u16string c = className ? className : u"";
  for (auto& ch : c) ch = (ch >= u'A' && ch <= u'Z') ? static_cast<char16_t>(ch - u'A' + u'a') : ch;
  if (c == u"static") return AfxKind::Static;
  if (c == u"edit") return AfxKind::Edit;
  if (c == u"button") return AfxKind::Button;
  if (c == u"combobox") return AfxKind::ComboBox;
  if (c == u"msctls_progress32") return AfxKind::Progress;
  // An unknown class becomes a static, so every item still gets a widget.
  return AfxKind::Static;
}

QWidget* Make_Control(AfxWindowRecord* r, HWND window, HWND dialog, const AfxDialogItem& item, QWidget* parent) {
  QString text = item.Text ? QString::fromUtf16(item.Text) : QString();
  const bool tab = (item.Style & WS_TABSTOP) != 0;
  switch (r->Kind) {
    case AfxKind::Static: {
      auto* w = new StaticWidget(window, parent);
      // A static keeps its text in the record; StaticWidget paints from r->Text, and GetWindowText
      // reads it from there.
      r->Text = item.Text ? item.Text : u"";
      if ((item.Style & 0x1F) == SS_ICON) r->Image = AfxLoadIcon(item.ImageId);
      return w;
    }
    case AfxKind::Edit: {
      auto* w = new QLineEdit(text, parent);
      w->setReadOnly((item.Style & ES_READONLY) != 0);
      w->setFrame((item.Style & WS_BORDER) != 0);
      // Without WS_TABSTOP an edit is not reached by keyboard, but a click still focuses it.
      w->setFocusPolicy(tab ? Qt::StrongFocus : Qt::ClickFocus);
      return w;
    }
    case AfxKind::Button: {
      auto* w = new QPushButton(text, parent);
      // With auto-default off, focus alone does not make a button default; only BS_DEFPUSHBUTTON
      // in the low four style bits does, which keyPressEvent relies on.
      w->setAutoDefault(false);
      w->setDefault((item.Style & 0x0F) == BS_DEFPUSHBUTTON);
      w->setFocusPolicy(tab ? Qt::StrongFocus : Qt::NoFocus);
      const UINT id = item.Id;
      // The lambda captures handles rather than pointers; SendMessageW returns 0 for a handle that
      // is no longer live.
      QObject::connect(w, &QPushButton::clicked, [dialog, id, window]() {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(window));
      });
      return w;
    }
    case AfxKind::ComboBox: {
      auto* w = new QComboBox(parent);
      w->setFocusPolicy(tab ? Qt::StrongFocus : Qt::NoFocus);
      const UINT id = item.Id;
      // Only the user's choice notifies, as CB_SETCURSEL does not.
      QObject::connect(w, &QComboBox::activated, [dialog, id, window](int) {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), CBN_SELCHANGE), reinterpret_cast<LPARAM>(window));
      });
      return w;
    }
    case AfxKind::Progress: {
      auto* w = new QProgressBar(parent);
      w->setTextVisible(false);
      // This matches the record's default range of 0 to 100 and position 0; PBM_ messages change
      // both later through Apply_Range.
      w->setRange(0, 100);
      w->setValue(0);
      return w;
    }
    // Kind_Of never yields Dialog, so this case only ends the switch.
    case AfxKind::Dialog: break;
  }
  return nullptr;
}

}  // namespace

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // An object that already has a handle keeps it, so repeated UpdateData calls attach it only
  // once.
  if (control.m_hWnd) return;
  CWnd* item = dx->m_pDlgWnd->GetDlgItem(id);
  if (!item) return;
  HWND h = item->m_hWnd;
  // The stand-in lets go of the handle for the real object.
  if (AfxWindowRecord* r = Afx_Record(h); r && r->StandIn && !r->Object) r->StandIn->m_hWnd = nullptr, r->StandIn.reset();
  control.Attach(h);
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  CWnd* item = dx->m_pDlgWnd->GetDlgItem(id);
  if (!item) return;
  // Saving reads the control's text into the member; loading writes the member into the control
  // through WM_SETTEXT.
  if (dx->m_bSaveAndValidate)
    item->GetWindowText(value);
  else
    item->SetWindowText(value);
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

// CWnd::DestroyWindow returns FALSE at once when there is no live window, as after DoModal.
CDialog::~CDialog() { DestroyWindow(); }

BOOL CDialog::Build(CWnd* parent) {
  const AfxDialogTemplate* t = AfxFindDialogTemplate(m_nIDTemplate);
  // A missing template, or a window that already exists, fails before anything is made, and
  // DoModal then returns -1.
  if (!t || m_hWnd) return FALSE;
  auto record = std::make_unique<AfxWindowRecord>();
  AfxWindowRecord* r = record.get();
  r->Kind = AfxKind::Dialog;
  r->Style = t->Style;
  // Object is set before the handle exists, so every message to this handle reaches this dialog's
  // maps.
  r->Object = this;
  HWND window = Afx_New_Window(std::move(record));
  m_hWnd = window;
  // A parent with no live window gives a top-level dialog.
  QWidget* parentWidget = parent ? AfxWidget(parent->m_hWnd) : nullptr;
  auto* w = new DialogWidget(window, parentWidget);
  r->Widget = w;
  w->setWindowTitle(t->Caption ? QString::fromUtf16(t->Caption) : QString());
  // The frame's boxes as the template's styles ask: a dialog shows only those it names.
  Qt::WindowFlags frame = Qt::Dialog | Qt::CustomizeWindowHint;
  // WS_CAPTION spans two bits, and both must be set for a title bar.
  if ((t->Style & WS_CAPTION) == WS_CAPTION) frame |= Qt::WindowTitleHint;
  if (t->Style & WS_SYSMENU) frame |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (t->Style & WS_MINIMIZEBOX) frame |= Qt::WindowMinimizeButtonHint;
  if (t->Style & WS_MAXIMIZEBOX) frame |= Qt::WindowMaximizeButtonHint;
  w->setWindowFlags(frame);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, Afx_Color(GetSysColor(COLOR_BTNFACE)));
  w->setPalette(pal);
  // The palette alone paints nothing; auto-fill makes the background the button-face colour.
  w->setAutoFillBackground(true);

  LOGFONTW lf{};
  // A point size of 0 becomes 8. Points become pixels at 96 dots per inch, so 9 points give
  // lfHeight -12, a character height.
  lf.lfHeight = -MulDiv(t->PointSize ? t->PointSize : 8, AFX_LOGICAL_DPI, 72);
  lf.lfWeight = FW_NORMAL;
  // The copy stops one short of LF_FACESIZE, so the zeroed last element keeps the name terminated.
  for (int i = 0; t->FaceName && t->FaceName[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = t->FaceName[i];
  // OwnFont marks the font as the dialog's, and Afx_Destroy_Window deletes it with the record; the
  // controls only share it through Font.
  r->OwnFont = r->Font = CreateFontIndirectW(&lf);
  QFont font = Afx_Font(r->Font);
  w->setFont(font);
  QFontMetrics fm(font);
  // Twice the average width of the 52 letters, halved and rounded up: an advance of 312 pixels
  // gives 312/26 = 12, then (12+1)/2 = 6.
  base_x_ = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
  base_y_ = fm.height();
  RECT client{0, 0, t->Cx, t->Cy};
  // A 200 by 100 unit template with base units 6 and 16 gives a 300 by 200 pixel client area.
  MapDialogRect(&client);
  w->setFixedSize(client.right, client.bottom);
  // The window has its place before its initialisation runs, as the dialog manager gives it, so a
  // message box shown from there is centred on where the window shows. One with no owner on the
  // screen goes to the middle of the screen's free area, where it would be shown anyway.
  if (!parentWidget || !parentWidget->isVisible()) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      const int x = area.x() + area.width() / 2 - w->width() / 2;
      const int y = area.y() + area.height() / 2 - w->height() / 2;
      // The clamp keeps the top left corner inside the free area when the dialog is larger than
      // it.
      w->move(std::max(area.left(), x), std::max(area.top(), y));
    }
  }

  if (t->Style & WS_SYSMENU) {
    // The QMenu is the widget's child; the CMenu holds only the owner handle, and AppendMenu
    // reaches the QMenu through the record.
    r->Menu = new QMenu(w);
    r->SystemMenu = std::make_unique<CMenu>();
    r->SystemMenu->m_owner = window;
  }

  for (size_t i = 0; i < t->ItemCount; ++i) {
    const AfxDialogItem& item = t->Items[i];
    auto child = std::make_unique<AfxWindowRecord>();
    AfxWindowRecord* c = child.get();
    // Each item's record has the dialog as its parent, so Afx_New_Window adds it to the dialog's
    // Children, which GetDlgItem searches by Id.
    c->Kind = Kind_Of(item.ClassName);
    c->Id = static_cast<int>(item.Id);
    c->Style = item.Style;
    c->Parent = window;
    // Controls share the dialog's font handle but do not own it.
    c->Font = r->Font;
    HWND h = Afx_New_Window(std::move(child));
    // Each control widget is a child of w and is deleted along with the dialog's widget.
    c->Widget = Make_Control(c, h, window, item, w);
    c->Widget->setFont(font);
    RECT g{item.X, item.Y, item.X + item.Cx, item.Y + item.Cy};
    MapDialogRect(&g);
    int height = g.bottom - g.top;
    // A drop-down list's template height is that of its open list; closed, it is one line.
    if (c->Kind == AfxKind::ComboBox) height = c->Widget->sizeHint().height();
    c->Widget->setGeometry(g.left, g.top, g.right - g.left, height);
    c->Widget->setEnabled((item.Style & WS_DISABLED) == 0);
    // A control without WS_VISIBLE stays hidden until ShowWindow shows it.
    c->Widget->setVisible((item.Style & WS_VISIBLE) != 0);
  }
  // Registration comes last, after every child exists, with r as the context that Queue_Posted
  // receives.
  Register_Window(window, Queue_Posted, r);
  return TRUE;
}

void CDialog::MapDialogRect(LPRECT rect) const {
  // Horizontal values scale by base_x_/4 and vertical ones by base_y_/8, so a dialog unit is a
  // quarter of the average width and an eighth of the line height.
  rect->left = MulDiv(rect->left, base_x_, 4);
  rect->right = MulDiv(rect->right, base_x_, 4);
  rect->top = MulDiv(rect->top, base_y_, 8);
  rect->bottom = MulDiv(rect->bottom, base_y_, 8);
}

BOOL CDialog::OnInitDialog() {
  // The default initialisation loads members into the controls.
  UpdateData(FALSE);
  return TRUE;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  if (!m_hWnd) return FALSE;
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::OnOK() {
  // Control values go back into the members before the dialog ends.
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result) {
  // result_ is stored even when the window is gone, so DoModal still returns it.
  result_ = result;
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  if (!r) return;
  // A modal dialog leaves its exec loop through done(); a modeless one is only hidden, and stays
  // until DestroyWindow.
  if (modal_)
    static_cast<QDialog*>(r->Widget)->done(result);
  else
    r->Widget->hide();
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Map entries for WM_COMMAND are tried first, so a map entry for IDOK or IDCANCEL takes the
  // place of OnOK or OnCancel.
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  if (LOWORD(wParam) == IDOK) {
    OnOK();
    return TRUE;
  }
  if (LOWORD(wParam) == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // The close box becomes the Cancel command, so it ends in OnCancel unless the map handles
    // IDCANCEL.
    SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

INT_PTR CDialog::DoModal() {
  if (!Build(m_pParentWnd)) return -1;
  // -1 means the dialog has not ended yet; it is checked again after OnInitDialog.
  result_ = -1;
  modal_ = true;
  OnInitDialog();
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  // EndDialog may have come inside OnInitDialog already.
  if (r && result_ == -1) static_cast<QDialog*>(r->Widget)->exec();
  // The return value is result_ rather than the value exec() returns, so the value given to
  // EndDialog is what the caller sees.
  modal_ = false;
  DestroyWindow();
  return result_;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_nIDTemplate = templateId;
  // A parent passed here takes precedence over the one given to the constructor.
  if (!Build(parent ? parent : m_pParentWnd)) return FALSE;
  OnInitDialog();
  // The window is shown only when the template style has WS_VISIBLE; otherwise the caller shows
  // it.
  if (AfxWindowRecord* r = Afx_Record(m_hWnd); r && (r->Style & WS_VISIBLE)) r->Widget->show();
  return TRUE;
}

BOOL CDialog::DestroyWindow() { return CWnd::DestroyWindow(); }
