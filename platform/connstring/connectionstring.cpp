#include "platform/connstring/connectionstring.h"

#include <QRegularExpression>
#include <functional>

#include "platform/text.h"

namespace connstring {

static QString protect(const QString &value) {
  if (value.contains(QLatin1Char(';')) || value.startsWith(QLatin1Char('{')))
    return QLatin1Char('{') + value + QLatin1Char('}');
  return value;
}

QString compose(const QString &serverName, const QString &serverPwd) {
  return QStringLiteral("driver={sql server};server=") + protect(platform::trimSpaces(serverName)) +
         QStringLiteral(";uid=sa;pwd=") + protect(platform::trimSpaces(serverPwd)) + QStringLiteral(";database=");
}

QString composeExact(const QString &serverName, const QString &password) {
  const bool spaced = password.startsWith(QLatin1Char(' ')) || password.endsWith(QLatin1Char(' '));
  const QString pwd = spaced && !password.startsWith(QLatin1Char('{')) ? QLatin1Char('{') + password + QLatin1Char('}')
                                                                       : protect(password);
  return QStringLiteral("driver={sql server};server=") + protect(platform::trimSpaces(serverName)) +
         QStringLiteral(";uid=sa;pwd=") + pwd + QStringLiteral(";database=");
}

bool canCarry(const QString &value) {
  return !platform::trimSpaces(value).contains(QLatin1String("};"));
}

namespace {

// Walks the key=value pairs of a connection string, the way the driver reads
// them: a value in braces ends at a "}" followed by ";" or by the end.
void forEachPair(const QString &cs,
                 const std::function<void(const QString &key, qsizetype valueStart, qsizetype valueEnd)> &visit) {
  qsizetype i = 0, n = cs.size();
  while (i < n) {
    qsizetype eq = cs.indexOf(QLatin1Char('='), i);
    if (eq < 0) break;
    QString key = cs.mid(i, eq - i);
    qsizetype vstart = eq + 1, vend;
    if (vstart < n && cs[vstart] == QLatin1Char('{')) {
      vend = vstart + 1;
      while (vend < n && !(cs[vend] == QLatin1Char('}') && (vend + 1 == n || cs[vend + 1] == QLatin1Char(';')))) vend++;
      if (vend < n) vend++;
    } else {
      vend = cs.indexOf(QLatin1Char(';'), vstart);
      if (vend < 0) vend = n;
    }
    visit(key, vstart, vend);
    i = vend + 1;
  }
}

QString unbrace(const QString &v) {
  if (v.size() >= 2 && v.startsWith(QLatin1Char('{')) && v.endsWith(QLatin1Char('}'))) return v.mid(1, v.size() - 2);
  return v;
}

}  // namespace

std::optional<QString> value(const QString &cs, const QString &key) {
  std::optional<QString> found;
  forEachPair(cs, [&](const QString &k, qsizetype b, qsizetype e) {
    if (!found && k.trimmed().compare(key, Qt::CaseInsensitive) == 0) found = unbrace(cs.mid(b, e - b));
  });
  return found;
}

QString withoutKey(const QString &cs, const QString &key) {
  QString out;
  forEachPair(cs, [&](const QString &k, qsizetype b, qsizetype e) {
    if (k.trimmed().compare(key, Qt::CaseInsensitive) == 0) return;
    // Every pair keeps its ";": FreeTDS ends a braced value at "};" only.
    out += k + QLatin1Char('=') + cs.mid(b, e - b) + QLatin1Char(';');
  });
  return out;
}

namespace {

// Microsoft's driver reads a braced value by ODBC's rule: it ends at the
// first single "}", and "}}" stands for one "}". The string as composed is
// braced FreeTDS's way (a value ends at "}" followed by ";"): re-brace each
// braced value with its "}" doubled.
QString withDoubledBraces(const QString &cs) {
  QString out;
  forEachPair(cs, [&](const QString &k, qsizetype b, qsizetype e) {
    QString v = cs.mid(b, e - b);
    if (v.size() >= 2 && v.startsWith(QLatin1Char('{')) && v.endsWith(QLatin1Char('}')))
      v = QLatin1Char('{') + unbrace(v).replace(QLatin1Char('}'), QStringLiteral("}}")) + QLatin1Char('}');
    out += k + QLatin1Char('=') + v + QLatin1Char(';');
  });
  if (!cs.endsWith(QLatin1Char(';')) && out.endsWith(QLatin1Char(';'))) out.chop(1);
  return out;
}

}  // namespace

QString forDriver(const QString &cs, bool driverKnowsLocalNames) {
  // Only Microsoft's driver knows the local names, and only it reads braces
  // by ODBC's rule.
  if (driverKnowsLocalNames) return withDoubledBraces(cs);
  QString out = cs;
  qsizetype shift = 0;
  forEachPair(cs, [&](const QString &k, qsizetype b, qsizetype e) {
    if (k.trimmed().compare(QLatin1String("server"), Qt::CaseInsensitive) != 0) return;
    static const QRegularExpression local(QStringLiteral("^(\\.|\\(local\\))(,\\s*\\d+|\\\\.+)?$"),
                                          QRegularExpression::CaseInsensitiveOption);
    auto m = local.match(cs.mid(b, e - b));
    if (!m.hasMatch()) return;
    // FreeTDS needs the port spelled out: the default instance listens on
    // 1433; a named one (".\name") keeps its name.
    QString mapped = QStringLiteral("127.0.0.1") + (m.captured(2).isEmpty() ? QStringLiteral(",1433") : m.captured(2));
    out.replace(b + shift, e - b, mapped);
    shift += mapped.size() - (e - b);
  });
  return out;
}

QString withEncryption(const QString &driverString, bool microsoftDriver, Encryption encryption) {
  QString out = withoutKey(withoutKey(driverString, QStringLiteral("encrypt")), QStringLiteral("encryption"));
  if (!out.isEmpty() && !out.endsWith(QLatin1Char(';'))) out += QLatin1Char(';');
  const bool whole = encryption == Encryption::Whole;
  if (microsoftDriver) return out + (whole ? QStringLiteral("Encrypt=yes") : QStringLiteral("Encrypt=no"));
  // FreeTDS is held to TDS 7.4: its automatic choice tries TDS 5.0 after a
  // connection that fails before the server's answer, and TDS 5.0 has no TLS.
  out = withoutKey(out, QStringLiteral("tds_version"));
  if (!out.isEmpty() && !out.endsWith(QLatin1Char(';'))) out += QLatin1Char(';');
  return out + (whole ? QStringLiteral("Encryption=require") : QStringLiteral("Encryption=request")) +
         QStringLiteral(";TDS_Version=7.4");
}

bool sameServer(const QString &a, const QString &b) {
  return platform::trimSpaces(a).compare(platform::trimSpaces(b), Qt::CaseInsensitive) == 0;
}

std::optional<NamedInstance> namedInstance(const QString &driverServer) {
  static const QRegularExpression form(
      QStringLiteral("^\\s*([^,\\\\\\s]+)\\s*\\\\\\s*([A-Za-z0-9_$#-]{1,%1})\\s*$").arg(kMaxInstanceName));
  const auto m = form.match(driverServer);
  if (!m.hasMatch()) return std::nullopt;
  return NamedInstance{m.captured(1), m.captured(2)};
}

std::optional<TcpEndpoint> tcpEndpoint(const QString &driverServer) {
  static const QRegularExpression form(QStringLiteral("^\\s*([^,\\\\\\s]+)\\s*(?:,\\s*(\\d{1,5})\\s*)?$"));
  const auto m = form.match(driverServer);
  if (!m.hasMatch()) return std::nullopt;
  TcpEndpoint endpoint{m.captured(1)};
  if (m.hasCaptured(2)) {
    const int port = m.captured(2).toInt();
    if (port < 1 || port > 65535) return std::nullopt;
    endpoint.port = (quint16)port;
  }
  return endpoint;
}

}  // namespace connstring
