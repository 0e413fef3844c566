// Whether a folder's security descriptor keeps it to the system and the
// administrators: the decision alone, over a descriptor, so it can be tried on
// descriptors written as SDDL whatever the file system at hand keeps.
#pragma once

#include <windows.h>

namespace korvid::platform {

// True when the owner is LocalSystem, the Administrators or TrustedInstaller
// and no allow entry that applies to the folder, or that files created in it
// inherit, gives another account the right to add or change files, to change
// the access list or the owner. A missing owner or a missing (null) access list
// is refused, as is an allow entry of a kind not read here; deny entries only
// take rights away and are passed over.
bool adminOnlyWritable(PSECURITY_DESCRIPTOR sd);

}  // namespace korvid::platform
