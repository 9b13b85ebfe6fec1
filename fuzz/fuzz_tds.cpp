// The stand-in's TDS readers on any bytes: the first byte picks the message.
#include <cstdint>

#include "protocol/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  standin::tds::Bytes payload(data + 1, data + size);
  try {
    switch (data[0] % 7) {
      case 0:
        standin::tds::parsePrelogin(payload);
        break;
      case 1:
        standin::tds::parseLogin7(payload);
        break;
      case 2:
        standin::tds::parseSqlBatch(payload, true);
        break;
      case 3:
        standin::tds::parseRpc(payload, true);
        break;
      case 4:
        standin::tds::parseTm(payload, true);
        break;
      case 5:
        standin::tds::parseRpcBatch(payload, false);
        break;
      case 6:
        standin::tds::parseRpcBatch(payload, true);
        break;
    }
  } catch (const standin::tds::ProtocolError &) {
  } catch (const standin::tds::Unsupported &) {  // answered with an error message, the session goes on
  }
  return 0;
}
