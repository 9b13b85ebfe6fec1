// The console's part in checking the server's certificate: before the
// password goes anywhere, the certificate is read and judged
// (accountset/servercerts.h); one that no trusted authority vouches for is
// accepted by --trust-fingerprint, by the one accepted before, or by a "yes"
// on a terminal after its fingerprint was shown; otherwise refused.
#pragma once

#include "cli/commands.h"
#include "cli/options.h"

namespace cli {

// Whether the command may connect to the server of `credentials`; sets
// credentials.acceptedCertificate to the certificate the operator accepted
// here (by option or on the terminal). Says on standard error why not.
bool serverCertificateAccepted(const Options &options, Credentials &credentials);

}  // namespace cli
