// The SQL Server release the stand-in plays (--as-version): the version it
// gives in the pre-login and the LOGINACK, @@VERSION and SERVERPROPERTY's
// texts, the newest TDS it speaks, and what it offers for TLS: the newest
// TLS version and the certificate it makes for itself when given none.
#pragma once

#include <cstdint>
#include <string>

#include "sql/value.h"

namespace standin {

struct ServerVersion {
  const char *name;  // as --as-version takes it: "2008R2"
  // The build, as the pre-login's VERSION and the LOGINACK carry it.
  uint8_t major, minor;
  uint16_t build;
  const char *productVersion;   // SERVERPROPERTY('ProductVersion'): "10.50.6000.34"
  const char *productLevel;     // "SP3", "RTM"
  const char *updateReference;  // the service pack's KB article from 2012 on; nullptr before
  const char *edition;          // SERVERPROPERTY('Edition')
  int engineEdition;            // 2: Standard
  const char *versionText;      // @@VERSION
  uint32_t tdsVersion;          // the newest TDS it speaks, as LOGINACK gives it: 0x74000004
  const char *tlsMax;           // the newest TLS it offers: "1.0", "1.2"
  // The certificate it makes for itself when given none (CN
  // SSL_Self_Signed_Fallback): the RSA key's bits, 0 for none (it cannot
  // encrypt), and whether it is signed with SHA-1 (else SHA-256).
  int fallbackKeyBits;
  bool fallbackSha1;
};

// The release --as-version names ("2000", "2005", "2008R2", "2012", "2014",
// "2016", "2019", "2022"); nullptr for any other name.
const ServerVersion *findServerVersion(const std::string &name);
// The names findServerVersion takes, for the usage: "2000, 2005, ...".
std::string serverVersionNames();
// What the stand-in says it is without --as-version: SQL Server 2022 RTM,
// 16.0.1000 (its TLS stays the stand-in's own: see TlsOptions).
const ServerVersion &defaultServerVersion();

// SERVERPROPERTY(name) on this release: the property's value (text or an
// integer, as its base type is), NULL for a name the release does not know.
// `serverName` answers ServerName and MachineName.
Value serverProperty(const ServerVersion &v, const std::string &name, const std::string &serverName);

// TDS versions as LOGIN7 and LOGINACK give them.
namespace tdsver {
constexpr uint32_t V71 = 0x71000001;  // SQL Server 2000 SP1 on
constexpr uint32_t V72 = 0x72090002;
constexpr uint32_t V73 = 0x730B0003;  // 7.3B, SQL Server 2008 R2
constexpr uint32_t V74 = 0x74000004;
}  // namespace tdsver

}  // namespace standin
