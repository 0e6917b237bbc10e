// Windows access lists: a file's kept across its rewrite, and one of this
// user's alone for edit's private folder and copy.
#ifndef VORLA_HOST_SYSTEM_ACCESS_WINDOWS_H
#define VORLA_HOST_SYSTEM_ACCESS_WINDOWS_H

#include <windows.h>

#include <vector>

#include "failure.h"

// owner_only is a security descriptor whose DACL lets this process's user
// alone in, nothing inherited from the folder above; it passes itself on to
// what is made inside. Its storage lives as long as it does.
struct owner_only {
  std::vector<unsigned char> user;  // the user's SID
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;
};

// make_owner_only makes o for this process's user; false where it cannot.
bool make_owner_only(owner_only* o);

// keep_security gives the file behind to the owner, group and DACL of the
// file behind from: entries of its own stay its own, those inherited from
// the folder are inherited again (the folder is the same). What is already the
// same is not set again (Wine maps each DACL set to Unix mode bits, and not
// exactly back). An owner other than this user needs the restore privilege;
// without it the file is not replaced.
failure keep_security(HANDLE from, HANDLE to);

#endif
