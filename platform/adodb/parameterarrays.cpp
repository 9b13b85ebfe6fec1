/*
 * Gathers rows of parameters for one prepared statement and sends them in blocks as ODBC parameter
 * arrays bound by column. The Set* calls fill the current row, EndRow closes it and says when the
 * block is full, and Execute binds every column for the rows gathered, runs the statement once and
 * resets for the next block. Fixed-width values are written straight into each column's array.
 * Variable values are staged end to end and copied out at one common width only when the block is
 * bound.
 */
#include "platform/adodb/parameterarrays.h"

#include <cstring>

#include "platform/adodb/odbcdetail.h"

namespace adodb {

using detail::cType;
using detail::fail;
using detail::ok;

namespace {

// A block holds no more rows than this, nor more bytes of variable values
// than kBlockBytes.
constexpr size_t kBlockRows = 256;
// 4 MiB: EndRow reports a full block once the staged variable bytes reach this, even with fewer
// than kBlockRows rows.
constexpr size_t kBlockBytes = 4 << 20;
// The widest text and binary parameters that are not sent as (max).
constexpr qint64 kLongestText = 4000, kLongestBytes = 8000;

// These tie the fields' types to what the driver writes through the pointers that Execute hands
// it.
static_assert(sizeof(SQLULEN) == sizeof(quint64), "the processed count is an SQLULEN");
static_assert(sizeof(SQLUSMALLINT) == sizeof(unsigned short), "the row status is an SQLUSMALLINT");

size_t fixedWidth(ValueKind kind) {
  switch (kind) {
    case ValueKind::Integer:
      return sizeof(qint64);
    case ValueKind::Real:
      return sizeof(double);
    case ValueKind::Date:
      return sizeof(SQL_DATE_STRUCT);
    case ValueKind::Timestamp:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    default:
      // Every other kind, such as text, bytes and digits, gets width 0, which marks it for layout
      // in bindColumn.
      return 0;  // variable
  }
}

}  // namespace

// One parameter's values: fixed-width ones straight in the array sent;
// variable ones gathered one after another and laid out at the widest
// when the block is sent.
struct ParameterArrays::Column {
  ParameterType type;
  size_t width = 0;  // fixed width; 0 for a variable kind
  std::vector<char> data;
  std::vector<SQLLEN> lengths;
  std::vector<char> staged;     // variable values, one after another
  std::vector<size_t> offsets;  // per row, into staged
  bool set = false;             // set in the row being added
};

ParameterArrays::ParameterArrays(Connection &conn, const QString &sql, std::vector<ParameterType> types) {
  SQLHSTMT st = conn.newStatement();
  // The handle is freed before throwing, because a constructor that throws runs no destructor.
  if (!ok(SQLPrepareW(st, const_cast<SQLWCHAR *>(reinterpret_cast<const SQLWCHAR *>(sql.utf16())),
                      (SQLINTEGER)sql.size()))) {
    QString d = detail::diagnostics(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    throw platform::Error(platform::kProviderError, d);
  }
  stmt_ = st;
  for (const ParameterType &t : types) {
    auto c = std::make_unique<Column>();
    c->type = t;
    c->width = fixedWidth(t.kind);
    // A fixed kind gets its whole block now; a variable kind's data stays empty until bindColumn
    // sizes it.
    c->data.resize(c->width * kBlockRows);
    c->lengths.resize(kBlockRows);
    c->offsets.resize(kBlockRows);
    columns_.push_back(std::move(c));
  }
  status_.resize(kBlockRows);
}

ParameterArrays::~ParameterArrays() {
  SQLFreeHandle(SQL_HANDLE_STMT, (SQLHSTMT)stmt_);
}

ParameterArrays::Column &ParameterArrays::slot(int p) {
  Column &c = *columns_[(size_t)p];
  // Marks the parameter as given in this row, so EndRow does not turn it into NULL.
  c.set = true;
  return c;
}

void ParameterArrays::SetNull(int p) {
  slot(p).lengths[rows_] = SQL_NULL_DATA;
}

void ParameterArrays::SetInteger(int p, qint64 v) {
  Column &c = slot(p);
  std::memcpy(c.data.data() + rows_ * c.width, &v, sizeof v);
  c.lengths[rows_] = sizeof v;
}

void ParameterArrays::SetReal(int p, double v) {
  Column &c = slot(p);
  std::memcpy(c.data.data() + rows_ * c.width, &v, sizeof v);
  c.lengths[rows_] = sizeof v;
}

void ParameterArrays::SetTime(int p, const Temporal &t) {
  Column &c = slot(p);
  char *cell = c.data.data() + rows_ * c.width;
  if (c.type.kind == ValueKind::Date) {
    // A date parameter keeps only the year, month and day; the time fields are dropped.
    SQL_DATE_STRUCT d{(SQLSMALLINT)t.year, (SQLUSMALLINT)t.month, (SQLUSMALLINT)t.day};
    std::memcpy(cell, &d, sizeof d);
    c.lengths[rows_] = sizeof d;
    return;
  }
  // Otherwise a timestamp, whose fraction field carries the nanoseconds.
  SQL_TIMESTAMP_STRUCT s{(SQLSMALLINT)t.year,       (SQLUSMALLINT)t.month,  (SQLUSMALLINT)t.day,
                         (SQLUSMALLINT)t.hour,      (SQLUSMALLINT)t.minute, (SQLUSMALLINT)t.second,
                         (SQLUINTEGER)t.nanoseconds};
  std::memcpy(cell, &s, sizeof s);
  c.lengths[rows_] = sizeof s;
}

void ParameterArrays::SetDigits(int p, QByteArrayView ascii) {
  // Digits travel as ASCII text through the same staging as bytes; bindColumn adds their one-byte
  // terminator.
  SetBytes(p, ascii);
}

void ParameterArrays::SetText(int p, std::u16string_view utf16) {
  // UTF-16 text is staged as raw bytes, two per unit: five characters stage 10 bytes and record
  // the length 10.
  SetBytes(p, QByteArrayView(reinterpret_cast<const char *>(utf16.data()), (qsizetype)(utf16.size() * 2)));
}

void ParameterArrays::SetBytes(int p, QByteArrayView bytes) {
  Column &c = slot(p);
  // The offset is taken before appending, so each value starts where the previous staged value
  // ended.
  c.offsets[rows_] = c.staged.size();
  c.staged.insert(c.staged.end(), bytes.begin(), bytes.end());
  c.lengths[rows_] = (SQLLEN)bytes.size();
  stagedBytes_ += (size_t)bytes.size();
}

bool ParameterArrays::EndRow() {
  for (auto &c : columns_) {
    // A parameter not set in this row becomes NULL.
    if (!c->set) c->lengths[rows_] = SQL_NULL_DATA;
    // A NULL variable value still gets an offset (the current end of staged), so no row's offset
    // is left stale; bindColumn copies nothing for NULL rows.
    if (c->lengths[rows_] == SQL_NULL_DATA && !c->width) c->offsets[rows_] = c->staged.size();
    c->set = false;
  }
  rows_++;
  // True means Execute must run before another row is added: the per-row arrays hold kBlockRows
  // entries, and rows_ would index past them.
  return rows_ == kBlockRows || stagedBytes_ >= kBlockBytes;
}

// Binds parameter p over `rows` rows: a variable one laid out at the
// width of its longest value, and sent as (max) when that or its column is
// wider than the server's longest ordinary text or binary parameter.
void ParameterArrays::bindColumn(size_t p, size_t rows) {
  Column &c = *columns_[p];
  const ParameterType &t = c.type;
  SQLSMALLINT sqlType = (SQLSMALLINT)t.sqlType;
  SQLULEN size = (SQLULEN)t.size;
  SQLSMALLINT digits = (SQLSMALLINT)t.scale;
  SQLLEN width = (SQLLEN)c.width;
  if (!c.width) {
    // Starts at 1, so a column of only NULL or empty values still gets a non-zero width.
    size_t widest = 1;
    for (size_t r = 0; r < rows; r++)
      if (c.lengths[r] != SQL_NULL_DATA) widest = qMax(widest, (size_t)c.lengths[r]);
    // Room for a terminator: two bytes for UTF-16 text, one for ASCII digits, none for bytes. The
    // zero-filled data supplies it.
    const size_t terminator = t.kind == ValueKind::Text ? 2 : t.kind == ValueKind::Decimal ? 1 : 0;
    // For example, text values of 6 and 10 bytes give widest 10 and width 12, so the rows' cells
    // lie 12 bytes apart.
    width = (SQLLEN)(widest + terminator);
    c.data.assign((size_t)width * rows, 0);
    for (size_t r = 0; r < rows; r++)
      if (c.lengths[r] != SQL_NULL_DATA)
        std::memcpy(c.data.data() + r * (size_t)width, c.staged.data() + c.offsets[r], (size_t)c.lengths[r]);
    if (t.kind == ValueKind::Text) {
      const qint64 chars = (qint64)widest / 2;
      // A declared size of 0 or over 4000 sends the text as (max), sized by its longest value in
      // characters but at least 4001. Widest 10000 bytes gives 5000; widest 100 bytes gives 4001.
      if (t.size == 0 || t.size > kLongestText) sqlType = SQL_WLONGVARCHAR;
      size = (SQLULEN)(sqlType == SQL_WLONGVARCHAR ? qMax<qint64>(chars, kLongestText + 1) : t.size);
    } else if (t.kind == ValueKind::Bytes) {
      // Bytes follow the same rule against 8000. Widest 20 with size 0 gives 8001; widest 9000
      // gives 9000.
      if (t.size == 0 || t.size > kLongestBytes) sqlType = SQL_LONGVARBINARY;
      size = (SQLULEN)(sqlType == SQL_LONGVARBINARY ? qMax<qint64>((qint64)widest, kLongestBytes + 1) : t.size);
    }
  }
  SQLHSTMT st = (SQLHSTMT)stmt_;
  if (!ok(SQLBindParameter(st, (SQLUSMALLINT)(p + 1), SQL_PARAM_INPUT, cType(t.kind), sqlType, size, digits,
                           c.data.data(), width, c.lengths.data())))
    fail(SQL_HANDLE_STMT, st);
}

void ParameterArrays::Execute() {
  if (rows_ == 0) return;
  SQLHSTMT st = (SQLHSTMT)stmt_;
  const size_t rows = rows_;
  // rows_ and stagedBytes_ are reset before anything can throw, so after a failure the next row is
  // written at index 0.
  rows_ = 0;
  stagedBytes_ = 0;
  // Column-wise binding: each parameter's values lie in one array, width bytes apart, with a
  // separate length array.
  SQLSetStmtAttrW(st, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0);
  if (!ok(SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(uintptr_t)rows, 0)) ||
      !ok(SQLSetStmtAttrW(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed_, 0)) ||
      !ok(SQLSetStmtAttrW(st, SQL_ATTR_PARAM_STATUS_PTR, status_.data(), 0)))
    fail(SQL_HANDLE_STMT, st);
  for (size_t p = 0; p < columns_.size(); p++) bindColumn(p, rows);
  // Cleared only after bindColumn has copied the staged bytes into data, which is what the driver
  // reads.
  for (auto &c : columns_) c->staged.clear();
  SQLRETURN rc = SQLExecute(st);
  QString failure;
  if (rc == SQL_ERROR) failure = detail::diagnostics(SQL_HANDLE_STMT, st);
  // Only the first failure's diagnostics are kept, and rows are checked only up to the count the
  // driver processed.
  for (size_t r = 0; r < processed_ && r < rows && failure.isEmpty(); r++)
    if (status_[r] == SQL_PARAM_ERROR) failure = detail::diagnostics(SQL_HANDLE_STMT, st);
  // A run that did not return SQL_ERROR but processed fewer rows than were sent is still a
  // failure.
  if (failure.isEmpty() && rc != SQL_ERROR && processed_ != rows)
    failure = QStringLiteral("The driver processed %1 of %2 rows of parameters.").arg(processed_).arg(rows);
  // Every row's result is read, so that the statement can run again.
  while (rc != SQL_NO_DATA && rc != SQL_ERROR && rc != SQL_INVALID_HANDLE) {
    rc = SQLMoreResults(st);
    // An error in a later result is recorded only when nothing failed before it.
    if (rc == SQL_ERROR && failure.isEmpty()) failure = detail::diagnostics(SQL_HANDLE_STMT, st);
  }
  // Closes the cursor but keeps the prepared statement and its bindings for the next block.
  SQLFreeStmt(st, SQL_CLOSE);
  // Thrown only after every result has been drained and the cursor closed.
  if (!failure.isEmpty()) throw platform::Error(platform::kProviderError, failure);
}

}  // namespace adodb
