// Which security descriptors keep a search-path folder to the system and the
// administrators. Descriptors are written as SDDL, so the decision is tried on
// what Windows folders carry whatever the file system under the tests keeps.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <sddl.h>
// clang-format on

#include <cstring>
#include <vector>

#include "platform/files/folder_trust_win32.h"

namespace korvid::platform {
namespace {

// Feeds security descriptors to adminOnlyWritable and checks its yes or no. The table goes through
// decide, which turns SDDL text into a descriptor; the second test assembles one in memory and
// changes its list between direct calls. Owner and list both count: a list that passes under the
// Administrators is refused once the owner is a user, the users group or absent.
constexpr const wchar_t* kTrustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// A text that does not parse fails the test and answers false; a parsed descriptor is allocated by
// the system and must go back through LocalFree.
bool decide(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                   nullptr))
      << GetLastError();
  if (!sd) return false;
  bool trusted = adminOnlyWritable(sd);
  LocalFree(sd);
  return trusted;
}

TEST(FolderTrust, Table) {
  const std::wstring admins = L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  const std::wstring ti = kTrustedInstaller;
  struct Case {
    const char* name;
    std::wstring sddl;
    bool trusted;
  };
  // Some rows differ by a single bit or flag: 0x1200a9 passes for users, while 0x1200ab adds 0x2
  // (write data), 0x1200ad adds 0x4 (append data), and both fail. IO entries do not apply to the
  // folder itself, yet OIIO with GW fails because files made inside inherit it, while CIIO reaches
  // sub-folders only and passes. A deny placed before an allow does not rescue the row, although
  // Windows would apply the deny first.
  const Case cases[] = {
      {"administrators' folder, users read and run", L"O:BAD:P" + admins + L"(A;OICI;0x1200a9;;;BU)", true},
      {"owned by LocalSystem", L"O:SYD:P" + admins, true},
      {"the system folder as Windows sets it",
       L"O:" + ti + L"D:P(A;;FA;;;" + ti + L")(A;CIIO;GA;;;" + ti +
           L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
           L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)",
       true},
      {"an empty list lets no one in", L"O:BAD:P", true},
      {"a deny entry takes rights away", L"O:BAD:P" + admins + L"(D;OICI;FA;;;BU)", true},
      {"authenticated users read and run", L"O:BAD:P" + admins + L"(A;OICI;0x1200a9;;;AU)", true},
      {"users write to sub-folders only", L"O:BAD:P" + admins + L"(A;CIIO;0x116;;;BU)", true},

      {"users write data", L"O:BAD:P" + admins + L"(A;OICI;0x1200ab;;;BU)", false},
      {"users append data", L"O:BAD:P" + admins + L"(A;OICI;0x1200ad;;;BU)", false},
      {"users add files and sub-folders, as ProgramData allows", L"O:BAD:P" + admins + L"(A;CI;0x100116;;;BU)",
       false},
      {"users generic write", L"O:BAD:P" + admins + L"(A;;GW;;;BU)", false},
      {"users generic all", L"O:BAD:P" + admins + L"(A;;GA;;;BU)", false},
      {"users change the access list", L"O:BAD:P" + admins + L"(A;;WD;;;BU)", false},
      {"users take ownership", L"O:BAD:P" + admins + L"(A;;WO;;;BU)", false},
      {"files made inside writable by users", L"O:BAD:P" + admins + L"(A;OIIO;GW;;;BU)", false},
      {"authenticated users modify", L"O:BAD:P" + admins + L"(A;OICI;0x1301bf;;;AU)", false},
      {"everyone full access", L"O:BAD:P" + admins + L"(A;OICI;FA;;;WD)", false},
      {"a deny entry does not undo an allow", L"O:BAD:P(D;;GW;;;BU)" + admins + L"(A;;GW;;;BU)", false},
      {"a standard user owns it", L"O:S-1-5-21-1004336348-1177238915-682003330-1001D:P" + admins, false},
      {"the users group owns it", L"O:BUD:P" + admins, false},
      {"no owner", L"D:P" + admins, false},
      {"no access list", L"O:BA", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(c.sddl), c.trusted) << c.name;
}

// Built by hand: Wine's SDDL reader makes neither of these.
TEST(FolderTrust, NullListAndUnreadEntryKindsAreRefused) {
  PSID admins = nullptr, users = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-544", &admins));
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-545", &users));
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, admins, FALSE));
  // A null list lets everyone in.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
  EXPECT_FALSE(adminOnlyWritable(&sd));

  alignas(DWORD) BYTE buf[512];
  auto* acl = reinterpret_cast<PACL>(buf);
  // A list that holds object entries needs the DS revision.
  ASSERT_TRUE(InitializeAcl(acl, sizeof buf, ACL_REVISION_DS));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION_DS, FILE_ALL_ACCESS, admins));
  // The descriptor keeps a pointer to acl, not a copy, so the entry added later is seen without
  // setting the list again.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  // The list passes before the extra entry, so the later refusal comes from that entry alone.
  EXPECT_TRUE(adminOnlyWritable(&sd));
  // An object allow entry without object types: header, mask, flags, SID.
  std::vector<BYTE> ace(12 + GetLengthSid(users));
  auto* header = reinterpret_cast<ACE_HEADER*>(ace.data());
  header->AceType = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
  header->AceFlags = 0;
  // 12 bytes of fixed fields plus a 16-byte SID (8 + 2 sub-authorities of 4) give 28, a multiple
  // of 4 as entries require.
  header->AceSize = static_cast<WORD>(ace.size());
  const DWORD mask = GENERIC_WRITE, flags = 0;
  std::memcpy(ace.data() + 4, &mask, 4);
  std::memcpy(ace.data() + 8, &flags, 4);
  ASSERT_TRUE(CopySid(GetLengthSid(users), ace.data() + 12, users));
  ASSERT_TRUE(AddAce(acl, ACL_REVISION_DS, MAXDWORD, ace.data(), static_cast<DWORD>(ace.size())));
  EXPECT_FALSE(adminOnlyWritable(&sd)) << "an allow entry of a kind not read";
  // Freed only now because sd still points to admins as its owner.
  LocalFree(users);
  LocalFree(admins);
}

}  // namespace
}  // namespace korvid::platform
