#include "platform/files/folder_trust_win32.h"

// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <memory>

namespace korvid::platform {
namespace {

// The rights that let an account put a program into the folder or take the
// folder over.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                     GENERIC_WRITE | GENERIC_ALL;

struct LocalFreer {
  void operator()(void* p) const {
    if (p) LocalFree(p);
  }
};

// A SID written as text, or nothing when the system cannot read it.
std::unique_ptr<void, LocalFreer> sidFromText(const wchar_t* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text, &sid)) return nullptr;
  return std::unique_ptr<void, LocalFreer>(sid);
}

bool sidIn(PSID sid, std::initializer_list<const wchar_t*> texts) {
  if (!sid || !IsValidSid(sid)) return false;
  for (const wchar_t* text : texts) {
    auto known = sidFromText(text);
    if (known && EqualSid(sid, known.get())) return true;
  }
  return false;
}

// LocalSystem, the Administrators, TrustedInstaller.
bool isAdministrator(PSID sid) {
  return sidIn(sid, {L"S-1-5-18", L"S-1-5-32-544",
                     L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"});
}

// CREATOR OWNER stands for whoever creates a file in the folder, who could
// already write there; on the folder itself it grants nothing.
bool isCreatorOwner(PSID sid) { return sidIn(sid, {L"S-1-3-0"}); }

// Whether one allow entry lets someone else than the administrators write.
bool grantsOthersWrite(BYTE flags, ACCESS_MASK mask, PSID sid) {
  if (!(mask & kWriteRights)) return false;
  if (isAdministrator(sid) || isCreatorOwner(sid)) return false;
  // An entry for sub-folders only does not reach the folder nor its files.
  bool inheritOnly = flags & INHERIT_ONLY_ACE;
  if (inheritOnly && !(flags & OBJECT_INHERIT_ACE)) return false;
  return true;
}

}  // namespace

bool adminOnlyWritable(PSECURITY_DESCRIPTOR sd) {
  if (!sd || !IsValidSecurityDescriptor(sd)) return false;
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &ownerDefaulted) || !isAdministrator(owner))
    return false;

  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // No list at all, or a null one, lets everyone do everything.
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) return false;
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return false;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        continue;
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        // Both kinds share the layout: mask, then the SID.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (grantsOthersWrite(header->AceFlags, allowed->Mask, &allowed->SidStart)) return false;
        continue;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace korvid::platform
