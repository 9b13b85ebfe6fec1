// The stand-in's T-SQL lexer and parser on any text.
#include <cstdint>
#include <string>

#include "sql/lexer.h"
#include "sql/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string sql(reinterpret_cast<const char *>(data), size);
  standin::splitBatches(sql);
  for (bool cs : {false, true}) {
    standin::ParseOptions options;
    options.caseSensitive = cs;
    try {
      standin::parseBatch(sql, options);
    } catch (const standin::SqlException &) {
    }
  }
  try {
    standin::parseParamDecls(sql);
  } catch (const standin::SqlException &) {
  }
  return 0;
}
