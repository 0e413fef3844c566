// A FIFO in place of the older identity file stops the agent instead of
// holding it.
#include <gtest/gtest.h>

#include "link/identity.h"
#include "support/fifo.h"
#include "support/scratch_dir.h"

namespace korvid::link {
namespace {

TEST(LoadIdentity, FifoInPlaceOfTheFileIsUnreadableAtOnce) {
  korvid::testing::ScratchDir dir;
  const std::string path = dir.path("identity");
  korvid::testing::makeFifo(path);
  Result<Identity> id = korvid::testing::promptlyBeside(path, [&] { return LoadIdentity(path); });
  ASSERT_FALSE(id);
  EXPECT_TRUE(is(id.error(), state::ErrStateUnreadable()));
  EXPECT_EQ(id.error().text(),
            "fichier d'état de l'agent illisible : identité " + path + " illisible : pas un fichier ordinaire");
  EXPECT_TRUE(korvid::testing::isFifo(path));
}

}  // namespace
}  // namespace korvid::link
