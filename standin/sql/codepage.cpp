// Code page 936, the code page of the server's Chinese_PRC collation: the
// widths of its characters (what varchar and char lengths count), and text
// converted to it and, with code page 1252, from it.
#include <iconv.h>

#include <algorithm>
#include <unordered_map>

#include "sql/value.h"

namespace standin {

// Bytes a character takes in code page 936: one for ASCII and the euro sign
// (0x80), two for the double-byte characters, one for a character the code
// page lacks (it is stored as '?').
int cp936Width(char32_t c) {
  if (c < 0x80) return 1;
  struct Converter {  // one per thread, closed when it ends
    iconv_t cd = iconv_open("CP936", "UTF-32LE");
    std::unordered_map<char32_t, int> known;
    ~Converter() {
      if (cd != (iconv_t)-1) iconv_close(cd);
    }
  };
  thread_local Converter conv;
  auto it = conv.known.find(c);
  if (it != conv.known.end()) return it->second;
  int width = 1;
  if (conv.cd != (iconv_t)-1) {
    unsigned char in[4] = {(unsigned char)c, (unsigned char)(c >> 8), (unsigned char)(c >> 16),
                           (unsigned char)(c >> 24)};
    char out[8];
    char *ip = (char *)in, *op = out;
    size_t inLeft = 4, outLeft = sizeof out;
    iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(conv.cd, &ip, &inLeft, &op, &outLeft) != (size_t)-1) width = (int)(sizeof out - outLeft);
  }
  if (conv.known.size() < 65536) conv.known[c] = width;
  return width;
}

// Reads the UTF-8 sequence at s[i]; returns its length in bytes.
static size_t nextChar(const std::string &s, size_t i, char32_t &c) {
  unsigned char b = (unsigned char)s[i];
  size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + len > s.size()) len = s.size() - i;
  c = len == 1 ? b : (char32_t)(b & (0x3F >> (len - 1)));
  for (size_t k = 1; k < len; k++) c = (c << 6) | ((unsigned char)s[i + k] & 0x3F);
  return len;
}

size_t gbkLength(const std::string &s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = (unsigned char)s[i];
    if (b < 0x80) {
      n++;
      i++;
      continue;
    }
    char32_t c;
    i += nextChar(s, i, c);
    n += cp936Width(c);
  }
  return n;
}

std::string gbkTruncate(const std::string &s, int bytes) {
  if (bytes < 0) return s;
  size_t i = 0, n = 0;
  while (i < s.size()) {
    char32_t c;
    size_t len = nextChar(s, i, c);
    size_t w = cp936Width(c);
    if (n + w > (size_t)bytes) break;
    n += w;
    i += len;
  }
  return s.substr(0, i);
}

std::string toCodePage936(const std::string &utf8) {
  bool ascii = true;
  for (unsigned char c : utf8)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return utf8;
  struct Converter {  // one per session thread, closed when it ends
    iconv_t cd = iconv_open("CP936", "UTF-8");
    ~Converter() {
      if (cd != (iconv_t)-1) iconv_close(cd);
    }
  };
  thread_local Converter conv;
  iconv_t cd = conv.cd;
  if (cd == (iconv_t)-1) return utf8;
  std::string out(utf8.size() * 2 + 4, '\0');
  char *in = (char *)utf8.data(), *o = out.data();
  size_t inLeft = utf8.size(), outLeft = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == (size_t)-1) {
      if (outLeft < 1) break;
      *o++ = '?';
      outLeft--;
      // skip the whole UTF-8 sequence of the character that failed
      unsigned char c = (unsigned char)*in;
      size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      n = std::min(n, inLeft);
      in += n;
      inLeft -= n;
    }
  }
  out.resize(out.size() - outLeft);
  return out;
}

std::string codePageToUtf8(const uint8_t *p, size_t n, int lcid) {
  const char *cs = lcid == 0x804 ? "CP936" : "CP1252";
  iconv_t cd = iconv_open("UTF-8", cs);
  if (cd == (iconv_t)-1) return std::string((const char *)p, n);
  std::string out(n * 4 + 4, '\0');
  char *in = (char *)p, *o = out.data();
  size_t inLeft = n, outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == (size_t)-1) {
      if (inLeft == 0 || outLeft < 4) break;
      *o++ = '?';
      outLeft--;
      in++;
      inLeft--;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace standin
