// Naming what an edit left: its folders' tag and their report.
#include "left_copies.h"

#include <stdint.h>
#include <stdio.h>

#include "private_folder.h"
#include "system/private_copy.h"

std::string edit_tag(const std::string& target) {
  // FNV-1a: a short name that the same path always gives, however its case
  // was typed where the system compares names without case.
  uint64_t h = 0xcbf29ce484222325u;
  for (char c : name_as_compared(target)) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

void report_left_copies(const report_sink& reports, const std::string& path, const std::string& target) {
  // Only what an edit of ours could have left: a link or another user's
  // folder under such a name is not named, so nobody is told to remove
  // what it points at.
  for (const left_folder& left : left_private(target, edit_tag(target))) {
    if (!left.folder || !left.ours || !left.closed) continue;
    report(reports, path + ": " + left.path +
                        " is left by an edit of it that did not end (a crash, kill -9) and may hold its texts in "
                        "the clear: remove it and what it holds");
  }
}

