#include "support/instance_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QRandomGenerator>

InstanceBrowser::InstanceBrowser(const QString &instance, bool silent) : instance_(instance), silent_(silent) {
  for (int attempt = 0; attempt < 50 && socket_ < 0; attempt++) {
    const QString address = QStringLiteral("127.%1.%2.%3")
                                .arg(QRandomGenerator::global()->bounded(1, 255))
                                .arg(QRandomGenerator::global()->bounded(0, 256))
                                .arg(QRandomGenerator::global()->bounded(1, 255));
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1434);
    inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      socket_ = s;
      address_ = address;
    } else if (s >= 0) {
      ::close(s);
    }
  }
  if (socket_ >= 0) server_ = std::thread([this] { serve(); });
}

InstanceBrowser::~InstanceBrowser() {
  stopping_ = true;
  if (server_.joinable()) server_.join();
  if (socket_ >= 0) ::close(socket_);
}

std::vector<QByteArray> InstanceBrowser::questions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return questions_;
}

void InstanceBrowser::serve() {
  char buf[2048];
  while (!stopping_) {
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(socket_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n <= 0) continue;
    const QByteArray question(buf, n);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      questions_.push_back(question);
    }
    const QByteArray answer = answerFor(question);
    if (!answer.isEmpty())
      sendto(socket_, answer.constData(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
  }
}

// SVR_RESP for CLNT_UCAST_INST (0x04, the name, a 0) naming our instance.
QByteArray InstanceBrowser::answerFor(const QByteArray &question) const {
  if (silent_ || question.size() < 2 || question[0] != 0x04) return {};
  QByteArray name = question.mid(1);
  if (name.endsWith('\0')) name.chop(1);
  if (QString::fromLatin1(name).compare(instance_, Qt::CaseInsensitive) != 0) return {};
  const QByteArray data = "ServerName;STANDIN;InstanceName;" + instance_.toLatin1() +
                          ";IsClustered;No;Version;16.0.1000.6;tcp;" + QByteArray::number(tcpPort_.load()) + ";;";
  QByteArray answer(1, 0x05);
  answer.append((char)(data.size() & 0xff)).append((char)(data.size() >> 8)).append(data);
  return answer;
}
