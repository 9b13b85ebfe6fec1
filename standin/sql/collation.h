// How the server's collation compares text: without regard to case (unless
// the server is case-sensitive) and to trailing spaces, and a stored date or
// time against text that reads as one as points in time.
#pragma once

#include <string>

namespace standin {

// The letter's lower case for the case-insensitive collation (Latin, Latin-1,
// Greek, Cyrillic and full-width Latin capitals); any other character as is.
char32_t foldCase(char32_t c);

// Whether text has the form a stored date or time takes.
bool storedDateTime(const std::string &s);

// Compares two texts as the server's collation does (trailing spaces ignored):
// negative, zero or positive.
int collateCompare(const std::string &a, const std::string &b, bool caseSensitive);

}  // namespace standin
