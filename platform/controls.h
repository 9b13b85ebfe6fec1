// The controls of a form, with the toolkit's names, kinds and properties.
// Positions and sizes are kept in twips and shown in pixels at the screen's
// logical DPI. Setting a negative width or height raises error 380.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class QWidget;
class QLabel;
class QLineEdit;
class QPushButton;
class QGroupBox;
class QTreeView;
class QRect;

namespace platform {

class Form;

int twipsToPixels(int twips);
int pixelsToTwips(int pixels);

struct FontSpec {
  QString name;  // empty: the window's default font
  double size = 9;
  int charset = 0;
};
QFont makeFont(const FontSpec &spec);

class Control {
 public:
  Control(Form *form, QString kind, QString name, QWidget *widget, Control *container);
  virtual ~Control() = default;

  const QString &KindName() const { return kind_; }
  const QString &Name() const { return name_; }
  // The control's default value; throws 438 for kinds that have none.
  virtual QVariant DefaultValue() const;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void setLeft(int twips);
  void setTop(int twips);
  void setWidth(int twips);   // throws 380 when negative
  void setHeight(int twips);  // throws 380 when negative
  void Move(int left, int top, int width, int height);
  bool Visible() const;
  void setVisible(bool visible);
  int TabIndex() const { return tabIndex_; }
  void setTabIndex(int i) { tabIndex_ = i; }
  Control *Container() const { return container_; }
  QWidget *widget() const { return widget_; }
  bool canFocus() const;

 protected:
  virtual void place();
  Form *form_;

 private:
  QString kind_, name_;
  QWidget *widget_;
  Control *container_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  int tabIndex_ = 0;
  bool visible_ = true;
};

class Label : public Control {
 public:
  Label(Form *form, const QString &name, Control *container);
  QString Caption() const;
  void setCaption(const QString &caption);
  QVariant DefaultValue() const override { return Caption(); }
  void setAutoSize(bool on);
  void setBorder(bool single);
  void setColors(const QColor &fore, const QColor &back);
  void setCentered(bool centered);
  QLabel *label() const;

 private:
  bool autoSize_ = false;
};

class TextBox : public Control {
 public:
  TextBox(Form *form, const QString &name, Control *container);
  QString Text() const;
  void setText(const QString &text);  // raises Change when the text differs
  void setSelStart(int start);
  void setSelLength(int length);
  int SelStart() const;
  int SelLength() const;
  void setPassword(bool on);
  QVariant DefaultValue() const override { return Text(); }
  QLineEdit *edit() const;
  std::function<void()> Change;
  std::function<void()> GotFocus;
};

class CommandButton : public Control {
 public:
  CommandButton(Form *form, const QString &name, Control *container);
  QString Caption() const;
  void setCaption(const QString &caption);
  // A button's value: false (it is not being pressed).
  QVariant DefaultValue() const override { return false; }
  void click();
  std::function<void()> Click;
  QPushButton *button() const;
};

class Frame : public Control {
 public:
  Frame(Form *form, const QString &name, Control *container);
  void setCaption(const QString &caption);
  QVariant DefaultValue() const override { return caption_; }

 private:
  QString caption_;
};

class PictureBox : public Control {
 public:
  PictureBox(Form *form, const QString &name, Control *container);
  void setBackColor(const QColor &color);
};

class ListView;
class ListItemsModel;

// One row of a ListView: its text and sub-items, and a tag the program keeps
// with the row without showing it.
struct ListRow {
  QStringList cells;
  QString tag;
};

class ListItem {
 public:
  ListItem(ListView *list, std::shared_ptr<ListRow> row) : list_(list), row_(std::move(row)) {}
  QString Text() const;
  QString SubItems(int i) const;
  void setSubItems(int i, const QString &text);
  QString Tag() const { return row_->tag; }
  void setTag(const QString &tag) { row_->tag = tag; }

 private:
  ListView *list_;
  std::shared_ptr<ListRow> row_;
};

class ListView : public Control {
 public:
  ListView(Form *form, const QString &name, Control *container);
  // Inserts a row at `index` (1-based) with no key and returns it.
  ListItem Add(int index, const QString &text);
  int Count() const;
  ListItem Item(int index) const;  // 1-based
  // The selected row; throws 91 when there is none.
  ListItem SelectedItem() const;
  bool hasSelectedItem() const;
  void select(int index);
  QRect itemRect(int index) const;          // 1-based, in the viewport
  QString ColumnCaption(int column) const;  // 1-based
  int ColumnWidth(int column) const;        // 1-based, twips
  void setColumnWidth(int column, int twips);
  void addColumn(const QString &caption, int twips);
  QTreeView *view() const;
  ListItemsModel *model() const { return model_; }
  std::function<void()> DblClick;

 private:
  ListItemsModel *model_;
  std::vector<int> columnWidths_;
};

class ProgressBar : public Control {
 public:
  ProgressBar(Form *form, const QString &name, Control *container);
  float Min() const { return min_; }
  float Max() const { return max_; }
  float Value() const { return value_; }
  void setMin(float v);
  void setMax(float v);
  // Paints the new value at once, even while no events are processed.
  void setValue(float v);
  QVariant DefaultValue() const override { return value_; }
  QWidget *bar() const { return widget(); }

 private:
  void show();
  float min_ = 0, max_ = 100, value_ = 0;
};

}  // namespace platform
