// The driver's own check of the server's certificate, for FreeTDS: it reads
// a CA file and checks the host name only from a freetds.conf section,
// never from a connection string that names server=. So each connection
// gets a section of its own in a private file, named by servername=:
// encryption required, the CA file either the trusted authorities (and the
// host name checked) or the one certificate the operator accepted (its name
// then not checked: it is that certificate or nothing, over TLS 1.0 too, as
// old servers speak it). Whoever answers on
// the server's address between our probe and the login is held to the same
// certificate by the driver.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>

namespace adodb {

class DriverCertificateCheck {
 public:
  // For the driver's connection string `driverString` (its server= is
  // "host", "host,port" or "host\instance") and the certificate the operator
  // accepted (DER; empty: a trusted authority and the host's name). Throws
  // platform::Error when the server's name cannot go into the file as it is
  // or the private files cannot be made; nothing is sent then.
  DriverCertificateCheck(const QString &driverString, const QByteArray &acceptedCertificate);
  ~DriverCertificateCheck();
  DriverCertificateCheck(const DriverCertificateCheck &) = delete;
  DriverCertificateCheck &operator=(const DriverCertificateCheck &) = delete;

  // The connection string naming the section instead of the server.
  QString connectionString() const { return connectionString_; }
  // Runs `connect` while FREETDSCONF names this file. FREETDSCONF belongs
  // to the whole process: one connection at a time goes through here, and
  // the variable is put back afterwards.
  void whileNamed(const std::function<void()> &connect) const;

  // The section's text (for the tests and the driver alike).
  QByteArray configuration() const { return configuration_; }

 private:
  QTemporaryDir folder_;  // mode 0700, removed with its files
  QString connectionString_;
  QString configPath_;
  QByteArray configuration_;
};

}  // namespace adodb
