// The three balance tables of an account set as the benches build them, with
// the index on (FYear, FPeriod) that the batch's deletes use. T-SQL, ending
// in a line break, to go inside a batch after "USE <database>".
#pragma once

#include <QString>

inline QString balanceTablesSql() {
  return QStringLiteral(
      "CREATE TABLE icbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL, FStockID int NOT NULL, "
      "FBegQty decimal(18,4), FEndQty decimal(18,4), FEndBal money)\r\n"
      "CREATE TABLE icinvbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL, FEndQty "
      "decimal(18,4))\r\n"
      "CREATE TABLE Poinvbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL, FEndQty "
      "decimal(18,4))\r\n"
      "CREATE INDEX ix_icbal ON icbal (FYear, FPeriod)\r\n"
      "CREATE INDEX ix_icinvbal ON icinvbal (FYear, FPeriod)\r\n"
      "CREATE INDEX ix_poinvbal ON Poinvbal (FYear, FPeriod)\r\n");
}
