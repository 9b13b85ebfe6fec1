CREATE TABLE ev (d date, t time(3), d2 datetime2(6), dto datetimeoffset(2), sd smalldatetime, sm smallmoney, r real, g uniqueidentifier, tx text, nt ntext, c varchar(4))
SELECT CONVERT(varchar(10), d, 112), CONVERT(date, '31/12/2024', 103), CAST(d2 AS varchar(30)), DATALENGTH(c), c + N'中' FROM ev WHERE dto > '2024-03-01 02:20:30.46 +00:00'
SELECT CAST(200 AS tinyint) + CAST(100 AS tinyint), 1.50 * 2, CAST(1 AS float(24))
