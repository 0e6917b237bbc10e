// Windows access lists, as system/access_windows.h tells.
#include "system/access_windows.h"

#include <aclapi.h>
#include <string.h>

#include "system/windows_support.h"

namespace {

// security is what GetSecurityInfo gives of a file: owner, group, DACL,
// and whether the DACL is its own or inherited from the folder.
struct security {
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  bool protected_dacl = false;
  PSECURITY_DESCRIPTOR held = nullptr;
  ~security() { LocalFree(held); }
};

DWORD read_security(HANDLE file, security* s) {
  DWORD code = GetSecurityInfo(file, SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                               &s->owner, &s->group, &s->dacl, nullptr, &s->held);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (code != ERROR_SUCCESS) return code;
  // A DACL of which nothing comes from the folder is the file's own, as if
  // protected: set again unprotected, the folder's inheritable entries
  // would join it.
  bool inherits = false;
  for (DWORD i = 0; s->dacl != nullptr && i < s->dacl->AceCount; i++) {
    void* ace = nullptr;
    if (GetAce(s->dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE)) inherits = true;
  }
  s->protected_dacl = !inherits || (GetSecurityDescriptorControl(s->held, &control, &revision) &&
                                    (control & SE_DACL_PROTECTED) != 0);
  return code;
}

bool same_sid(PSID a, PSID b) { return a != nullptr && b != nullptr && EqualSid(a, b); }

bool same_dacl(const security& a, const security& b) {
  if (a.protected_dacl != b.protected_dacl || (a.dacl == nullptr) != (b.dacl == nullptr)) return false;
  return a.dacl == nullptr || (a.dacl->AclSize == b.dacl->AclSize && memcmp(a.dacl, b.dacl, a.dacl->AclSize) == 0);
}

}  // namespace

bool make_owner_only(owner_only* o) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size ? size : 1);
  bool ok = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!ok) return false;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  o->user.assign(static_cast<unsigned char*>(sid), static_cast<unsigned char*>(sid) + GetLengthSid(sid));
  o->acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + o->user.size());
  PACL acl = reinterpret_cast<PACL>(o->acl.data());
  return InitializeAcl(acl, DWORD(o->acl.size()), ACL_REVISION) &&
         AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                               o->user.data()) &&
         InitializeSecurityDescriptor(&o->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&o->descriptor, TRUE, acl, FALSE) &&
         SetSecurityDescriptorControl(&o->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
         (o->attributes = {sizeof(SECURITY_ATTRIBUTES), &o->descriptor, FALSE}, true);
}

// keep_security gives the file behind to the owner, group and DACL of the
// file behind from: entries of its own stay its own, those inherited from
// the folder are inherited again (the folder is the same). What is already the
// same is not set again (Wine maps each DACL set to Unix mode bits, and not
// exactly back). An owner other than this user needs the restore privilege;
// without it the file is not replaced.
failure keep_security(HANDLE from, HANDLE to) {
  security was, is;
  DWORD code = read_security(from, &was);
  if (code == ERROR_SUCCESS) code = read_security(to, &is);
  if (code != ERROR_SUCCESS) {
    return fail(failure_file, "cannot read the file's owner and access list", windows_error(code));
  }
  if (!same_dacl(was, is)) {
    const SECURITY_INFORMATION protection =
        was.protected_dacl ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
    code = SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr, nullptr, was.dacl,
                           nullptr);
    if (code != ERROR_SUCCESS) {
      return fail(failure_file, "cannot give the new content the file's access list", windows_error(code));
    }
  }
  if (!same_sid(was.owner, is.owner) || !same_sid(was.group, is.group)) {
    code = SetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, was.owner,
                           was.group, nullptr, nullptr);
    if (code != ERROR_SUCCESS) {
      return fail(failure_file, "cannot keep the file's owner and group", windows_error(code),
                  " (run as its owner, or as an administrator)");
    }
  }
  return succeeded();
}

