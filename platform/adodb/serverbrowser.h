// Where a named instance listens: the SQL Server Browser service on the
// instance's host (UDP port 1434) is asked for that one instance, and its
// answer gives the TCP port. The answer comes from the network unchecked:
// it only says where to knock; whoever answers there is judged by the
// certificate, as any server is.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <optional>

#include "platform/connstring/connectionstring.h"

namespace adodb {

constexpr quint16 kBrowserPort = 1434;

// The question for one instance (CLNT_UCAST_INST: 0x04, the name, a 0).
QByteArray instanceQuestion(const QString &instance);

// The TCP port an answer (SVR_RESP: 0x05, the data's length, the data)
// gives for `instance` (its name compared without case); nothing when the
// datagram is not one whole answer, names no such instance, or gives it no
// TCP port from 1 to 65535.
std::optional<quint16> tcpPortInAnswer(const QByteArray &datagram, const QString &instance);

// Asks the browser at the host's `browserPort` (each of its addresses in
// turn) for the instance's TCP port; nothing when no address answers with
// one before the deadline.
std::optional<quint16> askInstancePort(const connstring::NamedInstance &instance, const QDeadlineTimer &deadline,
                                       quint16 browserPort = kBrowserPort);

}  // namespace adodb
