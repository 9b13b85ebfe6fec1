// Windows (the tests under Wine): puts the tests' certificate authority
// (make_test_certs.sh's ca.pem) into this user's trusted root store, as a
// machine's administrator adds an authority; the Windows builds then trust
// the stand-ins' certificates it signed, as the Linux tests do through
// SSL_CERT_FILE.
//   trust-test-authority.exe CA.PEM
#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust-test-authority CA.PEM\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pem.empty() || pem.size() > 65536) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), (DWORD)pem.size(), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    std::fprintf(stderr, "%s holds no certificate\n", argv[1]);
    return 1;
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.c_str(), (DWORD)pem.size(), CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                            nullptr) ||
      !CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), size)) {
    std::fprintf(stderr, "cannot trust %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  std::printf("trusted %s\n", argv[1]);
  return 0;
}
