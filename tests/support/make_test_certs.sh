#!/bin/bash
# The tests' certificates, made with the openssl command into DIR:
#   ca.pem            a test certificate authority (the tests trust it through
#                     SSL_CERT_FILE, which OpenSSL's default paths read)
#   trusted.pem/.key  signed by it for 127.0.0.1 and localhost (127.0.0.1 also
#                     as a DNS name: Wine's SSL policy, which the Windows
#                     builds' tests meet, matches DNS names only)
#   othername.pem/.key signed by it for another name only
#   selfsigned.pem/.key, changed.pem/.key  two self-signed ones for 127.0.0.1
#   fallback.pem/.key  what an old SQL Server makes for itself: self-signed,
#                     RSA 1024, SHA-1, CN SSL_Self_Signed_Fallback
#   weaktrusted.pem/.key  signed by the test authority for 127.0.0.1 and
#                     localhost, but with an RSA 1024 key and a SHA-1 signature
# Usage: make_test_certs.sh DIR (does nothing when DIR already holds this
# set of them).
set -euo pipefail
dir=$1
set_version=3
[ "$(cat "$dir/set-version" 2>/dev/null)" = "$set_version" ] && exit 0
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
days=3650

openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "/CN=icreverse test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null

# signed NAME SAN: a server certificate signed by the test authority
signed() {
  openssl req -newkey "rsa:${4:-2048}" -nodes -subj "/CN=$2" -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$3" >"$work/$1.ext"
  openssl x509 -req -in "$work/$1.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days $days \
    "-${5:-sha256}" -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
}
selfsigned() {
  openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
}
signed trusted 127.0.0.1 "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1"
signed othername db.example.org "DNS:db.example.org"
selfsigned selfsigned
selfsigned changed
signed weaktrusted 127.0.0.1 "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1" 1024 sha1
openssl req -x509 -newkey rsa:1024 -sha1 -nodes -days $days -subj "/CN=SSL_Self_Signed_Fallback" \
  -keyout "$work/fallback.key" -out "$work/fallback.pem" 2>/dev/null
for f in ca.pem trusted.pem trusted.key othername.pem othername.key selfsigned.pem selfsigned.key changed.key \
  fallback.pem fallback.key weaktrusted.pem weaktrusted.key; do
  install -m 0600 "$work/$f" "$dir/$f"
done
install -m 0600 "$work/changed.pem" "$dir/changed.pem"
# last: its presence says the set is whole
echo "$set_version" >"$dir/set-version"
