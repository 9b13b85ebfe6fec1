CREATE TABLE jr (id int IDENTITY(10, -5) NOT NULL PRIMARY KEY, qty decimal(10,2), price money, amt AS qty * price PERSISTED NOT NULL, label AS 'P' + CAST(qty AS varchar(10)))
SET IDENTITY_INSERT dbo.jr ON
INSERT INTO jr (id, qty) VALUES (1, 2)
SET IDENTITY_INSERT jr OFF
SELECT SCOPE_IDENTITY(), @@IDENTITY, CHAR(65) + CHAR(13), COLUMNPROPERTY(OBJECT_ID('db.dbo.jr'), 'id', 'IsIdentity')
SELECT c.name FROM sys.columns c WHERE c.object_id = OBJECT_ID(N'[jr]') AND c.is_computed = 1
TRUNCATE TABLE jr
