/*
 * Wraps Qt widgets as form controls that keep their position and size in twips and turn them into
 * pixels by the primary screen's resolution. Each Control is built with its widget, parented to
 * the form's client area or to its container control's widget, and every geometry setter stores
 * the twips and then calls place(). Operator actions reach the program's handlers only through
 * Runtime::dispatch (Change, GotFocus, Click, DblClick). The ListView shows a ListItemsModel that
 * keeps its rows in reverse, and the ProgressBar draws with its own BlockBar. Bad arguments throw
 * Error with the matching code.
 */
#include "platform/controls.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>

#include "platform/error.h"
#include "platform/form.h"
#include "platform/runtime.h"

namespace platform {

namespace {

// Logical dots per inch of the primary screen, or 96 when there is none; both twips conversions
// use it, so they agree with each other.
double dpi() {
  QScreen *s = QGuiApplication::primaryScreen();
  return s ? s->logicalDotsPerInchX() : 96.0;
}

[[noreturn]] void invalidProperty() {
  throw Error(kInvalidPropertyValue, QStringLiteral("Invalid property value"));
}

// Runs the focusIn callback after the base handler, so the edit already has focus when the handler
// sees it.
class LineEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  std::function<void()> focusIn;

 protected:
  void focusInEvent(QFocusEvent *e) override {
    QLineEdit::focusInEvent(e);
    if (focusIn) focusIn();
  }
};

// A horizontal bar of blocks, as the classic progress bar draws itself. It
// paints in a few microseconds, so that a run can repaint it after every pass.
class BlockBar : public QWidget {
 public:
  using QWidget::QWidget;
  // Fraction of the bar to fill, from 0 to 1; ProgressBar::show clamps it before storing.
  double share = 0;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, palette().color(QPalette::Button));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    QRect inner = r.adjusted(2, 2, -2, -2);
    // Example: inner width 200 and share 0.5 give filled 100; inner height 15 gives blocks of 10
    // px, one every 12 px, at x = 0, 12, …, 96, and the last block is cut to 4 px.
    int filled = (int)(inner.width() * share + 0.5);
    int block = qMax(4, inner.height() * 2 / 3);
    QColor c = palette().color(QPalette::Highlight);
    for (int x = 0; x < filled; x += block + 2)
      p.fillRect(QRect(inner.left() + x, inner.top(), qMin(block, filled - x), inner.height()), c);
  }
};

// Like LineEdit, it calls its callback only after the base handler has processed the double click.
class Tree : public QTreeView {
 public:
  using QTreeView::QTreeView;
  std::function<void()> doubleClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent *e) override {
    QTreeView::mouseDoubleClickEvent(e);
    if (doubleClick) doubleClick();
  }
};

QWidget *parentWidget(Form *form, Control *container) {
  return container ? container->widget() : form->client();
}

}  // namespace

// There are 1440 twips to the inch. At 96 dpi, 1000 twips is 66.67 px, which rounds to 67.
int twipsToPixels(int twips) {
  return qRound(twips * dpi() / 1440.0);
}
// The way back rounds too: at 96 dpi, 67 px gives 1005 twips, so a round trip need not return the
// twips it started from.
int pixelsToTwips(int pixels) {
  return qRound(pixels * 1440.0 / dpi());
}

// Starts from the application font. An empty name keeps that font's family and size, and only the
// style flags below are reset.
QFont makeFont(const FontSpec &spec) {
  QFont f = QApplication::font();
  if (!spec.name.isEmpty()) {
    // Fall back to fonts that show Chinese where the named one is missing.
    QStringList families{spec.name, QStringLiteral("SimSun")};
#ifdef _WIN32
    // Windows has SimSun. Wine has not; there the Sharp cut of WenQuanYi Zen
    // Hei draws small sizes from its bitmaps, as SimSun does, where the
    // outline cut's hinting breaks glyphs apart at 9 point.
    families << QStringLiteral("WenQuanYi Zen Hei Sharp");
#endif
    // Fallback families in the order tried after the named font and SimSun.
    families << QStringLiteral("WenQuanYi Zen Hei") << QStringLiteral("Noto Sans CJK SC")
             << QStringLiteral("DejaVu Sans");
    f.setFamilies(families);
    f.setPointSizeF(spec.size);
#ifdef _WIN32
    // At sizes it has no bitmaps for, Wine's hinting of it breaks glyphs too;
    // unhinted they stay whole. Fonts of Windows keep their hinting.
    if (QFontInfo(f).family().startsWith(QLatin1String("WenQuanYi"))) f.setHintingPreference(QFont::PreferNoHinting);
#endif
  }
  // Weight, italic, underline and strike-out are reset whatever the spec says.
  f.setWeight(QFont::Normal);
  f.setItalic(false);
  f.setUnderline(false);
  f.setStrikeOut(false);
  return f;
}

// ---- Control ------------------------------------------------------------------

Control::Control(Form *form, QString kind, QString name, QWidget *widget, Control *container)
    : form_(form), kind_(std::move(kind)), name_(std::move(name)), widget_(widget), container_(container) {
  // The widget carries the control's name as its object name.
  widget_->setObjectName(name_);
}

// The base control has no default property, so asking it for one throws.
QVariant Control::DefaultValue() const {
  throw Error(kPropertyNotSupported, QStringLiteral("Object doesn't support this property or method"));
}

// Geometry is always recomputed from the stored twips, relative to the parent widget.
void Control::place() {
  widget_->setGeometry(twipsToPixels(left_), twipsToPixels(top_), twipsToPixels(width_), twipsToPixels(height_));
}

void Control::setLeft(int v) {
  left_ = v;
  place();
}
void Control::setTop(int v) {
  top_ = v;
  place();
}
void Control::setWidth(int v) {
  // A negative size throws before anything is stored, so the control keeps its old size. Left and
  // top may be negative.
  if (v < 0) invalidProperty();
  width_ = v;
  place();
}
void Control::setHeight(int v) {
  if (v < 0) invalidProperty();
  height_ = v;
  place();
}
// Both sizes are checked before any field changes, so a failed Move leaves all four values as they
// were.
void Control::Move(int l, int t, int w, int h) {
  if (w < 0 || h < 0) invalidProperty();
  left_ = l;
  top_ = t;
  width_ = w;
  height_ = h;
  place();
}
// Returns the stored flag, not the widget's visibility, which reads false while a parent is
// hidden.
bool Control::Visible() const {
  return visible_;
}
void Control::setVisible(bool v) {
  visible_ = v;
  widget_->setVisible(v);
}
bool Control::canFocus() const {
  return widget_->focusPolicy() != Qt::NoFocus && widget_->isEnabled();
}

// ---- Label --------------------------------------------------------------------

Label::Label(Form *form, const QString &name, Control *container)
    : Control(form, QStringLiteral("Label"), name, new QLabel(parentWidget(form, container)), container) {
  // The background is filled in the button colour rather than the window colour.
  label()->setAutoFillBackground(true);
  QPalette p = label()->palette();
  p.setColor(QPalette::Window, p.color(QPalette::Button));
  label()->setPalette(p);
  label()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Plain text, so a caption is never read as markup.
  label()->setTextFormat(Qt::PlainText);
}
QLabel *Label::label() const {
  return static_cast<QLabel *>(widget());
}
QString Label::Caption() const {
  return label()->text();
}
void Label::setCaption(const QString &c) {
  label()->setText(c);
  // The widget fits itself to the text, and its new size goes back into the twips fields through
  // Move.
  if (autoSize_) {
    label()->adjustSize();
    Move(Left(), Top(), pixelsToTwips(label()->width()), pixelsToTwips(label()->height()));
  }
}
// Re-setting the caption makes the size follow at once when auto size is turned on.
void Label::setAutoSize(bool on) {
  autoSize_ = on;
  setCaption(Caption());
}
void Label::setBorder(bool single) {
  label()->setFrameStyle(single ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
}
// An invalid colour leaves that role as it was.
void Label::setColors(const QColor &fore, const QColor &back) {
  QPalette p = label()->palette();
  if (fore.isValid()) p.setColor(QPalette::WindowText, fore);
  if (back.isValid()) p.setColor(QPalette::Window, back);
  label()->setPalette(p);
}
void Label::setCentered(bool c) {
  label()->setAlignment((c ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
}

// ---- TextBox ------------------------------------------------------------------

TextBox::TextBox(Form *form, const QString &name, Control *container)
    : Control(form, QStringLiteral("TextBox"), name, new LineEdit(parentWidget(form, container)), container) {
  auto *e = static_cast<LineEdit *>(edit());
  e->setFocusPolicy(Qt::StrongFocus);
  // textChanged also fires for setText from code, so Change runs for program changes as well as
  // typing.
  QObject::connect(e, &QLineEdit::textChanged, e, [this] {
    if (Change) Runtime::dispatch(Change);
  });
  e->focusIn = [this] {
    if (GotFocus) Runtime::dispatch(GotFocus);
  };
}
QLineEdit *TextBox::edit() const {
  return static_cast<QLineEdit *>(widget());
}
QString TextBox::Text() const {
  return edit()->text();
}
void TextBox::setText(const QString &t) {
  edit()->setText(t);
  // Runs after any Change handler that the new text set off synchronously through textChanged.
  Runtime::checkEnded();
}
void TextBox::setSelStart(int s) {
  // Clamps the start to 0..length and collapses the selection there. With text "abc", a start of 7
  // puts the cursor at 3.
  edit()->setSelection(qBound(0, s, (int)Text().size()), 0);
}
void TextBox::setSelLength(int l) {
  // The length is counted from the selection's start, or from the cursor, and clamped to what
  // remains. With "abcdef" and the cursor at 4, a length of 10 selects 2.
  int s = edit()->hasSelectedText() ? edit()->selectionStart() : edit()->cursorPosition();
  edit()->setSelection(s, qBound(0, l, (int)Text().size() - s));
}
int TextBox::SelStart() const {
  return edit()->hasSelectedText() ? edit()->selectionStart() : edit()->cursorPosition();
}
int TextBox::SelLength() const {
  return edit()->hasSelectedText() ? (int)edit()->selectedText().size() : 0;
}
void TextBox::setPassword(bool on) {
  edit()->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
  // 42 is the character code shown for each hidden character.
  if (on) edit()->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
}

// ---- CommandButton ------------------------------------------------------------

CommandButton::CommandButton(Form *form, const QString &name, Control *container)
    : Control(form, QStringLiteral("CommandButton"), name, new QPushButton(parentWidget(form, container)), container) {
  // Without auto-default, Enter in a dialog does not press whichever button has focus.
  button()->setAutoDefault(false);
  button()->setFocusPolicy(Qt::StrongFocus);
  QObject::connect(button(), &QPushButton::clicked, button(), [this] {
    if (Click) Runtime::dispatch(Click);
  });
}
QPushButton *CommandButton::button() const {
  return static_cast<QPushButton *>(widget());
}
QString CommandButton::Caption() const {
  return button()->text();
}
void CommandButton::setCaption(const QString &c) {
  button()->setText(c);
}
// Emits clicked like an operator's click, so the Click handler runs.
void CommandButton::click() {
  button()->click();
}

// ---- Frame and PictureBox -----------------------------------------------------

Frame::Frame(Form *form, const QString &name, Control *container)
    : Control(form, QStringLiteral("Frame"), name, new QGroupBox(parentWidget(form, container)), container) {
  widget()->setFocusPolicy(Qt::NoFocus);
}
void Frame::setCaption(const QString &c) {
  caption_ = c;
  static_cast<QGroupBox *>(widget())->setTitle(c);
}

PictureBox::PictureBox(Form *form, const QString &name, Control *container)
    : Control(form, QStringLiteral("PictureBox"), name, new QWidget(parentWidget(form, container)), container) {
  widget()->setFocusPolicy(Qt::NoFocus);
  widget()->setAutoFillBackground(true);
}
void PictureBox::setBackColor(const QColor &c) {
  QPalette p = widget()->palette();
  p.setColor(QPalette::Window, c);
  widget()->setPalette(p);
}

// ---- ListView -----------------------------------------------------------------

// The rows of a ListView, kept bottom row first: adding at the top, which is
// how the list is filled, appends to the vector and costs no move of the
// rows already there.
class ListItemsModel : public QAbstractItemModel {
 public:
  // One header caption per column; the number of captions is the model's column count.
  QStringList captions;
  std::vector<std::shared_ptr<ListRow>> rows;  // rows.back() is shown first

  // A flat list: only the invisible root has rows.
  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : (int)rows.size(); }
  int columnCount(const QModelIndex & = {}) const override { return captions.size(); }
  QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override {
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
    return createIndex(row, column);
  }
  QModelIndex parent(const QModelIndex &) const override { return {}; }
  QVariant data(const QModelIndex &i, int role) const override {
    if (!i.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    const QStringList &cells = at(i.row())->cells;
    // A row with fewer cells than columns shows empty text in the rest.
    return i.column() < cells.size() ? cells[i.column()] : QString();
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section < captions.size()) return captions[section];
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex &i) const override {
    return i.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }
  void addCaption(const QString &caption) {
    beginResetModel();
    captions << caption;
    endResetModel();
  }
  // Maps a shown row to storage. With 3 rows, shown 0 is rows[2] and shown 2 is rows[0].
  const std::shared_ptr<ListRow> &at(int shown) const { return rows[rows.size() - 1 - shown]; }
  void insert(int shown, std::shared_ptr<ListRow> row) {
    beginInsertRows({}, shown, shown);
    // With 3 rows, shown 0 inserts at the end, which is the top of the list, and shown 3 inserts
    // at the front, the bottom.
    rows.insert(rows.end() - shown, std::move(row));
    endInsertRows();
  }
  // Where a row is shown; the newest rows are found first.
  int shownIndex(const ListRow *row) const {
    for (size_t k = rows.size(); k-- > 0;)
      if (rows[k].get() == row) return (int)(rows.size() - 1 - k);
    return -1;
  }
  void changed(const ListRow *row) {
    int r = shownIndex(row);
    // Tells the view that the whole row changed; a row no longer in the list is ignored.
    if (r >= 0) emit dataChanged(index(r, 0), index(r, columnCount() - 1));
  }
};

QString ListItem::Text() const {
  // value() returns an empty string when the cell is missing.
  return row_->cells.value(0);
}
QString ListItem::SubItems(int i) const {
  return row_->cells.value(i);
}
void ListItem::setSubItems(int i, const QString &t) {
  // Index 0 is the item's own text, so sub-items start at 1. Missing cells are padded with empty
  // strings.
  if (i < 1) throw Error(kIndexOutOfBounds, QStringLiteral("Index out of bounds"));
  while (row_->cells.size() <= i) row_->cells << QString();
  row_->cells[i] = t;
  list_->model()->changed(row_.get());
}

ListView::ListView(Form *form, const QString &name, Control *container)
    : Control(form, QStringLiteral("ListView"), name, new Tree(parentWidget(form, container)), container),
      model_(new ListItemsModel) {
  auto *t = static_cast<Tree *>(view());
  // The view becomes the model's parent, so the model is deleted along with it.
  model_->setParent(t);
  t->setModel(model_);
  t->setRootIsDecorated(false);
  t->setItemsExpandable(false);
  t->setSortingEnabled(false);
  t->setUniformRowHeights(true);
  t->setAllColumnsShowFocus(true);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The last column is not stretched, so every column keeps the width it was given.
  t->header()->setStretchLastSection(false);
  t->header()->setSectionsMovable(false);
  t->setFocusPolicy(Qt::StrongFocus);
  t->doubleClick = [this] {
    if (DblClick) Runtime::dispatch(DblClick);
  };
}
QTreeView *ListView::view() const {
  return static_cast<QTreeView *>(widget());
}
// After the model reset, every section up to the new one is sized again from the stored widths.
void ListView::addColumn(const QString &caption, int twips) {
  int n = model_->captions.size();
  model_->addCaption(caption);
  columnWidths_.push_back(twips);
  for (int i = 0; i <= n; i++) view()->header()->resizeSection(i, twipsToPixels(columnWidths_[i]));
}
QString ListView::ColumnCaption(int column) const {
  // Columns count from 1; a column out of range gives an empty caption.
  return model_->captions.value(column - 1);
}
int ListView::ColumnWidth(int column) const {
  int i = column - 1;
  if (i < 0 || i >= (int)columnWidths_.size()) throw Error(kIndexOutOfBounds, QStringLiteral("Index out of bounds"));
  int px = view()->header()->sectionSize(i);
  // Report the width as set unless the operator dragged the column since.
  return px == twipsToPixels(columnWidths_[i]) ? columnWidths_[i] : pixelsToTwips(px);
}
void ListView::setColumnWidth(int column, int twips) {
  int i = column - 1;
  if (i < 0 || i >= (int)columnWidths_.size()) throw Error(kIndexOutOfBounds, QStringLiteral("Index out of bounds"));
  if (twips < 0) invalidProperty();
  columnWidths_[i] = twips;
  view()->header()->resizeSection(i, twipsToPixels(twips));
}
ListItem ListView::Add(int index, const QString &text) {
  // Valid positions are 1 to Count()+1. Position 1 puts the item at the top.
  if (index < 1 || index > Count() + 1) throw Error(kIndexOutOfBounds, QStringLiteral("Index out of bounds"));
  auto row = std::make_shared<ListRow>();
  row->cells << text;
  model_->insert(index - 1, row);
  return ListItem(this, row);
}
int ListView::Count() const {
  return model_->rowCount();
}
ListItem ListView::Item(int index) const {
  if (index < 1 || index > Count()) throw Error(kIndexOutOfBounds, QStringLiteral("Index out of bounds"));
  return ListItem(const_cast<ListView *>(this), model_->at(index - 1));
}
ListItem ListView::SelectedItem() const {
  QModelIndex current = view()->currentIndex();
  // Throws when no row is current.
  if (!current.isValid())
    throw Error(kObjectVariableNotSet, QStringLiteral("Object variable or With block variable not set"));
  return ListItem(const_cast<ListView *>(this), model_->at(current.row()));
}
bool ListView::hasSelectedItem() const {
  QModelIndex current = view()->currentIndex();
  // The bound check keeps a current index from reaching past the rows.
  return current.isValid() && current.row() < Count();
}
void ListView::select(int index) {
  // An index outside 1..Count() gives an invalid model index.
  view()->setCurrentIndex(model_->index(index - 1, 0));
}
QRect ListView::itemRect(int index) const {
  QModelIndex i = model_->index(index - 1, 0);
  // Scrolls first, so the rectangle returned lies within the visible area.
  view()->scrollTo(i);
  return view()->visualRect(i);
}

// ---- ProgressBar --------------------------------------------------------------

ProgressBar::ProgressBar(Form *form, const QString &name, Control *container)
    : Control(form, QStringLiteral("ProgressBar"), name, new BlockBar(parentWidget(form, container)), container) {
  widget()->setFocusPolicy(Qt::NoFocus);
  // Sets the bar's share from the starting range and value.
  show();
}
void ProgressBar::setMin(float v) {
  min_ = v;
  show();
}
void ProgressBar::setMax(float v) {
  max_ = v;
  show();
}
void ProgressBar::setValue(float v) {
  value_ = v;
  show();
}
void ProgressBar::show() {
  // Any range is accepted; the bar shows the value's share of it.
  double span = (double)max_ - (double)min_;
  // Example: min 0, max 100 and value 25 give a share of 0.25. A range that is empty or reversed
  // gives 0.
  double share = span > 0 ? ((double)value_ - (double)min_) / span : 0.0;
  static_cast<BlockBar *>(widget())->share = qBound(0.0, share, 1.0);
  // repaint draws at once, without waiting for the event loop, so a long run can show progress
  // between its steps.
  if (widget()->isVisible()) widget()->repaint();
}

}  // namespace platform
