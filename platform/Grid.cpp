/*
 * A table widget with 1-based rows and columns: Grid puts a GridView (a QTableView) over a
 * GridModel that holds the columns and rows, and turns each public number into the model's 0-based
 * index, with 0 returned for no row or column. A row stores only as many cells as were written to
 * it, and anything past its end reads as an empty cell. ApplySort builds folded-text and number
 * keys for each GridSortSpec entry, orders the row numbers with a stable sort and has the model
 * move the rows, so selection and the current cell go with them. The view passes typed search,
 * edit requests and clicks to Grid, which asks or tells its listeners through signals; the
 * selected row list is cached and dropped whenever the selection or the rows change.
 */
#include "platform/Grid.h"

#include "platform/ShownText.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <numeric>

namespace djvp {

// ---------------------------------------------------------------------------
// Sort order

int32_t GridSortSpec::EntryOf(int32_t column) const {
  // Linear scan; the first entry naming the column wins, and its 1-based place is returned (0 when
  // no entry sorts by it).
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].column == column) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

bool GridSortSpec::SetColumn(int32_t entry, int32_t column) {
  // Setting the entry one past the last appends a new entry (ascending, text), so a spec is built
  // up 1, 2, 3…; a later gap, such as entry Count()+2, is refused by Valid.
  if (entry == Count() + 1) {
    entries_.push_back(Entry{column, kAscending, GridSortKind::Text});
    return true;
  }
  if (!Valid(entry)) return false;
  entries_[static_cast<size_t>(entry - 1)].column = column;
  return true;
}

bool GridSortSpec::SetOrder(int32_t entry, int32_t order) {
  // Only the two known order values are taken; anything else leaves the entry as it was and
  // reports false.
  if (!Valid(entry) || (order != kAscending && order != kDescending)) return false;
  entries_[static_cast<size_t>(entry - 1)].order = order;
  return true;
}

bool GridSortSpec::SetKind(int32_t entry, GridSortKind kind) {
  if (!Valid(entry) || (kind != GridSortKind::Text && kind != GridSortKind::Number)) return false;
  entries_[static_cast<size_t>(entry - 1)].kind = kind;
  return true;
}

// An entry out of range reads as column 0, order 0 and text kind instead of failing.
int32_t GridSortSpec::Column(int32_t entry) const { return Valid(entry) ? entries_[static_cast<size_t>(entry - 1)].column : 0; }
int32_t GridSortSpec::Order(int32_t entry) const { return Valid(entry) ? entries_[static_cast<size_t>(entry - 1)].order : 0; }
GridSortKind GridSortSpec::Kind(int32_t entry) const {
  return Valid(entry) ? entries_[static_cast<size_t>(entry - 1)].kind : GridSortKind::Text;
}

// ---------------------------------------------------------------------------
// Text comparison for sorting and finding

namespace {

// Code units below 0x80 only; a surrogate pair or any accented letter makes the text non-ASCII and
// sends it down Fold's slow path.
bool IsAscii(QStringView s) {
  for (QChar c : s) {
    if (c.unicode() >= 0x80) return false;
  }
  return true;
}

// Case and accents folded away: "Étienne" and "ETIENNE" give the same key.
QString Fold(QStringView s) {
  // For ASCII, lowering is all that folding does, so normalization is skipped.
  if (IsAscii(s)) return s.toString().toLower();
  // NFKD splits "É" into "E" plus a combining accent and turns compatibility forms such as
  // ligatures into plain letters, so dropping the marks below leaves the bare letters.
  const QString decomposed = s.toString().normalized(QString::NormalizationForm_KD);
  QString out;
  out.reserve(decomposed.size());
  for (QChar c : decomposed) {
    const auto cat = c.category();
    if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing || cat == QChar::Mark_SpacingCombining) continue;
    out += c;
  }
  // Case folding after the marks are gone, so "Étienne" becomes "e","t","i"… exactly as "ETIENNE"
  // does.
  return out.toCaseFolded();
}

bool IsDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// A "." or "," counts as a decimal point only with a digit straight after it: "3." or "3,x" leave
// the point as an ordinary character.
bool FractionAt(QStringView s, qsizetype i) {
  return i + 1 < s.size() && (s[i] == u'.' || s[i] == u',') && IsDigit(s[i + 1]);
}

// Compares folded texts; digit runs (with a fraction after "." or ",")
// compare by value.
int NaturalCompare(QStringView a, QStringView b) {
  // Separate positions in each text, since digit runs of different lengths ("007" and "7") advance
  // them by different amounts.
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Leading zeros are skipped, then the longer run of significant digits is the larger number;
    // equal lengths compare digit by digit: "track2" < "track10" because 1 digit < 2, and "007"
    // equals "7".
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      qsizetype si = i, sj = j;
      while (si < a.size() && a[si] == u'0') ++si;
      while (sj < b.size() && b[sj] == u'0') ++sj;
      qsizetype ei = si, ej = sj;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (qsizetype k = 0; k < ei - si; ++k) {
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
      }
      // Both sides continue past their whole digit run, whatever its length.
      i = ei;
      j = ej;
      // Fractions compare digit by digit from the point, not by length: "1.5" > "1.25" since 5 >
      // 2, "1.5" equals "1.50", and "1" equals "1.0" but is less than "1.2".
      const bool fa = FractionAt(a, i), fb = FractionAt(b, j);
      if (fa || fb) {
        if (fa) ++i;
        if (fb) ++j;
        // Digit by digit; a missing digit counts as 0.
        while ((fa && i < a.size() && IsDigit(a[i])) || (fb && j < b.size() && IsDigit(b[j]))) {
          const char16_t da = (fa && i < a.size() && IsDigit(a[i])) ? a[i++].unicode() : u'0';
          const char16_t db = (fb && j < b.size() && IsDigit(b[j])) ? b[j++].unicode() : u'0';
          if (da != db) return da < db ? -1 : 1;
        }
      }
      continue;
    }
    // Outside digit runs, UTF-16 code units compare directly; callers pass folded text so case and
    // accents do not count.
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  // All compared parts equal: the text with something left over is the greater, so "abc" < "abcd".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// The number a text starts with ("05.20 sec" gives 5.2, "128,5" 128.5).
bool LeadingNumber(QStringView s, double& value) {
  // Builds an ASCII copy of sign, digits and point for std::from_chars, which is
  // locale-independent and wants "." as the decimal point.
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) ++i;
  std::string ascii;
  // A "+" is accepted and dropped; a sign with no digits after it still fails below.
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
    if (s[i] == u'-') ascii += '-';
    ++i;
  }
  bool digits = false;
  // At least one integer digit is required, so ".5" or ",5" give no number.
  while (i < s.size() && IsDigit(s[i])) { ascii += static_cast<char>(s[i++].unicode()); digits = true; }
  if (FractionAt(s, i)) {
    ascii += '.';
    ++i;
    while (i < s.size() && IsDigit(s[i])) ascii += static_cast<char>(s[i++].unicode());
  }
  if (!digits) return false;
  // A value outside double's range makes from_chars report an error, and the cell then counts as
  // having no number.
  auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  return res.ec == std::errc();
}

// Int and Single cells are numbers as they stand (a NaN single is not); a text cell is a number
// only when it starts with one.
bool CellNumber(const GridCell& cell, double& value) {
  switch (cell.type) {
    case GridCell::Type::Int: value = cell.Int(); return true;
    case GridCell::Type::Single: value = cell.Single(); return !std::isnan(value);
    case GridCell::Type::Text: break;
  }
  return LeadingNumber(cell.text, value);
}

// One entry's sort keys, one per row.
struct SortKeys {
  // Kept 0-based, as the model indexes it, unlike the spec's 1-based column.
  int32_t column = 0;  // 0-based
  bool descending = false;
  GridSortKind kind = GridSortKind::Text;
  std::vector<QString> text;
  // number and hasNumber hold one value per row, indexed by the row's place before sorting; text
  // is filled only for text-kind entries.
  std::vector<double> number;
  std::vector<uint8_t> hasNumber;

  int Compare(size_t x, size_t y) const {
    // A row without a number sorts before one with a number; in a number column two numberless
    // rows, or two equal numbers, tie and leave the order to later entries and the stable sort.
    if (kind == GridSortKind::Number || (hasNumber[x] && hasNumber[y])) {
      if (hasNumber[x] != hasNumber[y]) return hasNumber[x] ? 1 : -1;
      if (hasNumber[x] && number[x] != number[y]) return number[x] < number[y] ? -1 : 1;
      if (kind == GridSortKind::Number) return 0;
    }
    // A text column falls back to folded natural order when either cell lacks a number or both
    // numbers are equal.
    return NaturalCompare(text[x], text[y]);
  }
};

// What every cell past a row's stored end reads as, and the value SetCell will not grow a row to
// store.
const GridCell kEmptyCell;

}  // namespace

// ---------------------------------------------------------------------------
// Model

struct GridColumn {
  QString key;
  QString header;
  QString mark;
  GridSortKind kind = GridSortKind::Text;
  // Stored from the header's resize signal only when the size is above 0, so hiding a column (size
  // 0) keeps the width for SetColumnVisible to restore.
  int width = 0;  // the last width set or dragged, kept while hidden
  // When set, FitHeader widens the column to its caption's size hint; it never narrows it.
  bool fitsHeader = false;
};

class GridModel : public QAbstractTableModel {
 public:
  std::vector<GridColumn> columns;
  std::vector<GridRow> rows;
  // Mirrors Grid::SetEditable; flags adds the editable flag from it.
  bool editable = false;
  // Whether the view shows a header narrower than its caption.
  std::function<bool(int section)> headerCut;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns.size());
  }

  // Rows may be shorter than the column count; a column past the row's end gives kEmptyCell rather
  // than growing the row.
  const GridCell& Cell(int row, int column) const {
    const GridRow& r = rows[static_cast<size_t>(row)];
    return static_cast<size_t>(column) < r.size() ? r[static_cast<size_t>(column)] : kEmptyCell;
  }

  void SetCell(int row, int column, GridCell cell) {
    GridRow& r = rows[static_cast<size_t>(row)];
    // Writing an empty cell past the end changes nothing and emits no signal, so rows stay as
    // short as their last written cell.
    if (static_cast<size_t>(column) >= r.size()) {
      if (cell == kEmptyCell) return;
      r.resize(static_cast<size_t>(column) + 1);
    }
    r[static_cast<size_t>(column)] = std::move(cell);
    const QModelIndex idx = index(row, column);
    emit dataChanged(idx, idx, {Qt::DisplayRole, Qt::EditRole});
  }

  QVariant data(const QModelIndex& idx, int role) const override {
    if (!idx.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return QVariant();
    // The view paints as much of a cell as it can show; an editor gets the
    // whole text it changes.
    const QString text = Cell(idx.row(), idx.column()).DisplayText();
    // ShownText prepares what is painted; EditRole returns the untouched text so an editor does
    // not save a shortened value.
    return role == Qt::DisplayRole ? ShownText(text) : text;
  }

  bool setData(const QModelIndex& idx, const QVariant& value, int role) override {
    if (!idx.isValid() || role != Qt::EditRole) return false;
    // An edit always stores text, whatever type the cell held before.
    SetCell(idx.row(), idx.column(), GridCell::FromText(value.toString()));
    return true;
  }

  Qt::ItemFlags flags(const QModelIndex& idx) const override {
    if (!idx.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable) f |= Qt::ItemIsEditable;
    return f;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        static_cast<size_t>(section) < columns.size())
      return columns[static_cast<size_t>(section)].header;
    // The header's tooltip repeats the caption only while headerCut reports the section narrower
    // than its size hint.
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section >= 0 &&
        static_cast<size_t>(section) < columns.size() && headerCut && headerCut(section))
      return columns[static_cast<size_t>(section)].header;
    // Row numbers in the (hidden) vertical header count from 1.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole) return section + 1;
    return QVariant();
  }

  void AppendColumn(GridColumn column) {
    const int n = static_cast<int>(columns.size());
    beginInsertColumns(QModelIndex(), n, n);
    columns.push_back(std::move(column));
    endInsertColumns();
  }

  void SetHeader(int column, const QString& text) {
    columns[static_cast<size_t>(column)].header = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
  }

  void AppendRow() {
    const int n = static_cast<int>(rows.size());
    beginInsertRows(QModelIndex(), n, n);
    rows.emplace_back();
    endInsertRows();
  }

  // first and last are 0-based and inclusive, as Qt's remove signals expect.
  void RemoveRows(int first, int last) {
    beginRemoveRows(QModelIndex(), first, last);
    rows.erase(rows.begin() + first, rows.begin() + last + 1);
    endRemoveRows();
  }

  // Rows go and come through remove and insert (not a model reset), so the
  // header keeps its column widths, order and hidden columns.
  void ReplaceRows(std::vector<GridRow> fresh) {
    // Removal and insertion are each signalled only when non-empty, since a begin call with last <
    // first would be an invalid range.
    if (!rows.empty()) {
      beginRemoveRows(QModelIndex(), 0, static_cast<int>(rows.size()) - 1);
      rows.clear();
      endRemoveRows();
    }
    if (!fresh.empty()) {
      beginInsertRows(QModelIndex(), 0, static_cast<int>(fresh.size()) - 1);
      rows = std::move(fresh);
      endInsertRows();
    }
  }

  // order[k] is the old row that becomes row k; selection and the current
  // cell move with their rows.
  void Reorder(const std::vector<int>& order) {
    // order must hold each old row index once; newRow is its inverse, e.g. order {2,0,1} gives
    // newRow[2]=0, newRow[0]=1, newRow[1]=2.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<GridRow> sorted;
    sorted.reserve(rows.size());
    std::vector<int> newRow(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
      sorted.push_back(std::move(rows[static_cast<size_t>(order[k])]));
      newRow[static_cast<size_t>(order[k])] = static_cast<int>(k);
    }
    rows = std::move(sorted);
    // Every persistent index (the selection and current cell among them) is moved to its row's new
    // place before layoutChanged tells the views.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& idx : from) to.append(index(newRow[static_cast<size_t>(idx.row())], idx.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }
};

// ---------------------------------------------------------------------------
// View

class GridView : public QTableView {
 public:
  explicit GridView(Grid* owner) : QTableView(owner), owner_(owner) {}

  void keyboardSearch(const QString& search) override {
    // Search column 0 keeps Qt's own keyboard search.
    if (owner_->SearchColumn() == 0) {
      QTableView::keyboardSearch(search);
      return;
    }
    // Keys typed in quick succession extend the text searched for.
    if (typed_.isValid() && typed_.elapsed() < QApplication::keyboardInputInterval())
      searchText_ += search;
    else
      searchText_ = search;
    // The timer restarts on each key, so a pause longer than the application's input interval
    // starts a fresh search text.
    typed_.start();
    const int32_t row = owner_->FindRowByText(searchText_);
    // No match leaves the current row where it was.
    if (row > 0) owner_->SetCurrentRow(row);
  }

 protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
    // Only key-started edits are put to the owner; with AnyKeyPressed the first typed character's
    // code goes along, otherwise the key code is 0.
    if (index.isValid() && (trigger == AnyKeyPressed || trigger == EditKeyPressed)) {
      int32_t key = 0;
      if (event && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (trigger == AnyKeyPressed && !text.isEmpty()) key = text.at(0).unicode();
      }
      // A refusal returns before the base class, so no editor opens and the key is not consumed as
      // an edit.
      if (!owner_->AskEdit(index.row() + 1, index.column() + 1, key)) return false;
    }
    return QTableView::edit(index, trigger, event);
  }

  void mousePressEvent(QMouseEvent* event) override {
    // The base class runs first, so the selection and current cell already reflect the click when
    // MouseButton is emitted.
    QTableView::mousePressEvent(event);
    // Buttons are reported as 1 (left), 2 (right) and 4 (middle); any other button emits nothing.
    int button = 0;
    switch (event->button()) {
      case Qt::LeftButton: button = 1; break;
      case Qt::RightButton: button = 2; break;
      case Qt::MiddleButton: button = 4; break;
      default: return;
    }
    const QModelIndex idx = indexAt(event->position().toPoint());
    // In a list of several selected rows a plain click below the last row
    // lets go of them, as file lists do.
    if (!idx.isValid() && button == 1 && event->modifiers() == Qt::NoModifier &&
        selectionMode() == QAbstractItemView::ExtendedSelection)
      selectionModel()->clearSelection();
    // Row and column are 1-based, or 0 when the click fell outside any cell; the position is in
    // screen coordinates.
    emit owner_->MouseButton(button, idx.isValid() ? idx.row() + 1 : 0, idx.isValid() ? idx.column() + 1 : 0,
                             event->globalPosition().toPoint());
  }

 private:
  Grid* owner_;
  QElapsedTimer typed_;
  QString searchText_;
};

// ---------------------------------------------------------------------------
// Grid

Grid::Grid(QWidget* parent) : QWidget(parent), model_(std::make_unique<GridModel>()) {
  view_ = new GridView(this);
  view_->setModel(model_.get());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  // Defaults: one cell at a time, editing only from the keyboard, no tab moves between cells.
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectItems);
  view_->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
  view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setWordWrap(false);
  view_->setTabKeyNavigation(false);
  QHeaderView* rowsHeader = view_->verticalHeader();
  rowsHeader->hide();
  rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
  // Rows have a fixed height from the font, 6 pixels more than a line of text.
  rowsHeader->setDefaultSectionSize(view_->fontMetrics().height() + 6);
  QHeaderView* header = view_->horizontalHeader();
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  header->setHighlightSections(false);

  // The lambda holds the header pointer; the destructor clears it once the view is gone.
  model_->headerCut = [header](int section) { return header->sectionSize(section) < header->sectionSizeHint(section); };
  // The header's font, style and polish events reach eventFilter, which refits caption-fitting
  // columns.
  header->installEventFilter(this);
  connect(header, &QHeaderView::sectionClicked, this, [this](int logical) { emit ColumnClick(logical + 1); });
  connect(header, &QHeaderView::sectionMoved, this, [this](int, int, int) { emit ColumnsMoved(); });
  connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
    // A size of 0 comes from hiding a column and is not stored, so the last real width survives
    // for showing it again.
    if (size > 0 && logical >= 0 && static_cast<size_t>(logical) < model_->columns.size())
      model_->columns[static_cast<size_t>(logical)].width = size;
  });
  connect(view_, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& idx) { emit DblClick(idx.row() + 1, idx.column() + 1); });
  // Each event that can change the selected rows or their numbers drops the cached selection list.
  auto invalidate = [this] { InvalidateSelection(); };
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, invalidate);
  connect(model_.get(), &QAbstractItemModel::rowsInserted, this, invalidate);
  connect(model_.get(), &QAbstractItemModel::rowsRemoved, this, invalidate);
  connect(model_.get(), &QAbstractItemModel::layoutChanged, this, invalidate);
  connect(model_.get(), &QAbstractItemModel::modelReset, this, invalidate);
}

// model_ is a member and outlives this body; the view that uses it is deleted first.
Grid::~Grid() {
  // The view goes before the model it shows.
  view_->horizontalHeader()->removeEventFilter(this);
  delete view_;
  view_ = nullptr;
  // The lambda captured the view's header, which is now deleted, so it is cleared before the model
  // can call it.
  model_->headerCut = nullptr;
}

QTableView* Grid::View() const { return view_; }

bool Grid::ValidRow(int32_t row) const { return row >= 1 && row <= RowCount(); }
bool Grid::ValidColumn(int32_t column) const { return column >= 1 && column <= ColumnCount(); }

// --- columns ---------------------------------------------------------------

int32_t Grid::InsertColumn(const QString& key, const QString& header) {
  // Keys are unique without regard to case; an empty or repeated key adds nothing and returns 0.
  if (key.isEmpty() || ColumnNumber(key) != 0) return 0;
  GridColumn column;
  column.key = key;
  column.header = header;
  model_->AppendColumn(std::move(column));
  const int32_t number = ColumnCount();
  // The new section's default size becomes the stored width, so ColumnPixelWidth has a value even
  // if the column is hidden before any resize.
  model_->columns.back().width = view_->horizontalHeader()->sectionSize(number - 1);
  return number;
}

int32_t Grid::ColumnCount() const { return static_cast<int32_t>(model_->columns.size()); }

int32_t Grid::ColumnNumber(const QString& key) const {
  if (key.isEmpty()) return 0;
  for (size_t i = 0; i < model_->columns.size(); ++i) {
    // Case-insensitive, matching the duplicate check in InsertColumn.
    if (model_->columns[i].key.compare(key, Qt::CaseInsensitive) == 0) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

QString Grid::ColumnKey(int32_t column) const {
  return ValidColumn(column) ? model_->columns[static_cast<size_t>(column - 1)].key : QString();
}

QString Grid::HeaderCaption(int32_t column) const {
  return ValidColumn(column) ? model_->columns[static_cast<size_t>(column - 1)].header : QString();
}

bool Grid::SetHeaderCaption(int32_t column, const QString& text) {
  if (!ValidColumn(column)) return false;
  model_->SetHeader(column - 1, text);
  // A longer caption may widen a caption-fitting column; a shorter one never narrows it.
  FitHeader(column);
  return true;
}

bool Grid::SetColumnFitsHeader(int32_t column, bool on) {
  if (!ValidColumn(column)) return false;
  model_->columns[static_cast<size_t>(column - 1)].fitsHeader = on;
  FitHeader(column);
  return true;
}

// The header's size hint for the section, which covers the caption text.
int32_t Grid::HeaderFitWidth(int32_t column) const {
  return ValidColumn(column) ? view_->horizontalHeader()->sectionSizeHint(column - 1) : 0;
}

void Grid::FitHeader(int32_t column) {
  if (!ValidColumn(column) || !model_->columns[static_cast<size_t>(column - 1)].fitsHeader) return;
  const int32_t need = HeaderFitWidth(column);
  // Only widens: a column already wider than its caption keeps its width.
  if (ColumnPixelWidth(column) < need) SetColumnPixelWidth(column, need);
}

bool Grid::eventFilter(QObject* watched, QEvent* event) {
  // Font and style changes alter caption sizes, so every fitting column is checked again; the
  // event still goes on to the base handler.
  if (view_ && watched == view_->horizontalHeader() &&
      (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
       event->type() == QEvent::Polish)) {
    for (int32_t c = 1; c <= ColumnCount(); ++c) FitHeader(c);
  }
  return QWidget::eventFilter(watched, event);
}

int32_t Grid::ColumnPixelWidth(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  // A hidden section reports size 0 in the header, so the stored width is given instead.
  if (!ColumnVisible(column)) return model_->columns[static_cast<size_t>(column - 1)].width;
  return view_->horizontalHeader()->sectionSize(column - 1);
}

bool Grid::SetColumnPixelWidth(int32_t column, int32_t width) {
  if (!ValidColumn(column) || width < 0) return false;
  model_->columns[static_cast<size_t>(column - 1)].width = width;
  // Stored as well as applied, so a width set on a hidden column is the one shown when it appears.
  view_->setColumnWidth(column - 1, width);
  return true;
}

bool Grid::ColumnVisible(int32_t column) const { return ValidColumn(column) && !view_->isColumnHidden(column - 1); }

bool Grid::SetColumnVisible(int32_t column, bool visible) {
  if (!ValidColumn(column)) return false;
  // Qt columns are 0-based, the grid's 1-based.
  view_->setColumnHidden(column - 1, !visible);
  if (visible) {
    const int width = model_->columns[static_cast<size_t>(column - 1)].width;
    // Showing restores the stored width; a stored width of 0 leaves the header's own size.
    if (width > 0 && view_->columnWidth(column - 1) != width) view_->setColumnWidth(column - 1, width);
  }
  return true;
}

QString Grid::ColumnMark(int32_t column) const {
  return ValidColumn(column) ? model_->columns[static_cast<size_t>(column - 1)].mark : QString();
}

bool Grid::SetColumnMark(int32_t column, const QString& mark) {
  if (!ValidColumn(column)) return false;
  model_->columns[static_cast<size_t>(column - 1)].mark = mark;
  return true;
}

GridSortKind Grid::ColumnSortKind(int32_t column) const {
  return ValidColumn(column) ? model_->columns[static_cast<size_t>(column - 1)].kind : GridSortKind::Text;
}

bool Grid::SetColumnSortKind(int32_t column, GridSortKind kind) {
  if (!ValidColumn(column) || (kind != GridSortKind::Text && kind != GridSortKind::Number)) return false;
  model_->columns[static_cast<size_t>(column - 1)].kind = kind;
  return true;
}

// Off by default (set in the constructor); dragging changes visual order only, and the grid's
// numbers stay logical.
void Grid::SetColumnsDraggable(bool on) { view_->horizontalHeader()->setSectionsMovable(on); }
bool Grid::ColumnsDraggable() const { return view_->horizontalHeader()->sectionsMovable(); }
void Grid::SetHeadersClickable(bool on) { view_->horizontalHeader()->setSectionsClickable(on); }
bool Grid::HeadersClickable() const { return view_->horizontalHeader()->sectionsClickable(); }

// Walks the header in visual order, which differs from logical order once columns are dragged, and
// returns the first unhidden column's logical number.
int32_t Grid::LeftMostColumn() const {
  const QHeaderView* header = view_->horizontalHeader();
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    if (!header->isSectionHidden(logical)) return logical + 1;
  }
  return 0;
}

bool Grid::SetSearchColumn(int32_t column) {
  // 0 is accepted and hands typed search back to Qt's default.
  if (column != 0 && !ValidColumn(column)) return false;
  searchColumn_ = column;
  return true;
}

bool Grid::SetColumnInView(int32_t column) {
  if (!ValidColumn(column)) return false;
  // A hidden column takes no room, so it counts as shown and nothing scrolls.
  if (!ColumnVisible(column)) return true;
  const QHeaderView* header = view_->horizontalHeader();
  const int x = header->sectionViewportPosition(column - 1);
  const int width = header->sectionSize(column - 1);
  const int shown = view_->viewport()->width();
  QScrollBar* bar = view_->horizontalScrollBar();
  // Scrolls as little as it can: a column left of the viewport is brought to its left edge; one
  // past the right edge scrolls by its overhang, but never more than x, so a column wider than the
  // viewport keeps its left edge visible: x=300, width 600, viewport 400 scrolls by min(300, 500)
  // = 300.
  if (x < 0)
    bar->setValue(bar->value() + x);
  else if (x + width > shown)
    bar->setValue(bar->value() + std::min(x, x + width - shown));
  return true;
}

bool Grid::SetCurrentColumn(int32_t column) {
  if (!ValidColumn(column)) return false;
  const QModelIndex current = view_->currentIndex();
  // NoUpdate moves the current cell to the column in the same row without changing the selection;
  // with no current cell only the scrolling happens.
  if (current.isValid())
    view_->selectionModel()->setCurrentIndex(model_->index(current.row(), column - 1), QItemSelectionModel::NoUpdate);
  return SetColumnInView(column);
}

int32_t Grid::CurrentColumn() const {
  const QModelIndex current = view_->currentIndex();
  // A current cell is not necessarily selected; CurrentRow checks that, this does not.
  return current.isValid() ? current.column() + 1 : 0;
}

// --- rows --------------------------------------------------------------------

int32_t Grid::AddRow() {
  // The new row has no cells; every cell reads empty until written.
  model_->AppendRow();
  return RowCount();
}

int32_t Grid::RowCount() const { return static_cast<int32_t>(model_->rows.size()); }

bool Grid::DeleteRow(int32_t row) {
  if (!ValidRow(row)) return false;
  model_->RemoveRows(row - 1, row - 1);
  return true;
}

int32_t Grid::DeleteRows(std::vector<int32_t> rows) {
  // Invalid numbers and duplicates are dropped first, so the returned count is of rows actually
  // removed.
  std::erase_if(rows, [this](int32_t row) { return !ValidRow(row); });
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // From the bottom up, so the numbers of the runs still to go stay right.
  size_t end = rows.size();
  // Each pass takes the longest run of consecutive numbers at the end: {2,3,4,7} removes row 7,
  // then rows 2–4, two removals instead of four.
  while (end > 0) {
    size_t begin = end - 1;
    while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
    model_->RemoveRows(rows[begin] - 1, rows[end - 1] - 1);
    end = begin;
  }
  return static_cast<int32_t>(rows.size());
}

// Through remove signals, not a model reset, so column widths and hidden columns stay.
void Grid::DeleteAllRows() { model_->ReplaceRows({}); }

// --- cells -------------------------------------------------------------------

QVariant Grid::CellValue(int32_t row, int32_t column) const {
  // An out-of-range cell reads as an empty string variant, not an invalid one.
  if (!ValidRow(row) || !ValidColumn(column)) return QVariant(QString());
  return model_->Cell(row - 1, column - 1).ToVariant();
}

// The int and float overloads store typed cells, which sort as numbers even in a text column.
bool Grid::SetCellValue(int32_t row, int32_t column, const QVariant& value) {
  if (!ValidRow(row) || !ValidColumn(column)) return false;
  model_->SetCell(row - 1, column - 1, GridCell::FromVariant(value));
  return true;
}

bool Grid::SetCellValue(int32_t row, int32_t column, int32_t number) {
  if (!ValidRow(row) || !ValidColumn(column)) return false;
  model_->SetCell(row - 1, column - 1, GridCell::FromInt(number));
  return true;
}

bool Grid::SetCellValue(int32_t row, int32_t column, float number) {
  if (!ValidRow(row) || !ValidColumn(column)) return false;
  model_->SetCell(row - 1, column - 1, GridCell::FromSingle(number));
  return true;
}

QString Grid::TextAt(int32_t row, int32_t column) const {
  if (!ValidRow(row) || !ValidColumn(column)) return QString();
  return model_->Cell(row - 1, column - 1).DisplayText();
}

bool Grid::SetTextAt(int32_t row, int32_t column, const QString& text) {
  if (!ValidRow(row) || !ValidColumn(column)) return false;
  model_->SetCell(row - 1, column - 1, GridCell::FromText(text));
  return true;
}

void Grid::RepaintCell(int32_t row, int32_t column) {
  // Paints at once, bypassing the event loop, and only the part of the cell inside the viewport;
  // nothing happens while drawing is off.
  if (!drawingEnabled_ || !ValidRow(row) || !ValidColumn(column)) return;
  QWidget* port = view_->viewport();
  const QRect rect = view_->visualRect(model_->index(row - 1, column - 1)).intersected(port->rect());
  if (!rect.isEmpty()) port->repaint(rect);
}

// --- selection -----------------------------------------------------------------

void Grid::SetMultiSelect(bool on) {
  // Extended selection also makes a plain click below the last row clear the selection (see
  // GridView).
  view_->setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

bool Grid::MultiSelect() const { return view_->selectionMode() == QAbstractItemView::ExtendedSelection; }

void Grid::SetRowMode(bool on) {
  view_->setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

bool Grid::RowMode() const { return view_->selectionBehavior() == QAbstractItemView::SelectRows; }

int32_t Grid::CurrentRow() const {
  const QModelIndex current = view_->currentIndex();
  if (!current.isValid()) return 0;
  // A current cell whose row is not selected, as after SetCurrentRow(0), counts as no current row.
  return view_->selectionModel()->rowIntersectsSelection(current.row(), QModelIndex()) ? current.row() + 1 : 0;
}

bool Grid::SetCurrentRow(int32_t row) {
  // Row 0 only clears the selection; the current index stays, which CurrentRow then reports as 0.
  if (row == 0) {
    view_->selectionModel()->clearSelection();
    return true;
  }
  if (!ValidRow(row)) return false;
  // The column kept is the current one if visible, else the leftmost visible one, else column 1
  // when every column is hidden.
  int32_t column = CurrentColumn();
  if (column == 0 || !ColumnVisible(column)) column = LeftMostColumn();
  if (column == 0) column = ColumnCount() > 0 ? 1 : 0;
  if (column == 0) return false;  // a grid without columns has no cell to select
  const QModelIndex idx = model_->index(row - 1, column - 1);
  QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
  // In row mode the whole row is selected, not just the cell.
  if (RowMode()) flags |= QItemSelectionModel::Rows;
  view_->selectionModel()->setCurrentIndex(idx, flags);
  // Scrolling to a hidden column's cell is skipped.
  if (ColumnVisible(column)) view_->scrollTo(idx);
  return true;
}

const std::vector<int32_t>& Grid::SelectedRows() const {
  // The list is rebuilt only after a connected signal called InvalidateSelection; the reference
  // returned stays valid until the next rebuild.
  if (!selectionCacheValid_) {
    selectionCache_.clear();
    for (const QItemSelectionRange& range : view_->selectionModel()->selection()) {
      // Ranges can overlap, and in cell mode several cells share a row, so the numbers are sorted
      // and repeats removed.
      for (int r = range.top(); r <= range.bottom(); ++r) selectionCache_.push_back(r + 1);
    }
    std::sort(selectionCache_.begin(), selectionCache_.end());
    selectionCache_.erase(std::unique(selectionCache_.begin(), selectionCache_.end()), selectionCache_.end());
    selectionCacheValid_ = true;
  }
  return selectionCache_;
}

int32_t Grid::SelectionCount() const { return static_cast<int32_t>(SelectedRows().size()); }

int32_t Grid::SelectedRowAt(int32_t i) const {
  const auto& rows = SelectedRows();
  // i is 1-based into the sorted list; out of range gives 0.
  if (i < 1 || static_cast<size_t>(i) > rows.size()) return 0;
  return rows[static_cast<size_t>(i - 1)];
}

// --- sorting and finding ---------------------------------------------------------

void Grid::ApplySort() {
  const size_t n = model_->rows.size();
  std::vector<SortKeys> keys;
  for (const GridSortSpec::Entry& entry : sortSpec_.Entries()) {
    // Entries naming a column that no longer exists are skipped rather than failing the sort.
    if (!ValidColumn(entry.column)) continue;
    SortKeys k;
    k.column = entry.column - 1;
    k.descending = entry.order == GridSortSpec::kDescending;
    k.kind = entry.kind;
    k.number.resize(n);
    k.hasNumber.resize(n);
    if (k.kind == GridSortKind::Text) k.text.resize(n);
    for (size_t r = 0; r < n; ++r) {
      const GridCell& cell = model_->Cell(static_cast<int>(r), k.column);
      // In a text column only cells that hold numbers compare as numbers.
      double value = 0;
      // A number column parses text cells for a leading number; a text column treats only Int and
      // Single cells as numbers, so a text "10" sorts naturally among texts.
      const bool numeric = k.kind == GridSortKind::Number ? CellNumber(cell, value)
                                                          : cell.type != GridCell::Type::Text && CellNumber(cell, value);
      k.hasNumber[r] = numeric;
      k.number[r] = value;
      // Folding once per row, not per comparison, keeps the sort at n folds.
      if (k.kind == GridSortKind::Text) k.text[r] = Fold(cell.DisplayText());
    }
    if (k.kind == GridSortKind::Number) k.text.assign(n, QString());
    keys.push_back(std::move(k));
  }
  // With nothing to sort by, or fewer than two rows, the rows and the header's sort arrow stay as
  // they were.
  if (keys.empty() || n < 2) return;

  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  // A stable sort, so rows equal on every key keep their present order; each key decides in its
  // own direction, and the first nonzero result settles the pair.
  std::stable_sort(order.begin(), order.end(), [&keys](int x, int y) {
    for (const SortKeys& k : keys) {
      int c = k.Compare(static_cast<size_t>(x), static_cast<size_t>(y));
      if (c != 0) return k.descending ? c > 0 : c < 0;
    }
    return false;
  });
  model_->Reorder(order);
  QHeaderView* header = view_->horizontalHeader();
  header->setSortIndicatorShown(true);
  // The arrow shows only the first entry, on its 0-based column.
  header->setSortIndicator(keys.front().column, keys.front().descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

int32_t Grid::FindRowByText(const QString& text) const {
  // Search column 0 or out of range finds nothing here; the match is a prefix, without regard to
  // case and accents, and the first row from the top wins.
  if (text.isEmpty() || !ValidColumn(searchColumn_)) return 0;
  const QString needle = Fold(text);
  const bool needleAscii = IsAscii(needle);
  const qsizetype n = needle.size();
  const int column = searchColumn_ - 1;
  for (size_t r = 0; r < model_->rows.size(); ++r) {
    const GridCell& cell = model_->Cell(static_cast<int>(r), column);
    // Text cells are read in place; other cells are turned into their displayed text.
    const QString shown = cell.type == GridCell::Type::Text ? QString() : cell.DisplayText();
    const QStringView hay = cell.type == GridCell::Type::Text ? QStringView(cell.text) : QStringView(shown);
    // Most rows differ in their first letter; settle those at once.
    if (needleAscii && !hay.isEmpty() && hay[0].unicode() < 0x80 &&
        QChar::toLower(hay[0].unicode()) != QChar::toLower(needle[0].unicode()))
      continue;
    // Both sides ASCII over the needle's length: a case-insensitive comparison of the prefix
    // settles the row without folding.
    if (needleAscii && hay.size() >= n && IsAscii(hay.left(n))) {
      if (hay.left(n).compare(needle, Qt::CaseInsensitive) == 0) return static_cast<int32_t>(r) + 1;
      continue;
    }
    if (IsAscii(hay)) continue;  // an ASCII text shorter than the needle
    // Folding may shorten the text (accents go), so fold a generous prefix.
    if (Fold(hay.left(4 * n + 8)).startsWith(needle)) return static_cast<int32_t>(r) + 1;
  }
  return 0;
}

// --- drawing and editing ---------------------------------------------------------

void Grid::SetDrawingEnabled(bool on) {
  drawingEnabled_ = on;
  setUpdatesEnabled(on);
  // Updates queued while drawing was off are not replayed, so the whole viewport is asked to
  // repaint.
  if (on) view_->viewport()->update();
}

void Grid::SetEditable(bool on) {
  editable_ = on;
  // Kept on both sides: the model for the editable flag, the grid for AskEdit.
  model_->editable = on;
}

bool Grid::AskEdit(int32_t row, int32_t column, int32_t keyCode) {
  bool cancel = false;
  // A listener refuses by setting the flag through the pointer; a grid that is not editable
  // refuses whatever the listeners say.
  emit EditKeyRequest(row, column, keyCode, &cancel);
  return !cancel && editable_;
}

// --- files -------------------------------------------------------------------------

bool Grid::SaveToFile(const QString& path) {
  QString error;
  // The column count is the grid's, so every column is written, not only the ones rows hold cells
  // for.
  if (!WriteGridFile(path, model_->rows, ColumnCount(), &error)) {
    lastError_ = error;
    return false;
  }
  lastError_.clear();
  return true;
}

bool Grid::LoadFromFile(const QString& path) {
  std::vector<GridRow> rows;
  int32_t fileColumns = 0;
  QString error;
  if (!ReadGridFile(path, rows, &fileColumns, &error)) {
    lastError_ = error;
    return false;
  }
  // A file wider than the grid is refused and the rows stay as they were; a narrower one loads,
  // its missing cells reading empty.
  if (fileColumns > ColumnCount()) {
    lastError_ = QStringLiteral("%1 has %2 columns; the grid has %3.").arg(path).arg(fileColumns).arg(ColumnCount());
    return false;
  }
  // Through remove and insert signals, so header widths, order and hidden columns survive the
  // load.
  model_->ReplaceRows(std::move(rows));
  lastError_.clear();
  return true;
}

}  // namespace djvp
