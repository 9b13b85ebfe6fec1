#include "platform/adodb/serverbrowser.h"

#include <QList>

#include "platform/adodb/sockets.h"

namespace adodb {

namespace {

using namespace sockets;

constexpr char kInstanceQuestion = 0x04;
constexpr char kAnswer = 0x05;
// Each address gets at most this long, so that one that drops the question
// leaves time for the next.
constexpr int kPerAddressMs = 1500;
// An answer for one instance is at most 1,024 bytes of data.
constexpr int kMaxAnswerBytes = 3 + 1024;

// The value of `key` in one instance's record: "key;value;key;value...".
std::optional<QByteArray> recordValue(const QList<QByteArray> &record, const char *key) {
  for (qsizetype i = 0; i + 1 < record.size(); i += 2)
    if (record[i].compare(key, Qt::CaseInsensitive) == 0) return record[i + 1];
  return std::nullopt;
}

std::optional<quint16> portNumber(const QByteArray &text) {
  if (text.isEmpty() || text.size() > 5) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const int port = text.toInt();
  if (port < 1 || port > 65535) return std::nullopt;
  return (quint16)port;
}

// One datagram asked of a connected socket and the one answer, before the
// deadline; empty when none came.
QByteArray exchange(Socket s, const QByteArray &question, const QDeadlineTimer &deadline) {
  if (::send(s, question.constData(), (int)question.size(), kSendFlags) != question.size()) return {};
  char buf[kMaxAnswerBytes + 1];
  while (waitFor(s, POLLIN, remainingMs(deadline)) > 0) {
    const auto n = ::recv(s, buf, (int)sizeof buf, 0);
    if (n > 0) return QByteArray(buf, (qsizetype)n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return {};  // refused (no browser there) or closed
  }
  return {};
}

}  // namespace

QByteArray instanceQuestion(const QString &instance) {
  return QByteArray(1, kInstanceQuestion) + instance.toLatin1() + QByteArray(1, '\0');
}

std::optional<quint16> tcpPortInAnswer(const QByteArray &datagram, const QString &instance) {
  if (datagram.size() < 3 || datagram[0] != kAnswer) return std::nullopt;
  const int length = (unsigned char)datagram[1] | ((unsigned char)datagram[2] << 8);
  if (length != datagram.size() - 3) return std::nullopt;
  // Records of "key;value" pairs, each ended by an empty field (";;").
  const QList<QByteArray> fields = datagram.mid(3).split(';');
  QList<QByteArray> record;
  for (const QByteArray &field : fields) {
    if (!field.isEmpty() || record.size() % 2 == 1) {
      record.append(field);
      continue;
    }
    const auto name = recordValue(record, "InstanceName");
    if (name && QString::fromLatin1(*name).compare(instance, Qt::CaseInsensitive) == 0) {
      const auto port = recordValue(record, "tcp");
      return port ? portNumber(*port) : std::nullopt;
    }
    record.clear();
  }
  return std::nullopt;
}

std::optional<quint16> askInstancePort(const connstring::NamedInstance &instance, const QDeadlineTimer &deadline,
                                       quint16 browserPort) {
  if (!socketsReady()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *found = nullptr;
  const QByteArray host = instance.host.toUtf8(), port = QByteArray::number(browserPort);
  if (getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0) return std::nullopt;
  std::optional<quint16> tcpPort;
  const QByteArray question = instanceQuestion(instance.name);
  for (addrinfo *a = found; a && !tcpPort && !deadline.hasExpired(); a = a->ai_next) {
    const Socket s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == kNoSocket) continue;
    // Connected, so that only the asked address's answer is read.
    if (setNonBlocking(s) && ::connect(s, a->ai_addr, (int)a->ai_addrlen) == 0) {
      const QDeadlineTimer step = a->ai_next ? qMin(deadline, QDeadlineTimer(kPerAddressMs)) : deadline;
      tcpPort = tcpPortInAnswer(exchange(s, question, step), instance.name);
    }
    closeSocket(s);
  }
  freeaddrinfo(found);
  return tcpPort;
}

}  // namespace adodb
