// Private copies an edit that did not end left behind, found again by the
// next view or edit of the file.
#ifndef VORLA_HOST_LEFT_COPIES_H
#define VORLA_HOST_LEFT_COPIES_H

#include <string>

#include "reports.h"

// edit_tag names the private folders of edit's copies of the file target
// (links resolved), so that one a crash left is found by the next run.
std::string edit_tag(const std::string& target);

// report_left_copies names, for the file at path (target: links resolved),
// the private copies that an edit of it which did not end (a
// crash, kill -9) left behind, holding its texts in the clear.
void report_left_copies(const report_sink& reports, const std::string& path, const std::string& target);

#endif
