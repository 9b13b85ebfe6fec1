-- One account set at 2012/3 (books from 2011/1): five passes take it through
-- both branches of the batch (2012/2, 2012/1, 2011/12, 2011/11, 2011/10).
CREATE DATABASE sweep
GO
USE sweep
GO
CREATE TABLE t_systemprofile (FCategory varchar(30) NOT NULL, Fkey varchar(40) NOT NULL, FValue varchar(255) NULL)
INSERT INTO t_systemprofile (FCategory, Fkey, FValue) VALUES ('ic', 'CurrentYear', '2012'), ('ic', 'CurrentPeriod', '3'), ('ic', 'StartYear', '2011'), ('ic', 'StartPeriod', '1')
CREATE TABLE icbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL)
CREATE TABLE icinvbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL)
CREATE TABLE Poinvbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL)
GO
DECLARE @y int, @p int
SET @y = 2011
WHILE @y <= 2012
BEGIN
  SET @p = 1
  WHILE @p <= 12
  BEGIN
    INSERT INTO icbal VALUES (@y, @p, 1)
    INSERT INTO icinvbal VALUES (@y, @p, 1)
    INSERT INTO Poinvbal VALUES (@y, @p, 1)
    SET @p = @p + 1
  END
  SET @y = @y + 1
END
GO
CREATE TABLE master..t_kdaccount_gl (cacc_name varchar(80), cdbname varchar(80))
INSERT INTO master..t_kdaccount_gl VALUES ('Sweep', 'sweep')
GO
