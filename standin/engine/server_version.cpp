#include "engine/server_version.h"

#include <cctype>

namespace standin {

namespace {

// One row per release, each at a build our users' servers commonly run (the
// last service pack, or RTM), with @@VERSION as that build gives it on a
// Standard Edition of its time. 2005 to 2014 offer TLS 1.0 only, as they do
// without the TLS 1.2 update, and make a 1024-bit certificate signed with
// SHA-1; 2016 on offer TLS 1.2 and make a 2048-bit one signed with SHA-256;
// 2000 makes none.
const ServerVersion kVersions[] = {
    {"2000", 8, 0, 2039, "8.00.2039", "SP4", nullptr, "Standard Edition", 2,
     "Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) \n\tMay  3 2005 23:18:38 \n\tCopyright (c) 1988-2003 "
     "Microsoft Corporation\n\tStandard Edition on Windows NT 5.2 (Build 3790: Service Pack 2)\n",
     tdsver::V71, "1.0", 0, true},
    {"2005", 9, 0, 5000, "9.00.5000.00", "SP4", nullptr, "Standard Edition (64-bit)", 2,
     "Microsoft SQL Server 2005 - 9.00.5000.00 (X64) \n\tDec 10 2010 10:38:40 \n\tCopyright (c) 1988-2005 Microsoft "
     "Corporation\n\tStandard Edition (64-bit) on Windows NT 5.2 (Build 3790: Service Pack 2)\n",
     tdsver::V72, "1.0", 1024, true},
    {"2008R2", 10, 50, 6000, "10.50.6000.34", "SP3", nullptr, "Standard Edition (64-bit)", 2,
     "Microsoft SQL Server 2008 R2 (SP3) - 10.50.6000.34 (X64) \n\tAug 19 2014 12:21:34 \n\tCopyright (c) Microsoft "
     "Corporation\n\tStandard Edition (64-bit) on Windows NT 6.1 <X64> (Build 7601: Service Pack 1)\n",
     tdsver::V73, "1.0", 1024, true},
    {"2012", 11, 0, 7001, "11.0.7001.0", "SP4", "KB4018073", "Standard Edition (64-bit)", 2,
     "Microsoft SQL Server 2012 (SP4) (KB4018073) - 11.0.7001.0 (X64) \n\tAug 15 2017 10:23:29 \n\tCopyright (c) "
     "Microsoft Corporation\n\tStandard Edition (64-bit) on Windows NT 6.3 <X64> (Build 9600: )\n",
     tdsver::V74, "1.0", 1024, true},
    {"2014", 12, 0, 6024, "12.0.6024.0", "SP3", "KB4022619", "Standard Edition (64-bit)", 2,
     "Microsoft SQL Server 2014 (SP3) (KB4022619) - 12.0.6024.0 (X64) \n\tSep  7 2018 01:37:51 \n\tCopyright (c) "
     "Microsoft Corporation\n\tStandard Edition (64-bit) on Windows NT 6.3 <X64> (Build 9600: ) (Hypervisor)\n",
     tdsver::V74, "1.0", 1024, true},
    {"2016", 13, 0, 5026, "13.0.5026.0", "SP2", "KB4052908", "Standard Edition (64-bit)", 2,
     "Microsoft SQL Server 2016 (SP2) (KB4052908) - 13.0.5026.0 (X64) \n\tMar 18 2018 09:11:49 \n\tCopyright (c) "
     "Microsoft Corporation\n\tStandard Edition (64-bit) on Windows Server 2016 Standard 10.0 <X64> (Build 14393: ) "
     "(Hypervisor)\n",
     tdsver::V74, "1.2", 2048, false},
    {"2019", 15, 0, 2000, "15.0.2000.5", "RTM", nullptr, "Standard Edition (64-bit)", 2,
     "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) \n\tSep 24 2019 13:48:23 \n\tCopyright (C) 2019 Microsoft "
     "Corporation\n\tStandard Edition (64-bit) on Windows Server 2019 Standard 10.0 <X64> (Build 17763: ) "
     "(Hypervisor)\n",
     tdsver::V74, "1.2", 2048, false},
    {"2022", 16, 0, 1000, "16.0.1000.6", "RTM", nullptr, "Standard Edition (64-bit)", 2,
     "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tOct  8 2022 05:58:25 \n\tCopyright (C) 2022 Microsoft "
     "Corporation\n\tStandard Edition (64-bit) on Windows Server 2022 Standard 10.0 <X64> (Build 20348: ) "
     "(Hypervisor)\n",
     tdsver::V74, "1.2", 2048, false},
};

std::string lower(std::string s) {
  for (auto &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

Value textOrNull(const char *s) {
  return s ? Value::text(s) : Value::null();
}

}  // namespace

const ServerVersion *findServerVersion(const std::string &name) {
  for (const ServerVersion &v : kVersions)
    if (name == v.name) return &v;
  return nullptr;
}

std::string serverVersionNames() {
  std::string out;
  for (const ServerVersion &v : kVersions) out += std::string(out.empty() ? "" : ", ") + v.name;
  return out;
}

const ServerVersion &defaultServerVersion() {
  return *findServerVersion("2022");
}

// The version properties as the releases have them: ProductMajorVersion,
// ProductMinorVersion and ProductUpdateReference from 2012 (in its updates
// of late 2015 on, which SP4 is), ProductBuild from 2014; ProductUpdateLevel
// names a cumulative update, which none of these builds is.
Value serverProperty(const ServerVersion &v, const std::string &name, const std::string &serverName) {
  const std::string n = lower(name);
  const bool from2012 = v.major >= 11, from2014 = v.major >= 12;
  if (n == "productversion") return Value::text(v.productVersion);
  if (n == "productlevel") return Value::text(v.productLevel);
  if (n == "edition") return Value::text(v.edition);
  if (n == "engineedition") return Value::integer(v.engineEdition);
  if (n == "productmajorversion" && from2012) return Value::text(std::to_string(v.major));
  if (n == "productminorversion" && from2012) return Value::text(std::to_string(v.minor));
  if (n == "productbuild" && from2014) return Value::text(std::to_string(v.build));
  if (n == "productupdatereference" && from2012) return textOrNull(v.updateReference);
  if (n == "servername" || n == "machinename") return Value::text(serverName);
  // one server, not a cluster's, taking SQL Server logins, for any user
  if (n == "isclustered" || n == "isintegratedsecurityonly" || n == "issingleuser") return Value::integer(0);
  return Value::null();  // InstanceName of a default instance, ProductUpdateLevel, and names it does not know
}

}  // namespace standin
