// What marks share beyond view's and seal's scans: near misses of them.
#include "marks.h"

#include <string.h>

#include "plugin/bind.h"

std::vector<near_mark> near_marks(const std::string& bytes) {
  std::vector<near_mark> found;
  token_place at{0, 1, 1};
  size_t counted = 0;  // bytes whose lines at has counted
  const char* p = bytes.data();
  for (size_t i = tag_length; (i = bytes.find(':', i)) != std::string::npos; i++) {
    const size_t from = i - tag_length;
    size_t off = 0;
    for (size_t k = 0; k < tag_length; k++) off += p[from + k] != token_tag[k];
    if (off != 1) continue;
    for (; counted < from; counted++) {
      at.column = p[counted] == '\n' ? 1 : at.column + 1;
      at.line += p[counted] == '\n';
    }
    at.offset = from;
    found.push_back({at, bytes.substr(from, tag_length + 1)});
  }
  return found;
}
