#include "platform/form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "platform/keyrepeat.h"
#include "platform/runtime.h"

namespace platform {

static std::vector<Form *> &registry() {
  static std::vector<Form *> forms;
  return forms;
}

std::vector<Form *> Form::loadedForms() {
  return registry();
}

Form::Form(const QString &name) : QWidget(nullptr), name_(name) {
  watchKeyReleases();
  setObjectName(name);
#ifdef _WIN32
  // Without SimSun (Wine) the window's font borrows its Chinese from a
  // WenQuanYi cut, whose glyphs Wine's hinting breaks apart at this size.
  if (!QFontDatabase::hasFamily(QStringLiteral("SimSun"))) {
    QFont f = font();
    f.setHintingPreference(QFont::PreferNoHinting);
    setFont(f);
  }
#endif
}

Form::~Form() {
  auto &r = registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

int Form::ScaleWidth() const {
  return pixelsToTwips(width());
}
int Form::ScaleHeight() const {
  return pixelsToTwips(height());
}

void Form::setClientSize(int w, int h) {
  resize(twipsToPixels(w), twipsToPixels(h));
}

void Form::centerOnScreen() {
  QScreen *s = QGuiApplication::primaryScreen();
  if (!s) return;
  QRect a = s->availableGeometry();
  move(a.x() + (a.width() - width()) / 2, a.y() + (a.height() - height()) / 2);
}

Control *Form::control(const QString &name) const {
  for (auto &c : controls_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

void Form::applyTabOrder() {
  std::vector<Control *> focusable;
  for (auto &c : controls_)
    if (c->canFocus()) focusable.push_back(c.get());
  std::stable_sort(focusable.begin(), focusable.end(),
                   [](Control *a, Control *b) { return a->TabIndex() < b->TabIndex(); });
  for (size_t i = 1; i < focusable.size(); i++)
    QWidget::setTabOrder(focusable[i - 1]->widget(), focusable[i]->widget());
  for (auto &c : controls_)
    if (!c->canFocus()) c->widget()->setFocusPolicy(Qt::NoFocus);
}

void Form::Show() {
  Runtime::checkEnded();
  if (unloaded_) return;
  if (!loaded_) {
    loaded_ = true;
    registry().push_back(this);
    Runtime::dispatch([this] { Form_Load(); });
    Runtime::checkEnded();
    if (unloaded_) return;
  }
  if (startMaximized)
    showMaximized();
  else
    show();
  Runtime::checkEnded();
  // A window that opens takes the focus on its first control in tab order.
  if (!focusWidget()) SetFocus();
}

void Form::Hide() {
  hide();
  Runtime::checkEnded();
}

void Form::Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  hide();
  auto &r = registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
  deleteLater();
  // With no window left loaded, the program is over once the running
  // handler has finished.
  QTimer::singleShot(0, [] {
    if (registry().empty() && !Runtime::ended()) {
      try {
        Runtime::End();
      } catch (const EndSignal &) {
      }
    }
  });
}

void Form::SetFocus() {
  Runtime::checkEnded();
  activateWindow();
  Control *best = nullptr;
  for (auto &c : controls_)
    if (c->canFocus() && c->widget()->isVisibleTo(this) && (!best || c->TabIndex() < best->TabIndex())) best = c.get();
  if (best) best->widget()->setFocus(Qt::OtherFocusReason);
  Runtime::checkEnded();
}

void Form::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  if (loaded_ && !unloaded_ && hasResizeHandler()) Runtime::dispatch([this] { Form_Resize(); });
}

void Form::closeEvent(QCloseEvent *e) {
  e->ignore();
  if (Runtime::ended() || unloaded_) return;
  bool cancel = false;
  Runtime::dispatch([&] { cancel = Form_QueryUnload(); });
  if (Runtime::ended() || cancel) return;
  Runtime::dispatch([this] { Unload(); });
}

void Form::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // A held key is one press: the repeats the window system sends while it
    // stays down click nothing.
    if (isHeldKeyRepeat(e)) {
      e->accept();
      return;
    }
    // A focused button takes Enter itself; elsewhere the default button does.
    auto *focused = qobject_cast<QPushButton *>(QApplication::focusWidget());
    if (focused && isAncestorOf(focused)) {
      focused->click();
      return;
    }
    if (defaultButton_) {
      defaultButton_->click();
      return;
    }
  }
  QWidget::keyPressEvent(e);
}

}  // namespace platform
