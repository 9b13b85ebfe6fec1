/*
 * Reads a batch's results through one statement handle that the stream holds for its whole life.
 * NextResult passes over results without columns and describes the next one. The first NextRow
 * calls prepareFetch, which binds every column into column-wise block buffers when all have a
 * bounded width, and otherwise keeps one-row buffers filled with SQLGetData. NextRow steps through
 * a fetched block before fetching again, and the typed accessors read the current row through cell
 * and length.
 */
#include "platform/adodb/rowstream.h"

#include <cstring>

#include "platform/adodb/odbcdetail.h"

namespace adodb {

using detail::cType;
using detail::fail;
using detail::ok;

namespace {

// A block of rows takes about this much memory, and no more than
// kBlockRowsMax rows.
constexpr size_t kBlockBytes = 1 << 20;
constexpr size_t kBlockRowsMax = 256;
// The digits of a decimal(38,s) or money: sign, 38 digits, point, NUL.
constexpr size_t kDigitsWidth = 48;
// fetched_ is a quint64 handed to the driver as the rows-fetched pointer, so the two sizes must
// agree.
static_assert(sizeof(SQLULEN) == sizeof(quint64), "the rows-fetched count is an SQLULEN");

// The bytes a value of the column takes in a bound buffer, terminator
// included; 0 for an unbounded column, which is read with SQLGetData.
size_t boundWidth(const ColumnInfo &c) {
  switch (c.kind) {
    case ValueKind::Integer:
      return sizeof(qint64);
    case ValueKind::Real:
      return sizeof(double);
    case ValueKind::Decimal:
      return kDigitsWidth;
    case ValueKind::Text:
      // Text of n characters takes n+1 units: nvarchar(10) needs 22 bytes with a 2-byte SQLWCHAR.
      // A size of 0 or less makes the column unbounded.
      return c.size > 0 ? (size_t)(c.size + 1) * sizeof(SQLWCHAR) : 0;
    case ValueKind::Bytes:
      // Bytes have no terminator, so the width is the size itself; a size of 0 makes the column
      // unbounded.
      return (size_t)c.size;
    case ValueKind::Date:
      return sizeof(SQL_DATE_STRUCT);
    case ValueKind::Timestamp:
      return sizeof(SQL_TIMESTAMP_STRUCT);
  }
  return 0;
}

// The bytes a variable value may have in `width` bytes of buffer: text
// keeps room for its terminator.
size_t room(ValueKind kind, size_t width) {
  if (kind == ValueKind::Text) return width - sizeof(SQLWCHAR);
  if (kind == ValueKind::Decimal) return width - 1;
  return width;
}

bool variable(ValueKind kind) {
  return kind == ValueKind::Text || kind == ValueKind::Bytes || kind == ValueKind::Decimal;
}

[[noreturn]] void cut(const ColumnInfo &c) {
  throw platform::Error(
      platform::kProviderError,
      QStringLiteral("The value of column %1 (%2) is longer than the driver described it.").arg(c.name, c.type));
}

}  // namespace

namespace {

// Leaves what it makes uninitialised: a block's buffers are written by the
// driver, row by row, and a result of few rows (or none) should not pay
// for clearing a whole block.
template <typename T>
struct Uninitialised : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  // resize constructs with no arguments; that is default-initialisation here, so char and SQLLEN
  // elements are left unwritten.
  template <typename U>
  void construct(U *p) noexcept {
    ::new ((void *)p) U;
  }
  template <typename U, typename... Args>
  void construct(U *p, Args &&...args) {
    ::new ((void *)p) U(std::forward<Args>(args)...);
  }
};

}  // namespace

struct RowStream::Buffer {
  size_t width = 0;
  std::vector<char, Uninitialised<char>> data;
  std::vector<SQLLEN, Uninitialised<SQLLEN>> indicators;
};

RowStream::RowStream(Connection &conn, const QString &sql) {
  SQLHSTMT st = conn.newStatement();
  // The return code is kept rather than acted on, so the first NextResult handles SQL_NO_DATA and
  // the first result like any later one.
  SQLRETURN rc = SQLExecDirectW(st, const_cast<SQLWCHAR *>(reinterpret_cast<const SQLWCHAR *>(sql.utf16())),
                                (SQLINTEGER)sql.size());
  if (rc == SQL_ERROR) {
    QString d = detail::diagnostics(SQL_HANDLE_STMT, st);
    // The diagnostics live on the handle, so they are read before it is freed.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    throw platform::Error(platform::kProviderError, d);
  }
  stmt_ = st;
  execResult_ = rc;
}

RowStream::~RowStream() {
  SQLFreeHandle(SQL_HANDLE_STMT, (SQLHSTMT)stmt_);
}

bool RowStream::NextResult() {
  SQLHSTMT st = (SQLHSTMT)stmt_;
  SQLRETURN rc = (SQLRETURN)execResult_;
  // Unbinding and setting the row array back to 1 stop the next result's fetches from writing into
  // the buffers cleared below.
  if (started_) {
    SQLFreeStmt(st, SQL_UNBIND);
    SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
    rc = SQLMoreResults(st);
  }
  started_ = true;
  columns_.clear();
  buffers_.clear();
  prepared_ = false;
  rowValid_ = false;
  // Results with no columns, such as row counts, are passed over; an error in any statement throws
  // here.
  while (rc != SQL_NO_DATA) {
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) fail(SQL_HANDLE_STMT, st);
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    if (cols > 0) {
      columns_ = detail::describeColumns(st, cols);
      return true;
    }
    rc = SQLMoreResults(st);
  }
  return false;
}

std::shared_ptr<Recordset> RowStream::ReadAll() {
  return detail::fetchAll((SQLHSTMT)stmt_, (SQLSMALLINT)columns_.size());
}

// Column-wise buffers for a block of rows when every column is bounded;
// otherwise one row, read column by column with SQLGetData.
void RowStream::prepareFetch() {
  SQLHSTMT st = (SQLHSTMT)stmt_;
  bound_ = true;
  size_t rowBytes = 0;
  for (const ColumnInfo &c : columns_) {
    auto b = std::make_unique<Buffer>();
    b->width = boundWidth(c);
    bound_ = bound_ && b->width > 0;
    rowBytes += b->width + sizeof(SQLLEN);
    buffers_.push_back(std::move(b));
  }
  // With an 8-byte SQLLEN, an integer, a decimal and a real column take 8+48+8 bytes plus 24 bytes
  // of indicators, 88 bytes a row. 1 MiB would hold 11915 rows, which is capped at 256. Any
  // unbounded column means one row at a time.
  blockRows_ = bound_ ? qBound<size_t>(1, kBlockBytes / qMax<size_t>(rowBytes, 1), kBlockRowsMax) : 1;
  for (auto &b : buffers_) {
    b->data.resize(qMax<size_t>(b->width, 64) * blockRows_);
    b->indicators.resize(blockRows_);
  }
  prepared_ = true;
  if (!bound_) return;
  // Column-wise binding puts row r of a column at r * width in its buffer, which is where cell
  // reads it.
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
  if (!ok(SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(uintptr_t)blockRows_, 0)) ||
      !ok(SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0)))
    fail(SQL_HANDLE_STMT, st);
  for (size_t c = 0; c < columns_.size(); c++) {
    Buffer &b = *buffers_[c];
    if (!ok(SQLBindCol(st, (SQLUSMALLINT)(c + 1), cType(columns_[c].kind), b.data.data(), (SQLLEN)b.width,
                       b.indicators.data())))
      fail(SQL_HANDLE_STMT, st);
  }
}

bool RowStream::NextRow() {
  if (!prepared_) prepareFetch();
  // The rows of a block are stepped through in memory; the driver is asked again only past the
  // block's last row.
  if (bound_ && rowValid_ && row_ + 1 < fetched_) {
    row_++;
    return true;
  }
  rowValid_ = bound_ ? fetchBlock() : fetchLongRow();
  row_ = 0;
  return rowValid_;
}

bool RowStream::fetchBlock() {
  SQLHSTMT st = (SQLHSTMT)stmt_;
  fetched_ = 0;
  SQLRETURN rc = SQLFetch(st);
  if (rc == SQL_NO_DATA) return false;
  if (!ok(rc)) fail(SQL_HANDLE_STMT, st);
  for (size_t c = 0; c < columns_.size(); c++) {
    if (!variable(columns_[c].kind)) continue;
    const Buffer &b = *buffers_[c];
    // An indicator above the room means the driver cut the value; SQL_NO_TOTAL means its length is
    // unknown. Both throw rather than hand back a truncated value, while NULL (-1) passes.
    const SQLLEN most = (SQLLEN)room(columns_[c].kind, b.width);
    for (quint64 r = 0; r < fetched_; r++)
      if (b.indicators[r] > most || b.indicators[r] == SQL_NO_TOTAL) cut(columns_[c]);
  }
  return fetched_ > 0;
}

// One row, each column read whole with SQLGetData, in its kind's C type.
bool RowStream::fetchLongRow() {
  SQLHSTMT st = (SQLHSTMT)stmt_;
  SQLRETURN rc = SQLFetch(st);
  if (rc == SQL_NO_DATA) return false;
  if (!ok(rc)) fail(SQL_HANDLE_STMT, st);
  for (size_t c = 0; c < columns_.size(); c++) {
    Buffer &b = *buffers_[c];
    const ValueKind kind = columns_[c].kind;
    const SQLSMALLINT type = cType(kind);
    if (!variable(kind)) {
      // A fixed kind fits the buffer whole, so one call reads it and its indicator.
      rc = SQLGetData(st, (SQLUSMALLINT)(c + 1), type, b.data.data(), (SQLLEN)b.data.size(), &b.indicators[0]);
      if (!ok(rc)) fail(SQL_HANDLE_STMT, st);
      continue;
    }
    // Variable values in pieces; each piece but binary ends in a terminator.
    const size_t terminator = kind == ValueKind::Text ? sizeof(SQLWCHAR) : kind == ValueKind::Decimal ? 1 : 0;
    size_t have = 0;
    SQLLEN total = 0;
    while (true) {
      // The buffer grows before each piece so that at least 4096 bytes are free: 64 bytes become
      // 4224.
      if (b.data.size() - have < 4096) b.data.resize(b.data.size() * 2 + 4096);
      SQLLEN ind = 0;
      rc = SQLGetData(st, (SQLUSMALLINT)(c + 1), type, b.data.data() + have, (SQLLEN)(b.data.size() - have), &ind);
      if (rc == SQL_NO_DATA) break;
      if (!ok(rc)) fail(SQL_HANDLE_STMT, st);
      if (ind == SQL_NULL_DATA) {
        total = SQL_NULL_DATA;
        break;
      }
      // A partial piece fills all the space except its terminator, and the next piece overwrites
      // that terminator. For a whole piece, the indicator gives the bytes it wrote.
      const size_t space = b.data.size() - have - terminator;
      const bool whole = rc == SQL_SUCCESS;
      have += whole ? (size_t)ind : space;
      total = (SQLLEN)have;
      if (whole) break;
    }
    // The total over all the pieces is stored as the row's length, so the views span the whole
    // value.
    b.indicators[0] = total;
  }
  return true;
}

const char *RowStream::cell(int c) const {
  const Buffer &b = *buffers_[(size_t)c];
  return b.data.data() + (bound_ ? row_ * b.width : 0);
}

qint64 RowStream::length(int c) const {
  return buffers_[(size_t)c]->indicators[bound_ ? row_ : 0];
}

bool RowStream::IsNull(int c) const {
  return length(c) == SQL_NULL_DATA;
}

qint64 RowStream::Integer(int c) const {
  qint64 v;
  std::memcpy(&v, cell(c), sizeof v);
  return v;
}

double RowStream::Real(int c) const {
  double v;
  std::memcpy(&v, cell(c), sizeof v);
  return v;
}

QByteArrayView RowStream::Digits(int c) const {
  return QByteArrayView(cell(c), length(c));
}

std::u16string_view RowStream::Text(int c) const {
  // The indicator counts bytes, halved here into UTF-16 units.
  return std::u16string_view(reinterpret_cast<const char16_t *>(cell(c)), (size_t)length(c) / sizeof(char16_t));
}

QByteArrayView RowStream::Bytes(int c) const {
  return QByteArrayView(cell(c), length(c));
}

Temporal RowStream::Time(int c) const {
  Temporal t;
  // A Date column is bound as a date struct, so the time fields are not set here.
  if (columns_[(size_t)c].kind == ValueKind::Date) {
    SQL_DATE_STRUCT d;
    std::memcpy(&d, cell(c), sizeof d);
    t.year = d.year;
    t.month = d.month;
    t.day = d.day;
    return t;
  }
  SQL_TIMESTAMP_STRUCT s;
  std::memcpy(&s, cell(c), sizeof s);
  t = {s.year, s.month, s.day, s.hour, s.minute, s.second, (quint32)s.fraction};
  return t;
}

}  // namespace adodb
