// What the in-process relay (tdsrelay.h) reads of the two streams it joins,
// each checked within its bounds before anything is passed on: the
// pre-login packets, whose ENCRYPTION option the relay changes, and the TLS
// records that carry the session once the handshake is done.
#pragma once

#include <QByteArray>
#include <optional>

namespace adodb {

// TDS packet types of the pre-login and of a server's answer.
constexpr unsigned char kPreloginPacket = 0x12, kReplyPacket = 0x04;
// The values of the pre-login's ENCRYPTION option.
constexpr unsigned char kEncryptOff = 0x00, kEncryptOn = 0x01, kEncryptNotSupported = 0x02, kEncryptRequired = 0x03;
// No pre-login of a driver or a server comes near this.
constexpr int kMaxPreloginBytes = 4096;

// The offset, within the packet, of the ENCRYPTION option's value of a
// whole pre-login packet of `type` (header included, the last packet of its
// message). Nothing when it is anything else: a length that is not the
// packet's, an option list without its end, an option whose data lies
// outside the packet or inside the list, no ENCRYPTION option, one that is
// not one byte, or two of them.
std::optional<qsizetype> encryptionOptionAt(const QByteArray &packet, unsigned char type);

// The value of that option; nothing as above.
std::optional<unsigned char> encryptionOption(const QByteArray &packet, unsigned char type);

// The packet with that option set to `value`, all else as it was; nothing
// as above.
std::optional<QByteArray> withEncryptionOption(const QByteArray &packet, unsigned char type, unsigned char value);

// TLS records as a driver carries them during the handshake: in pre-login
// packets of at most 4096 bytes, each the last of its message.
QByteArray inPreloginPackets(const QByteArray &records);

// The largest TLS record: its header and 2^14 bytes of plain text grown by
// at most 2048 bytes of encryption.
constexpr int kTlsHeaderBytes = 5;
constexpr int kMaxTlsRecordBytes = kTlsHeaderBytes + (1 << 14) + 2048;

// The size of the TLS record at the front of `bytes`: 0 while it is not
// all there yet, -1 when it is not a TLS record (a content type other than
// change cipher spec, alert, handshake or application data, a version
// other than 3.x, or a length above the largest record).
int tlsRecordSize(const QByteArray &bytes);

}  // namespace adodb
