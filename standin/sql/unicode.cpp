// UTF-8 and UTF-16: the text of values is UTF-8; TDS carries names, SQL text
// and national types as UTF-16LE.
#include "sql/value.h"

namespace standin {

void appendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += (char)c;
  } else if (c < 0x800) {
    out += (char)(0xC0 | (c >> 6));
    out += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += (char)(0xE0 | (c >> 12));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  } else {
    out += (char)(0xF0 | (c >> 18));
    out += (char)(0x80 | ((c >> 12) & 0x3F));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  }
}

size_t utf8Length(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

std::u32string decodeUtf8(const std::string &s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    char32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07;
      extra = 3;
    } else {
      out.push_back(0xFFFD);
      i++;
      continue;
    }
    i++;
    for (int k = 0; k < extra && i < s.size(); k++, i++) cp = (cp << 6) | ((unsigned char)s[i] & 0x3F);
    out.push_back(cp);
  }
  return out;
}

// Writes one code point as UTF-8 at `w` (as appendUtf8 does); past its end.
static char *putUtf8(char *w, char32_t c) {
  if (c < 0x80) {
    *w++ = (char)c;
  } else if (c < 0x800) {
    *w++ = (char)(0xC0 | (c >> 6));
    *w++ = (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *w++ = (char)(0xE0 | (c >> 12));
    *w++ = (char)(0x80 | ((c >> 6) & 0x3F));
    *w++ = (char)(0x80 | (c & 0x3F));
  } else {
    *w++ = (char)(0xF0 | (c >> 18));
    *w++ = (char)(0x80 | ((c >> 12) & 0x3F));
    *w++ = (char)(0x80 | ((c >> 6) & 0x3F));
    *w++ = (char)(0x80 | (c & 0x3F));
  }
  return w;
}

std::string utf16ToUtf8(const uint8_t *p, size_t bytes) {
  // at most 3 bytes for each UTF-16 unit (4 for a pair of two)
  std::string out(bytes / 2 * 3, '\0');
  char *start = out.data(), *w = start;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint32_t c = p[i] | (p[i + 1] << 8);
    if (c < 0x80) {  // most of a batch's text
      *w++ = (char)c;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes) {
      uint32_t lo = p[i + 2] | (p[i + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    w = putUtf8(w, c);
  }
  out.resize((size_t)(w - start));
  return out;
}

std::string utf8ToUtf16(const std::string &s) {
  std::string out;
  out.reserve(s.size() * 2);
  auto put = [&](uint32_t u) {
    out += (char)(u & 0xFF);
    out += (char)(u >> 8);
  };
  for (uint32_t cp : decodeUtf8(s)) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else
      put(cp);
  }
  return out;
}

}  // namespace standin
