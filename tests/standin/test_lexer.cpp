// The T-SQL tokenizer's delimited forms: 'strings', N'strings', [names] and
// "names", with their doubled closing characters, newlines inside and the
// illegal token an unclosed one becomes; and scripts split into batches at
// GO lines.
#include <QTest>

#include "sql/lexer.h"

// Qt data-driven tests: each slot ending in _data fills a table of named rows, and the slot of the
// same name without the suffix runs once per row, reading the row's columns with QFETCH.
class TestLexer : public QObject {
  Q_OBJECT

 private slots:
  // Scripts split into batches at lines that hold GO alone (any case,
  // blanks around it); GO inside a line, or with blanks between its
  // letters, is text of the batch.
  void batchesSplitAtGoLines_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("batches");
    // Each row gives a script and the batches expected from it; the GO line, with its own line
    // break, belongs to neither batch.
    QTest::newRow("GO between two batches") << QStringLiteral("select 1\nGO\nselect 2\n")
                                            << QStringList{QStringLiteral("select 1\n"), QStringLiteral("select 2\n")};
    // The CR and LF before go stay with the first batch, while the blanks, tab and CRLF around go
    // are dropped with it.
    QTest::newRow("lower case, blanks and CR around")
        << QStringLiteral("select 1\r\n  go \t\r\nselect 2")
        << QStringList{QStringLiteral("select 1\r\n"), QStringLiteral("select 2")};
    QTest::newRow("G O is no separator") << QStringLiteral("select 1\nG O\nselect 2")
                                         << QStringList{QStringLiteral("select 1\nG O\nselect 2")};
    QTest::newRow("GO inside a line") << QStringLiteral("select 'GO'\nGOTO x")
                                      << QStringList{QStringLiteral("select 'GO'\nGOTO x")};
    // A remainder of blanks and line breaks after the last GO gives no further batch.
    QTest::newRow("nothing after the last GO")
        << QStringLiteral("select 1\nGO\n  \n") << QStringList{QStringLiteral("select 1\n")};
  }
  void batchesSplitAtGoLines() {
    QFETCH(QString, script);
    QFETCH(QStringList, batches);
    QStringList got;
    // toStdString hands the splitter UTF-8, and each batch comes back as UTF-8 before it is
    // compared.
    for (const std::string &b : standin::splitBatches(script.toStdString())) got << QString::fromStdString(b);
    QCOMPARE(got, batches);
  }

  void delimitedTokens_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("kind");  // of the first token
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("quoted");
    QTest::addColumn<bool>("national");
    QTest::addColumn<int>("end");       // byte offset after the first token
    QTest::addColumn<int>("nextLine");  // line of the token after it
    // end counts UTF-8 bytes, because the input reaches the lexer through toStdString: in N'帐套' x
    // each of the two characters takes three bytes, so the token ends at 2 + 6 + 1 = 9.
    const int str = int(standin::Tok::String), ident = int(standin::Tok::Ident), illegal = int(standin::Tok::Illegal);
    // A closed token loses its delimiters, and a doubled closer counts once in its text: 'it''s'
    // spans 7 bytes but reads it's.
    QTest::newRow("string") << "'abc' x" << str << "abc" << false << false << 5 << 1;
    QTest::newRow("doubled quote in a string") << "'it''s' x" << str << "it's" << false << false << 7 << 1;
    QTest::newRow("empty string") << "'' x" << str << "" << false << false << 2 << 1;
    QTest::newRow("only a doubled quote") << "'''' x" << str << "'" << false << false << 4 << 1;
    QTest::newRow("national string") << "N'帐套' x" << str << "帐套" << false << true << 9 << 1;
    QTest::newRow("newline in a string") << "'a\nb' x" << str << "a\nb" << false << false << 5 << 2;
    // An unclosed token becomes Illegal, keeps its raw text with the opening delimiter and runs to
    // the end of the input; a lowercase n still marks it national.
    QTest::newRow("unclosed string") << "'abc" << illegal << "'abc" << false << false << 4 << 1;
    QTest::newRow("unclosed national string") << "n'a\n" << illegal << "n'a\n" << false << true << 4 << 2;
    QTest::newRow("bracketed name") << "[a b] x" << ident << "a b" << true << false << 5 << 1;
    QTest::newRow("doubled bracket") << "[a]]b] x" << ident << "a]b" << true << false << 6 << 1;
    QTest::newRow("quote inside brackets") << "[it's] x" << ident << "it's" << true << false << 6 << 1;
    QTest::newRow("quoted name") << "\"a\"\"b\" x" << ident << "a\"b" << true << false << 6 << 1;
    QTest::newRow("newline in a name") << "[a\nb] x" << ident << "a\nb" << true << false << 5 << 2;
    QTest::newRow("unclosed bracket") << "[abc" << illegal << "[abc" << true << false << 4 << 1;
    // Inside double quotes, doubled single quotes close nothing, so the name stays unclosed.
    QTest::newRow("unclosed quoted name") << "\"a''" << illegal << "\"a''" << true << false << 4 << 1;
  }
  void delimitedTokens() {
    QFETCH(QString, sql);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, quoted);
    QFETCH(bool, national);
    QFETCH(int, end);
    QFETCH(int, nextLine);
    std::vector<standin::Token> tokens = standin::tokenize(sql.toStdString());
    // At least two tokens are needed so that the line of the token after the first can be read.
    QVERIFY(tokens.size() >= 2);
    const standin::Token &t = tokens[0];
    QCOMPARE(int(t.kind), kind);
    QCOMPARE(QString::fromStdString(t.text), text);
    QCOMPARE(t.quoted, quoted);
    QCOMPARE(t.national, national);
    QCOMPARE(int(t.begin), 0);
    QCOMPARE(int(t.end), end);
    QCOMPARE(t.line, 1);
    QCOMPARE(tokens[1].line, nextLine);
  }
};

// QTEST_GUILESS_MAIN runs the slots without a GUI application; the .moc include supplies the
// Q_OBJECT code for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLexer)
#include "test_lexer.moc"
