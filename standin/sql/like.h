// T-SQL's LIKE: % any run of characters, _ one character, [set], [a-z]
// ranges and [^set], an optional escape character; case folded as the
// server's collation folds it.
#pragma once

#include <string>

namespace standin {

// Whether `value` matches `pattern`; `escape` is the escape character's code
// point or -1 for none. A pattern nested past 1000 wildcards does not match.
bool likeMatch(const std::string &value, const std::string &pattern, bool caseSensitive, int escape = -1);

}  // namespace standin
