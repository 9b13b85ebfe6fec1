// The console's command line read by parseArguments directly: what each
// command takes, what it needs, and which refusal a command line gets first.
#include <QTest>

#include "cli/options.h"

using cli::Command;

// Registers cli::Command with Qt's meta-type system, so the enum can be held in a QVariant and
// serve as a QTest data column.
Q_DECLARE_METATYPE(cli::Command)

namespace {

// The options read, as one line: command, server, databases, --all, count,
// period, backup, journal, the four switches, timeout.
QString described(const cli::Options &o) {
  // Each .arg call fills the lowest-numbered placeholders still left: the first fills %1, the
  // two-string call fills %2 and %3, the four-string call fills %5 to %8, and the booleans print
  // as 0 or 1. %9 to %12 sit side by side, so the switches read as one field. For example, "list
  // -S h" reads as command 1, server h, no databases, all 0, no count or period ("-"), no files,
  // switches 0000 and the default timeout 180.
  return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9%10%11%12|%13")
      .arg((int)o.command)
      .arg(o.server, o.databases.join(QLatin1Char(',')))
      .arg(o.all)
      .arg(o.target.count ? QString::number(*o.target.count) : QStringLiteral("-"),
           o.target.to ? o.target.to->text() : QStringLiteral("-"), o.backupFile, o.journalFile)
      .arg(o.toServer)
      .arg(o.yes)
      .arg(o.json)
      .arg(o.force)
      .arg(o.timeout);
}

}  // namespace

// Calls cli::parseArguments directly, with no process and no server. Each data row pairs one
// command line with either the options it is read as or the first error it gets.
class TestOptions : public QObject {
  Q_OBJECT

 private slots:
  // Command lines each command takes, and what they are read as.
  void accepted_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("options");
    // A minimal list command shows the defaults: no count or period ("-"), all four switches off,
    // and a timeout of 180 when --timeout is absent.
    QTest::newRow("list") << QStringList{"list", "-S", "h"} << "1|h||0|-|-|||0000|180";
    // The port stays inside the server text as typed. --json is the third switch, so the switches
    // read 0010.
    QTest::newRow("list as JSON with a time limit")
        << QStringList{"list", "-S", "h,1433", "--json", "--timeout", "30"} << "1|h,1433||0|-|-|||0010|30";
    QTest::newRow("preview by count") << QStringList{"preview", "-S", ".", "-d", "ais", "-n", "3"}
                                      << "2|.|ais|0|3|-|||0000|180";
    // The period is shown through its text(), so 2011/12 reads back as 2011年12期.
    QTest::newRow("preview to a period") << QStringList{"preview", "-S", ".", "-d", "ais", "--to", "2011/12"}
                                         << "2|.|ais|0|-|2011年12期|||0000|180";
    // -y counts as --yes (switches 0100), and repeated -d values are kept in the order given.
    QTest::newRow("run of two databases, confirmed")
        << QStringList{"run", "-S", "h", "-d", "a", "-d", "b", "-n", "1", "-y"} << "3|h|a,b|0|1|-|||0100|180";
    // 2147483647 is the largest count accepted; the refused rows show that one more is rejected.
    QTest::newRow("run of all, the largest count, a backup file")
        << QStringList{"run", "-S", "h", "--all", "-n", "2147483647", "--backup", "f.db", "--yes"}
        << "3|h||1|2147483647|-|f.db||0100|180";
    // Year 1 period 1 is the lowest period taken; year 0 is refused below.
    QTest::newRow("run to period 1 of year 1")
        << QStringList{"run", "-S", "h", "-d", "a", "--to", "1/1"} << "3|h|a|0|-|1年1期|||0000|180";
    // A timeout of 0 is accepted and kept as 0.
    QTest::newRow("run without a time limit")
        << QStringList{"run", "-S", "h", "-d", "a", "-n", "1", "--timeout", "0"} << "3|h|a|0|1|-|||0000|0";
    // 86400 is the top of the timeout range; 86401 is refused below.
    QTest::newRow("run with the longest time limit")
        << QStringList{"run", "-S", "h", "-d", "a", "-n", "1", "--timeout", "86400"} << "3|h|a|0|1|-|||0000|86400";
    // restore needs no -S here; "latest" is kept as the journal name, not resolved to a file.
    QTest::newRow("restore from the latest journal, no server")
        << QStringList{"restore", "--journal", "latest"} << "4|||0|-|-||latest|0000|180";
    // The switches read 1101: --to-server, --yes and --force set, --json not.
    QTest::newRow("restore a backup onto another server, forced")
        << QStringList{"restore", "--backup", "f.db", "-S", "h", "-d", "a", "--to-server", "--force", "--yes"}
        << "4|h|a|0|-|-|f.db||1101|180";
    QTest::newRow("journal") << QStringList{"journal"} << "5|||0|-|-|||0000|180";
    QTest::newRow("journal as JSON") << QStringList{"journal", "--json", "--timeout", "5"} << "5|||0|-|-|||0010|5";
    QTest::newRow("help") << QStringList{"help"} << "0|||0|-|-|||0000|180";
    // --help turns the command into help (0), but options read before it, such as the server, stay
    // set.
    QTest::newRow("--help after a command") << QStringList{"run", "-S", "h", "--help"} << "0|h||0|-|-|||0000|180";
    // Reading stops at -h, so the unknown option after it never causes a refusal.
    QTest::newRow("-h ends reading: what follows is not looked at")
        << QStringList{"list", "-h", "--no-such-option"} << "0|||0|-|-|||0000|180";
    // The server is not trimmed: leading and trailing spaces are kept, even though a server of
    // spaces alone is refused.
    QTest::newRow("a server with spaces and a comma")
        << QStringList{"list", "-S", " my host,1433 "} << "1| my host,1433 ||0|-|-|||0000|180";
  }
  // A command line counts as accepted only when error is empty; only then are its options
  // compared.
  void accepted() {
    QFETCH(QStringList, args);
    QFETCH(QString, options);
    const cli::Parsed p = cli::parseArguments(args);
    QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
    QCOMPARE(described(p.options), options);
  }

  // Refused command lines and the first problem each one is refused for.
  void refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // An empty argument list is refused with a missing-command error.
    QTest::newRow("nothing") << QStringList{} << "缺少命令";
    QTest::newRow("unknown command") << QStringList{"reverse", "-S", "h"} << "未知的命令“reverse”";
    QTest::newRow("a command is case-sensitive") << QStringList{"List", "-S", "h"} << "未知的命令“List”";
    QTest::newRow("-S without a value") << QStringList{"list", "-S"} << "-S 后面缺少服务器名";
    // A value that is only spaces counts as missing.
    QTest::newRow("-S of spaces") << QStringList{"list", "-S", "  "} << "-S 后面缺少服务器名";
    QTest::newRow("-S twice") << QStringList{"list", "-S", "a", "-S", "b"} << "-S 只能给一次";
    QTest::newRow("-d empty") << QStringList{"run", "-S", "h", "-d", ""} << "-d 后面缺少数据库名";
    // The count must be a positive decimal integer.
    QTest::newRow("count 0") << QStringList{"run", "-S", "h", "-d", "a", "-n", "0"} << "期数“0”不合法：应为正整数";
    QTest::newRow("count negative") << QStringList{"run", "-S", "h", "-d", "a", "-n", "-1"}
                                    << "期数“-1”不合法：应为正整数";
    QTest::newRow("count one past the largest")
        << QStringList{"run", "-S", "h", "-d", "a", "-n", "2147483648"} << "期数“2147483648”不合法：应为正整数";
    // A zero-padded 1 of eleven digits is refused, so the number of digits is checked, not only
    // the value.
    QTest::newRow("count of eleven digits")
        << QStringList{"run", "-S", "h", "-d", "a", "-n", "00000000001"} << "期数“00000000001”不合法：应为正整数";
    QTest::newRow("count not a number") << QStringList{"run", "-S", "h", "-d", "a", "-n", "3x"}
                                        << "期数“3x”不合法：应为正整数";
    // An explicit plus sign is refused; only plain digits count.
    QTest::newRow("count with a sign") << QStringList{"run", "-S", "h", "-d", "a", "-n", "+1"}
                                       << "期数“+1”不合法：应为正整数";
    QTest::newRow("count without a value") << QStringList{"run", "-S", "h", "-d", "a", "-n"} << "-n 后面缺少期数";
    // A period outside 1 to 12, or year 0, gets the same 年/期 message.
    QTest::newRow("period 13") << QStringList{"run", "-S", "h", "-d", "a", "--to", "2024/13"}
                               << "期间“2024/13”不合法：应为 年/期，例如 2024/3";
    QTest::newRow("period 0") << QStringList{"run", "-S", "h", "-d", "a", "--to", "2024/0"}
                              << "期间“2024/0”不合法：应为 年/期，例如 2024/3";
    QTest::newRow("year 0") << QStringList{"run", "-S", "h", "-d", "a", "--to", "0/1"}
                            << "期间“0/1”不合法：应为 年/期，例如 2024/3";
    // A five-digit year is refused, while four digits (2011) are accepted above.
    QTest::newRow("year of five digits") << QStringList{"run", "-S", "h", "-d", "a", "--to", "20240/1"}
                                         << "期间“20240/1”不合法：应为 年/期，例如 2024/3";
    // Giving both -n and --to, or either one twice, gets one shared message.
    QTest::newRow("count and period") << QStringList{"run", "-S", "h", "-d", "a", "-n", "1", "--to", "2024/1"}
                                      << "-n 和 --to 只能给一个，且只能给一次";
    QTest::newRow("count twice") << QStringList{"run", "-S", "h", "-d", "a", "-n", "1", "-n", "2"}
                                 << "-n 和 --to 只能给一个，且只能给一次";
    // run's missing server and database are not reported; the empty --backup value is reported
    // first.
    QTest::newRow("--backup empty") << QStringList{"run", "--backup", ""} << "--backup 后面缺少文件名";
    QTest::newRow("--journal without a value")
        << QStringList{"restore", "--journal"} << "--journal 后面缺少文件名或 latest";
    // The timeout is limited to 0..86400 seconds, inclusive.
    QTest::newRow("time limit past a day")
        << QStringList{"list", "-S", "h", "--timeout", "86401"} << "--timeout 应为 0 到 86400 之间的秒数";
    QTest::newRow("time limit negative") << QStringList{"list", "-S", "h", "--timeout", "-1"}
                                         << "--timeout 应为 0 到 86400 之间的秒数";
    // Every form of password option is refused with a pointer to the environment variable.
    const QString noPassword = QStringLiteral("密码不能写在命令行上：请用环境变量 ICREVERSE_SA_PASSWORD");
    QTest::newRow("--password=") << QStringList{"list", "-S", "h", "--password=x"} << noPassword;
    QTest::newRow("-P") << QStringList{"list", "-S", "h", "-P", "x"} << noPassword;
    QTest::newRow("-p") << QStringList{"list", "-S", "h", "-p", "x"} << noPassword;
    QTest::newRow("unknown option") << QStringList{"list", "-S", "h", "--fast"} << "未知的选项“--fast”";
    QTest::newRow("stray argument") << QStringList{"list", "-S", "h", "extra"} << "多余的参数“extra”";
    // what each command takes
    QTest::newRow("journal takes no server") << QStringList{"journal", "-S", "h"} << "journal 只接受 --json";
    QTest::newRow("journal takes no --journal") << QStringList{"journal", "--journal", "f"} << "journal 只接受 --json";
    // list refuses anything outside its five options.
    QTest::newRow("list takes no database")
        << QStringList{"list", "-S", "h", "-d", "a"}
        << "list 只接受 -S、--json、--timeout、--allow-unencrypted 和 --trust-fingerprint";
    QTest::newRow("list takes no --yes")
        << QStringList{"list", "-S", "h", "--yes"}
        << "list 只接受 -S、--json、--timeout、--allow-unencrypted 和 --trust-fingerprint";
    QTest::newRow("preview takes no --backup")
        << QStringList{"preview", "-S", "h", "-d", "a", "-n", "1", "--backup", "f"}
        << "preview 不接受 --backup、--yes、--force";
    // A misplaced --json is reported against list itself, not against the command that got it.
    QTest::newRow("preview takes no --json")
        << QStringList{"preview", "-S", "h", "-d", "a", "-n", "1", "--json"} << "--json 只用于 list";
    QTest::newRow("run takes no --force")
        << QStringList{"run", "-S", "h", "-d", "a", "-n", "1", "--force"} << "--force 只用于 restore";
    QTest::newRow("run takes no --to-server") << QStringList{"run", "-S", "h", "-d", "a", "-n", "1", "--to-server"}
                                              << "--journal、--to-server 和 --foreign-journal 只用于 restore";
    // restore refuses the options that pick what to reverse.
    QTest::newRow("restore takes no count")
        << QStringList{"restore", "--backup", "f", "-n", "1"} << "restore 不接受 --all、-n、--to";
    QTest::newRow("restore takes no --json")
        << QStringList{"restore", "--backup", "f", "--json"} << "--json 只用于 list";
    // what each command needs
    QTest::newRow("list needs a server") << QStringList{"list"} << "缺少 -S 服务器";
    // A server containing "};" is refused, whether or not other braces surround it.
    QTest::newRow("a server the driver cannot carry") << QStringList{"list", "-S", "{a};b"} << "服务器名不能含有“};”";
    QTest::newRow("restore's server too")
        << QStringList{"restore", "--backup", "f", "-S", "a};b"} << "服务器名不能含有“};”";
    // preview needs exactly one -d; two databases, or --all, are both refused.
    QTest::newRow("preview of two") << QStringList{"preview", "-S", "h", "-d", "a", "-d", "b", "-n", "1"}
                                    << "preview 需要且只需要一个 -d 数据库";
    QTest::newRow("preview of all") << QStringList{"preview", "-S", "h", "--all", "-n", "1"}
                                    << "preview 需要且只需要一个 -d 数据库";
    QTest::newRow("preview without a count")
        << QStringList{"preview", "-S", "h", "-d", "a"} << "缺少 -n 期数 或 --to 年/期";
    QTest::newRow("run without a count") << QStringList{"run", "-S", "h", "-d", "a"} << "缺少 -n 期数 或 --to 年/期";
    QTest::newRow("run without a database")
        << QStringList{"run", "-S", "h", "-n", "1"} << "run 需要 -d 数据库 或 --all（二者选一）";
    // run needs exactly one of -d or --all.
    QTest::newRow("run of a database and all")
        << QStringList{"run", "-S", "h", "-d", "a", "--all", "-n", "1"} << "run 需要 -d 数据库 或 --all（二者选一）";
    QTest::newRow("restore without a file")
        << QStringList{"restore", "-S", "h"} << "restore 需要 --journal 文件 或 --backup 文件（二者选一）";
    QTest::newRow("restore of two files") << QStringList{"restore", "--backup", "f", "--journal", "g"}
                                          << "restore 需要 --journal 文件 或 --backup 文件（二者选一）";
    // Databases with the exact same name are refused as duplicates; row 772 shows that a name
    // differing in case is not one.
    QTest::newRow("the same database twice")
        << QStringList{"run", "-S", "h", "-d", "a", "-d", "a", "-n", "1"} << "同一个数据库给了不止一次";
    // --foreign-journal is refused unless -S is given as well.
    QTest::newRow("a foreign journal names its server on the command line")
        << QStringList{"restore", "--journal", "f", "--foreign-journal"} << "--foreign-journal 需要 -S 服务器";
    QTest::newRow("run takes no --foreign-journal")
        << QStringList{"run", "-S", "h", "-d", "a", "-n", "1", "--foreign-journal"}
        << "--journal、--to-server 和 --foreign-journal 只用于 restore";
    QTest::newRow("restore of the same database twice")
        << QStringList{"restore", "--backup", "f", "-d", "a", "-d", "a"} << "同一个数据库给了不止一次";
    // which problem is named first
    QTest::newRow("--journal before the server")
        << QStringList{"list", "--journal", "f"} << "--journal、--to-server 和 --foreign-journal 只用于 restore";
    // Each row in this group pairs two problems; the expected error shows which one is checked
    // first. The missing server is reported before --json is looked at.
    QTest::newRow("the server before --json") << QStringList{"preview", "--json"} << "缺少 -S 服务器";
    QTest::newRow("the server before what list refuses") << QStringList{"list", "-d", "a"} << "缺少 -S 服务器";
    // Once the server is present, --json's misuse comes before preview's missing database.
    QTest::newRow("--json before preview's database")
        << QStringList{"preview", "-S", "h", "--json"} << "--json 只用于 list";
    QTest::newRow("preview's database before what it refuses")
        << QStringList{"preview", "-S", "h", "--yes"} << "preview 需要且只需要一个 -d 数据库";
    // preview's refused options are reported before its missing count.
    QTest::newRow("what preview refuses before its count")
        << QStringList{"preview", "-S", "h", "-d", "a", "--yes"} << "preview 不接受 --backup、--yes、--force";
    // run reports a missing count before the misplaced --force.
    QTest::newRow("run's count before --force")
        << QStringList{"run", "-S", "h", "-d", "a", "--force"} << "缺少 -n 期数 或 --to 年/期";
    QTest::newRow("run's database before --force")
        << QStringList{"run", "-S", "h", "-n", "1", "--force"} << "run 需要 -d 数据库 或 --all（二者选一）";
    // restore reports its missing file before the options it refuses.
    QTest::newRow("restore's file before what it refuses")
        << QStringList{"restore", "--all"} << "restore 需要 --journal 文件 或 --backup 文件（二者选一）";
    // list's refused options come before the duplicate-database check.
    QTest::newRow("what list refuses before a database twice")
        << QStringList{"list", "-S", "h", "-d", "a", "-d", "a"}
        << "list 只接受 -S、--json、--timeout、--allow-unencrypted 和 --trust-fingerprint";
    // -S's own missing value is reported before journal's refusal of -S.
    QTest::newRow("an option's own problem before the command's")
        << QStringList{"journal", "-S"} << "-S 后面缺少服务器名";
    // --allow-unencrypted needs a server value, and spaces alone count as missing.
    QTest::newRow("--allow-unencrypted without a server")
        << QStringList{"list", "-S", "h", "--allow-unencrypted"} << "--allow-unencrypted 后面缺少服务器名";
    QTest::newRow("--allow-unencrypted of spaces")
        << QStringList{"list", "-S", "h", "--allow-unencrypted", " "} << "--allow-unencrypted 后面缺少服务器名";
    QTest::newRow("--allow-unencrypted twice")
        << QStringList{"list", "-S", "h", "--allow-unencrypted", "h", "--allow-unencrypted", "g"}
        << "--allow-unencrypted 只能给一次";
    // journal refuses --allow-unencrypted as well.
    QTest::newRow("journal connects nowhere")
        << QStringList{"journal", "--allow-unencrypted", "h"} << "journal 只接受 --json";
    // 64 hex characters make a full fingerprint; left(62) gives 31 bytes, which is refused.
    const QString fingerprint(64, QLatin1Char('a'));
    QTest::newRow("--trust-fingerprint twice") << QStringList{"list",
                                                              "-S",
                                                              "h",
                                                              "--trust-fingerprint",
                                                              "h=" + fingerprint,
                                                              "--trust-fingerprint",
                                                              "h=" + fingerprint}
                                               << "--trust-fingerprint 只能给一次";
    QTest::newRow("--trust-fingerprint of 31 bytes")
        << QStringList{"list", "-S", "h", "--trust-fingerprint", "h=" + fingerprint.left(62)}
        << "--trust-fingerprint 应为 服务器=SHA256指纹（64 位十六进制数，可以用“:”分隔）";
    QTest::newRow("journal checks no certificate")
        << QStringList{"journal", "--trust-fingerprint", "h=" + fingerprint} << "journal 只接受 --json";
  }
  // Only the error text is compared; the options read are ignored.
  void refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QCOMPARE(cli::parseArguments(args).error, error);
  }

  // --trust-fingerprint: the server as given and the fingerprint in one
  // form, whatever form it was typed in; every command that connects takes it.
  void trustFingerprintIsRead_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("server");
    // 16 hex digits repeated 4 times make the 64 digits of a SHA-256 fingerprint.
    const QString hex = QStringLiteral("0123456789abcdef").repeated(4);
    QTest::newRow("list, lower case without colons")
        << QStringList{"list", "-S", "h", "--trust-fingerprint", "db1,1433=" + hex} << "db1,1433";
    // Upper case with colons reads back in the same form as plain lower case.
    QTest::newRow("run, upper case with colons")
        << QStringList{"run",
                       "-S",
                       "h",
                       "-d",
                       "a",
                       "-n",
                       "1",
                       "--trust-fingerprint",
                       "h=" + QStringLiteral("01:23:45:67:89:AB:CD:EF").repeated(4)}
        << "h";
    // With "a=b=" + hex, the server comes out as "a=b", so the value is split at its last "=".
    QTest::newRow("a server name holding =")
        << QStringList{"preview", "-S", "h", "-d", "a", "-n", "1", "--trust-fingerprint", "a=b=" + hex} << "a=b";
  }
  void trustFingerprintIsRead() {
    QFETCH(QStringList, args);
    QFETCH(QString, server);
    const cli::Parsed p = cli::parseArguments(args);
    QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
    // Both typed forms must come out as upper-case hex pairs joined by colons.
    QCOMPARE(p.options.trustServer, server);
    QCOMPARE(p.options.trustFingerprint,
             QStringLiteral(
                 "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF"));
  }

  // Every command that connects takes the one server allowed a clear login,
  // as given; whether it applies is decided against the server connected to.
  void allowUnencryptedNamesOneServer_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("allowed");
    // With no --allow-unencrypted, allowUnencrypted stays empty.
    QTest::newRow("none") << QStringList{"list", "-S", "h"} << "";
    QTest::newRow("list") << QStringList{"list", "-S", "h", "--allow-unencrypted", "h"} << "h";
    QTest::newRow("preview") << QStringList{"preview", "-S", "h", "-d", "a", "-n", "1", "--allow-unencrypted", "h,1"}
                             << "h,1";
    // The allowed name is kept as typed, spaces included, and need not match -S.
    QTest::newRow("run, another name kept as given")
        << QStringList{"run", "-S", "h", "--all", "-n", "1", "--allow-unencrypted", " Other "} << " Other ";
    QTest::newRow("restore") << QStringList{"restore", "--journal", "latest", "--allow-unencrypted", "h"} << "h";
  }
  void allowUnencryptedNamesOneServer() {
    QFETCH(QStringList, args);
    QFETCH(QString, allowed);
    const cli::Parsed p = cli::parseArguments(args);
    QCOMPARE(p.error, QString());
    QCOMPARE(p.options.allowUnencrypted, allowed);
  }

  // Databases are one each, by exact name: A and a are two (the server
  // decides later whether they are one database).
  void databasesKeepTheirOrderAndCase() {
    // Order and case are kept: b, A, a remain three databases in that order.
    const cli::Parsed p = cli::parseArguments({"run", "-S", "h", "-d", "b", "-d", "A", "-d", "a", "-n", "1"});
    QCOMPARE(p.error, QString());
    QCOMPARE(p.options.databases, QStringList({"b", "A", "a"}));
  }
};

// No application object is created; parseArguments runs on the plain argument list.
QTEST_APPLESS_MAIN(TestOptions)
#include "test_options.moc"
