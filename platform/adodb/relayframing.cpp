/*
 * Frame checks for the relay. wholePacketOf accepts only one complete TDS packet of a given type.
 * encryptionOptionAt walks its option list to the one-byte ENCRYPTION value, which
 * encryptionOption reads and withEncryptionOption overwrites in a copy. inPreloginPackets wraps
 * handshake bytes in pre-login packets, and tlsRecordSize measures the TLS record at the front of
 * a stream.
 */
#include "platform/adodb/relayframing.h"

#include "platform/adodb/tdssocket.h"

namespace adodb {

namespace {

constexpr unsigned char kEndOfMessage = 0x01;
constexpr unsigned char kEncryptionToken = 0x01, kListEnd = 0xFF;
constexpr int kOptionBytes = 5;  // token, offset and length (big-endian, from the start of the options)

int bigEndian16(const QByteArray &bytes, qsizetype at) {
  return ((unsigned char)bytes[at] << 8) | (unsigned char)bytes[at + 1];
}

bool wholePacketOf(const QByteArray &packet, unsigned char type) {
  // The end-of-message bit must be set and the big-endian length in bytes 2 and 3 must equal the
  // size, so a message split over several packets is refused.
  return packet.size() >= kTdsHeaderBytes && packet.size() <= kMaxPreloginBytes && (unsigned char)packet[0] == type &&
         ((unsigned char)packet[1] & kEndOfMessage) && bigEndian16(packet, 2) == packet.size();
}

}  // namespace

std::optional<qsizetype> encryptionOptionAt(const QByteArray &packet, unsigned char type) {
  if (!wholePacketOf(packet, type)) return std::nullopt;
  const QByteArray options = packet.mid(kTdsHeaderBytes);
  std::optional<qsizetype> found;
  // lowestData starts past the end, so a list whose options all have no data still passes the
  // overlap check below.
  qsizetype at = 0, lowestData = options.size();
  for (;; at += kOptionBytes) {
    if (at >= options.size()) return std::nullopt;  // no end to the list
    if ((unsigned char)options[at] == kListEnd) break;
    if (at + kOptionBytes > options.size()) return std::nullopt;
    const int offset = bigEndian16(options, at + 1), length = bigEndian16(options, at + 3);
    if (offset + length > options.size()) return std::nullopt;
    // Options of zero length are left out of the overlap check, since their offset points at
    // nothing.
    if (length > 0) lowestData = qMin<qsizetype>(lowestData, offset);
    if ((unsigned char)options[at] == kEncryptionToken) {
      if (found || length != 1) return std::nullopt;
      found = offset;
    }
  }
  // Every option's data lies after the list and its end.
  if (lowestData <= at || !found) return std::nullopt;
  // The offset counts from the start of the options, so the header is added to make it an offset
  // into the packet.
  return kTdsHeaderBytes + *found;
}

std::optional<unsigned char> encryptionOption(const QByteArray &packet, unsigned char type) {
  const auto at = encryptionOptionAt(packet, type);
  if (!at) return std::nullopt;
  return (unsigned char)packet[*at];
}

std::optional<QByteArray> withEncryptionOption(const QByteArray &packet, unsigned char type, unsigned char value) {
  const auto at = encryptionOptionAt(packet, type);
  if (!at) return std::nullopt;
  QByteArray changed = packet;
  changed[*at] = (char)value;
  return changed;
}

QByteArray inPreloginPackets(const QByteArray &records) {
  // Records are cut into as many packets as they need, each marked as the last of its message; no
  // records give no bytes.
  constexpr int kRecordBytesPerPacket = 4096 - kTdsHeaderBytes;
  QByteArray out;
  for (qsizetype at = 0; at < records.size(); at += kRecordBytesPerPacket) {
    const QByteArray part = records.mid(at, kRecordBytesPerPacket);
    const int length = kTdsHeaderBytes + (int)part.size();
    out.append((char)kPreloginPacket)
        .append((char)kEndOfMessage)
        .append((char)(length >> 8))
        .append((char)(length & 0xFF));
    out.append(4, '\0').append(part);
  }
  return out;
}

int tlsRecordSize(const QByteArray &bytes) {
  if (bytes.size() < kTlsHeaderBytes) return 0;
  const unsigned char contentType = (unsigned char)bytes[0];
  // Only content types 20 to 23 with major version 3 are taken; anything else is -1 at once, so
  // the stream is never held waiting for a record that is not TLS.
  if (contentType < 20 || contentType > 23 || (unsigned char)bytes[1] != 3) return -1;
  const int size = kTlsHeaderBytes + bigEndian16(bytes, 3);
  if (size > kMaxTlsRecordBytes) return -1;
  // A record not yet wholly received gives 0, so the caller reads more before passing anything on.
  return bytes.size() < size ? 0 : size;
}

}  // namespace adodb
