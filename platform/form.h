// A window of the toolkit: caption, client size in twips, its controls, the
// events Load, Resize and QueryUnload, Show, Hide, Unload and SetFocus.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "platform/controls.h"

namespace platform {

class Form : public QWidget {
 public:
  explicit Form(const QString &name);
  ~Form() override;

  const QString &Name() const { return name_; }
  void setCaption(const QString &caption) { setWindowTitle(caption); }
  QString Caption() const { return windowTitle(); }
  // Client area, in twips.
  int ScaleWidth() const;
  int ScaleHeight() const;
  void setClientSize(int widthTwips, int heightTwips);
  void centerOnScreen();

  // Loads the window (its Load event runs) and shows it modeless.
  void Show();
  void Hide();
  // Destroys the window; when no window is left loaded, the program ends.
  void Unload();
  // Focus on the control with the lowest tab index that can take it.
  void SetFocus();
  bool isLoaded() const { return loaded_; }
  bool isUnloaded() const { return unloaded_; }

  // Every control, those inside containers included, in creation order.
  const std::vector<std::unique_ptr<Control>> &Controls() const { return controls_; }
  Control *control(const QString &name) const;
  // Enter clicks this button (unless another button has the focus).
  void setDefaultButton(CommandButton *b) { defaultButton_ = b; }
  CommandButton *defaultButton() const { return defaultButton_; }
  void applyTabOrder();
  bool startMaximized = false;

  template <class T>
  T *add(const QString &name, Control *container = nullptr) {
    auto c = std::make_unique<T>(this, name, container);
    T *raw = c.get();
    controls_.push_back(std::move(c));
    return raw;
  }
  QWidget *client() { return this; }

  // All windows loaded and not unloaded.
  static std::vector<Form *> loadedForms();

 protected:
  virtual void Form_Load() {}
  virtual void Form_Resize() {}
  virtual bool hasResizeHandler() const { return false; }
  // Return true to cancel the close. Default: the window unloads.
  virtual bool Form_QueryUnload() { return false; }

  void resizeEvent(QResizeEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

 private:
  QString name_;
  std::vector<std::unique_ptr<Control>> controls_;
  CommandButton *defaultButton_ = nullptr;
  bool loaded_ = false;
  bool unloaded_ = false;
};

}  // namespace platform
