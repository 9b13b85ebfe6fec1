# The stand-in's sources, relative to this folder, read by its CMakeLists.txt
# and by fuzz/ (which builds them again with clang and the fuzzer's
# instrumentation): one list, so that a file added here reaches both.
# The engine and the protocol: statements in, tokens out.
set(STANDIN_ENGINE_SOURCES
  sql/value.cpp sql/unicode.cpp sql/codepage.cpp sql/temporal.cpp sql/styles.cpp sql/number_styles.cpp
  sql/typerules.cpp sql/collation.cpp sql/like.cpp sql/lexer.cpp sql/parser.cpp sql/parser_query.cpp
  sql/parser_modify.cpp sql/parser_schema.cpp sql/parser_control.cpp sql/parser_expr.cpp
  storage/catalog.cpp storage/sqlite_values.cpp
  builtins/register.cpp builtins/glue.cpp builtins/comparison.cpp builtins/arithmetic.cpp builtins/conversion.cpp
  builtins/strings.cpp builtins/dates.cpp builtins/aggregates.cpp
  engine/engine.cpp engine/server_version.cpp engine/statements.cpp engine/result_types.cpp engine/identity.cpp engine/locks.cpp
  engine/locking.cpp engine/streaming.cpp engine/batch_cache.cpp engine/statement_cache.cpp
  protocol/packet.cpp protocol/requests.cpp protocol/param_values.cpp protocol/token_writer.cpp
  protocol/token_values.cpp protocol/token_rows.cpp)
# One client's session over a socket: pre-login, TLS, login, requests.
set(STANDIN_SESSION_SOURCES server/session.cpp server/transport.cpp server/tls.cpp)
