/*
 * Tests how a list of antivirus products becomes one status check. One function decodes a
 * product's state number into a verdict, another picks the entry to judge, and a third joins them
 * into the reported check. Tables cover the first two; the third is given whole lists, an empty
 * list and an error in place of a list.
 */
#include "probes/eset/eset_status.h"

#include <gtest/gtest.h>

namespace korvid::probes {
namespace {

using monitor::Status;

const char* kOK = "ESET actif, signatures à jour";
const char* kStale = "ESET actif mais signatures périmées";
const char* kOff = "ESET inactif (protection en temps réel désactivée)";

TEST(ESETStatus, DecodeProductState) {
  struct Case {
    int64_t state;
    Status status;
    const char* msg;
  };
  // Bits 8..15 tell on from off: 0x10 and 0x11 are on, 0x00, 0x01 and 0x12 off, so testing the
  // 0x10 bit alone would wrongly pass 0x061200. The low byte counts only when on: 0 is up to date,
  // 0x10 or 0x01 stale. -1 has 0xFF in bits 8..15, hence off.
  const Case cases[] = {
      {0x061000, Status::OK, kOK},
      {0x061010, Status::Warn, kStale},
      {0x061001, Status::Warn, kStale},
      {0x061100, Status::OK, kOK},
      {0x061110, Status::Warn, kStale},
      {0x060000, Status::Crit, kOff},
      {0x060010, Status::Crit, kOff},  // off and out of date: off wins
      {0x060100, Status::Crit, kOff},
      {0x060110, Status::Crit, kOff},
      {0x061200, Status::Crit, kOff},
      // Only bits 0..15 count.
      {0x7FFF001000, Status::OK, kOK},
      {0x001000, Status::OK, kOK},
      {int64_t(0xFFFFFFFFFFFF1000), Status::OK, kOK},
      // What an unreadable or non-integer state reads as.
      {0, Status::Crit, kOff},
      {-1, Status::Crit, kOff},
  };
  for (const Case& c : cases) {
    ESETVerdict v = decodeProductState(c.state);
    EXPECT_EQ(v.status, c.status) << std::hex << c.state;
    EXPECT_EQ(v.msg, c.msg) << std::hex << c.state;
  }
}

TEST(ESETStatus, PickTheESETEntry) {
  const esetAVInstance defender{"Windows Defender", 0x061100, "Tue, 15 Dec 2026 09:00:00 GMT"};
  const esetAVInstance esetOld{"ESET Security", 0x041000, "2026-12-14T08:00:00Z"};
  const esetAVInstance esetNew{"ESET Security", 0x061000, "2026-12-15T08:00:00Z"};
  const esetAVInstance esetNewToo{"eset endpoint antivirus", 0x062000, "2026-12-15T08:00:00Z"};
  // Mixed case in mid-name: neither a prefix test nor a case-sensitive match would find it.
  const esetAVInstance mixed{"Produit EsEt Server Security", 0x071000, ""};
  // Bears the latest date, yet must lose because its name does not qualify.
  const esetAVInstance other{"Sophos Anti-Virus", 0x061000, "2099-01-01"};

  struct Case {
    const char* name;
    std::vector<esetAVInstance> all;
    std::optional<int64_t> pickedState;
  };
  const Case cases[] = {
      {"nothing listed", {}, std::nullopt},
      {"only others", {defender, other}, std::nullopt},
      {"ESET beside another", {defender, esetOld}, 0x041000},
      {"greater time stamp wins", {esetOld, esetNew}, 0x061000},
      {"greater time stamp wins, listed first", {esetNew, esetOld}, 0x061000},
      {"equal time stamps keep the first", {esetNew, esetNewToo}, 0x061000},
      {"equal time stamps keep the first, swapped", {esetNewToo, esetNew}, 0x062000},
      {"lower and mixed case qualify", {mixed}, 0x071000},
      {"empty time stamp loses to any other", {mixed, esetOld}, 0x041000},
  };
  for (const Case& c : cases) {
    auto pick = pickESETInstance(c.all);
    // Ends the test on a mismatch, so *c.pickedState below is read only when it holds a value.
    ASSERT_EQ(pick.has_value(), c.pickedState.has_value()) << c.name;
    if (pick) {
      EXPECT_EQ(pick->ProductState, *c.pickedState) << c.name;
    }
  }
}

TEST(ESETStatus, StatusCheck) {
  auto c = esetStatusCheck(std::vector<esetAVInstance>{
      {"Windows Defender", 0x060100, "x"}, {"ESET Security", 0x061010, "Tue, 15 Dec 2026"}});
  EXPECT_EQ(c.ID, "antivirus");
  EXPECT_EQ(c.Type, "antivirus");
  EXPECT_EQ(c.status, Status::Warn);
  EXPECT_EQ(c.Msg, kStale);
  EXPECT_EQ(c.Value, 0);
  EXPECT_EQ(c.Unit, "");
  // The state is given in decimal: 0x061010 = 393216 + 4112 = 397328. The time stamp is passed on
  // unchanged.
  EXPECT_EQ(*c.Detail, (monitor::DetailMap{{"product_state", "397328"},
                                           {"last_reported", "Tue, 15 Dec 2026"}}));

  // A negative state is written signed.
  c = esetStatusCheck(std::vector<esetAVInstance>{{"ESET", -1, ""}});
  EXPECT_EQ(c.status, Status::Crit);
  EXPECT_EQ(c.Detail->at("product_state"), "-1");

  // With no entry to judge, the status is Unknown and not Crit. The message counts the other
  // products: 1 here, 0 for the empty list below.
  c = esetStatusCheck(std::vector<esetAVInstance>{{"Windows Defender", 0x061100, "x"}});
  EXPECT_EQ(c.status, Status::Unknown);
  EXPECT_EQ(c.Msg,
            "ESET absent de root\\SecurityCenter2\\AntiVirusProduct (1 produit(s) trouvé(s) par "
            "ailleurs)");
  EXPECT_FALSE(c.Detail);
  c = esetStatusCheck(std::vector<esetAVInstance>{});
  EXPECT_EQ(c.Msg,
            "ESET absent de root\\SecurityCenter2\\AntiVirusProduct (0 produit(s) trouvé(s) par "
            "ailleurs)");

  // A failed query stays distinct from an empty list: the error's text follows a fixed prefix.
  c = esetStatusCheck(Error::New("ConnectServer root\\SecurityCenter2 : 0x8004100e"));
  EXPECT_EQ(c.status, Status::Unknown);
  EXPECT_EQ(c.Msg, "statut ESET illisible : ConnectServer root\\SecurityCenter2 : 0x8004100e");
  EXPECT_FALSE(c.Detail);
}

}  // namespace
}  // namespace korvid::probes
