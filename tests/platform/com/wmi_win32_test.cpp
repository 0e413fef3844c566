/*
 * Runs the COM and WMI layer against the real Windows API: VARIANT conversion, errors built from
 * HRESULTs, WMI queries through wmiEach and the update search. COM initialisation is counted per
 * thread, so most tests that call into COM run on a fresh thread. They then probe the count with
 * CoInitializeEx, where S_OK means the thread was uninitialised and S_FALSE that it already was
 * initialised. Each successful probe, S_FALSE included, needs its own CoUninitialize.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/com/com_hold.h"
#include "platform/com/com_win32.h"
#include "platform/com/dispatch_win32.h"
#include "platform/com/wmi.h"
#include "platform/system/windows_update.h"

namespace korvid::platform {
namespace {

// Runs fn on a thread of its own, so that COM starts out uninitialised there.
template <class Fn>
void onFreshThread(Fn fn) {
  // Joining at once lets fn capture the caller's locals by reference. A failed ASSERT inside fn
  // leaves only fn, not the test that called it.
  std::thread(fn).join();
}

TEST(VariantIntWin32, RealVariantTypeTable) {
  struct Case {
    const char* name;
    // Writes the type tag and that type's own union member, leaving the other value bytes as the
    // loop filled them.
    void (*set)(VARIANT&);
    int64_t want;
  };
  const Case cases[] = {
      {"VT_I2", [](VARIANT& v) { v.vt = VT_I2; v.iVal = -2; }, -2},
      {"VT_I4", [](VARIANT& v) { v.vt = VT_I4; v.lVal = 1; }, 1},
      {"VT_I4 negative", [](VARIANT& v) { v.vt = VT_I4; v.lVal = -7; }, -7},
      {"VT_INT", [](VARIANT& v) { v.vt = VT_INT; v.intVal = -3; }, -3},
      {"VT_I8", [](VARIANT& v) { v.vt = VT_I8; v.llVal = INT64_MIN; }, INT64_MIN},
      {"VT_UI2", [](VARIANT& v) { v.vt = VT_UI2; v.uiVal = 65535; }, 65535},
      {"VT_UI4", [](VARIANT& v) { v.vt = VT_UI4; v.ulVal = 4294967295u; }, 4294967295},
      {"VT_UI8", [](VARIANT& v) { v.vt = VT_UI8; v.ullVal = UINT64_MAX; }, -1},
      {"VT_UI8 large", [](VARIANT& v) { v.vt = VT_UI8; v.ullVal = 1ull << 40; }, int64_t{1} << 40},
      {"VT_EMPTY", [](VARIANT& v) { v.vt = VT_EMPTY; }, -1},
      {"VT_NULL", [](VARIANT& v) { v.vt = VT_NULL; }, -1},
      {"VT_I1", [](VARIANT& v) { v.vt = VT_I1; v.cVal = 5; }, -1},
      {"VT_UI1", [](VARIANT& v) { v.vt = VT_UI1; v.bVal = 5; }, -1},
      {"VT_UINT", [](VARIANT& v) { v.vt = VT_UINT; v.uintVal = 5; }, -1},
      {"VT_BOOL", [](VARIANT& v) { v.vt = VT_BOOL; v.boolVal = VARIANT_TRUE; }, -1},
      {"VT_R4", [](VARIANT& v) { v.vt = VT_R4; v.fltVal = 1; }, -1},
      {"VT_R8", [](VARIANT& v) { v.vt = VT_R8; v.dblVal = 1; }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT v;
    VariantInit(&v);
    // Has to come before set, which overwrites only the low bytes. For VT_I2 with -2 the low two
    // bytes become 0xFFFE and the six above stay 0xA5, so reading more than 16 bits gives a wrong
    // number.
    v.ullVal = 0xA5A5A5A5A5A5A5A5ull;  // what a narrower type leaves above itself
    c.set(v);
    EXPECT_EQ(variantInt(v), c.want);
    // The copied form must give the same answer as the raw VARIANT, including -1 for types outside
    // the table.
    EXPECT_EQ(variantInt(copyVariant(v)), c.want);
  }
  // A BSTR is allocated memory, hence the scoped owner here, while the cases above hold plain
  // numbers. The digit is not parsed: text gives -1.
  ScopedVariant text = ScopedVariant::text("1");
  EXPECT_EQ(variantInt(text.get()), -1);
}

TEST(CopyVariant, TextInUtf8CutAtTheBound) {
  EXPECT_EQ(copyVariant(ScopedVariant::text("défaillant ✓").get()).text, "défaillant ✓");
  // Empty text keeps its string type, so it stays distinct from a null or empty VARIANT.
  EXPECT_EQ(copyVariant(ScopedVariant::text("").get()).type, VT_BSTR);
  std::string atBound(kMaxVariantText, 'x');
  EXPECT_EQ(copyVariant(ScopedVariant::text(atBound).get()).text, atBound);
  // One character past the bound is dropped. The text is ASCII, so bytes and characters count the
  // same here.
  EXPECT_EQ(copyVariant(ScopedVariant::text(atBound + "y").get()).text, atBound);
}

TEST(ComError, KeepsTheCodeAndNamesIt) {
  Error e = comError(static_cast<HRESULT>(0x8004100E));  // a WMI code: no system text
  EXPECT_EQ(e.code(), static_cast<int32_t>(0x8004100E));
  EXPECT_NE(e.text().find("0x8004100E"), std::string::npos) << e.text();

  EXCEPINFO info{};
  info.scode = static_cast<HRESULT>(0x80041010);
  info.bstrDescription = SysAllocString(L"Invalid class ");
  // DISP_E_EXCEPTION only says that details are in the EXCEPINFO. The resulting error takes its
  // code from scode and its text from the description, whose trailing space is trimmed before the
  // code is appended.
  Error described = comError(DISP_E_EXCEPTION, &info);
  // The test still owns the description after comError and frees it here. The checks below then
  // read the error's own text.
  SysFreeString(info.bstrDescription);
  EXPECT_EQ(described.text(), "Invalid class (0x80041010)");
  EXPECT_EQ(described.code(), static_cast<int32_t>(0x80041010));
}

TEST(WmiEach, AnswersARealQueryAndBalancesCom) {
  onFreshThread([] {
    std::vector<std::string> captions;
    Error readMissing;
    Error err = wmiEach("ROOT\\CIMV2", "SELECT Caption FROM Win32_OperatingSystem",
                        [&](const WmiObject& o) {
                          auto caption = o.property("Caption");
                          // A failed ASSERT returns from this visit only, and the caption is then
                          // not stored. The size check after the query catches that.
                          ASSERT_TRUE(caption) << caption.error().text();
                          captions.push_back(variantText(*caption).value_or("<not text>"));
                          // A property that cannot be read is reported through its own result. It
                          // does not end the enumeration or make wmiEach fail.
                          readMissing = o.property("NoSuchProperty").error();
                        });
    ASSERT_FALSE(err) << err.text();
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_FALSE(captions[0].empty());
    EXPECT_NE(captions[0], "<not text>");
    EXPECT_TRUE(readMissing);
    EXPECT_TRUE(readMissing.code());

    // Every initialisation was undone: COM starts afresh on this thread.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
}

TEST(WmiEach, BadNamespaceNamesTheConnection) {
  onFreshThread([] {
    int visits = 0;
    Error err = wmiEach("ROOT\\NoSuchNamespace", "SELECT Caption FROM Win32_OperatingSystem",
                        [&](const WmiObject&) { ++visits; });
    ASSERT_TRUE(err);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.text().rfind("ConnectServer ROOT\\NoSuchNamespace : ", 0), 0u) << err.text();
    ASSERT_TRUE(err.code());
    EXPECT_LT(*err.code(), 0);  // a failure HRESULT
    EXPECT_EQ(visits, 0);
    // The failure path must undo its initialisation too; S_FALSE here would mean that one was left
    // behind.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
}

TEST(WmiEach, BadQueryNamesTheQuery) {
  onFreshThread([] {
    Error err = wmiEach("ROOT\\CIMV2", "SELEKT nothing", [](const WmiObject&) {});
    ASSERT_TRUE(err);
    // Some implementations refuse the query at once, others while enumerating.
    EXPECT_TRUE(err.code());
    // The namespace is valid, so the connection succeeds and the error must not be blamed on it.
    EXPECT_EQ(err.text().find("ConnectServer"), std::string::npos) << err.text();
  });
}

TEST(WmiEach, ThreadWithComAlreadyInitialised) {
  onFreshThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    int visits = 0;
    Error err = wmiEach("ROOT\\CIMV2", "SELECT Caption FROM Win32_OperatingSystem",
                        [&](const WmiObject&) { ++visits; });
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(visits, 1);
    // The caller's own initialisation is still in force, and only it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // Two calls are due: one for the initialisation at the top and one for the S_FALSE probe just
    // above. The S_OK that follows proves wmiEach left nothing extra.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
}

TEST(WmiEach, ThreadInASingleThreadedApartmentIsRefused) {
  onFreshThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    Error err = wmiEach("ROOT\\CIMV2", "SELECT Caption FROM Win32_OperatingSystem",
                        [](const WmiObject&) {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind("CoInitializeEx : ", 0), 0u) << err.text();
    // A thread's apartment type cannot change once set, so the multithreaded request fails with
    // this code.
    EXPECT_EQ(err.code(), RPC_E_CHANGED_MODE);
    // Balances only the test's own initialisation. The refused one added nothing to the count.
    CoUninitialize();
  });
}

// The calls the agent makes over days, each on a thread of its own, under the
// hold the agent takes at start. Without it Wine builds a helper apartment for
// the locator per call, keeps an RPC endpoint open for each, and the 64th call
// of the process never returns.
TEST(WmiEach, ManyCallsOnThreadsOfTheirOwnUnderTheProcessHold) {
  ComProcessHold hold;
  ASSERT_TRUE(hold.held());
  constexpr int kCalls = 70;
  // Shared with the detached thread, which may still set the value after a timeout has ended the
  // test and destroyed its locals.
  auto answered = std::make_shared<std::promise<int>>();
  auto result = answered->get_future();
  // Detached, so that a call that hangs fails the test instead of holding it.
  std::thread([answered] {
    int ok = 0;
    for (int i = 0; i < kCalls; ++i)
      std::thread([&ok] {
        // Each thread is joined before the next starts, so ok needs no lock or atomic.
        Error err = wmiEach("ROOT\\CIMV2", "SELECT Caption FROM Win32_OperatingSystem",
                            [](const WmiObject&) {});
        if (!err) ++ok;
      }).join();
    answered->set_value(ok);
  }).detach();
  // Must be an ASSERT: after a timeout, get() below would block for as long as the hung call.
  ASSERT_EQ(result.wait_for(std::chrono::minutes(5)), std::future_status::ready)
      << "a WMI call did not return";
  EXPECT_EQ(result.get(), kCalls);
}

TEST(SearchPendingUpdates, AnswersOrNamesTheFailedStep) {
  onFreshThread([] {
    auto found = searchPendingUpdates(5);
    if (found) {
      // The argument 5 limits the titles, not the count, which may be larger.
      EXPECT_GE(found->count, 0);
      EXPECT_LE(found->titles.size(), 5u);
      return;
    }
    // Wine's update agent makes no searcher.
    const std::string& text = found.error().text();
    // Any one of the step prefixes will do, since the step that fails depends on the system's
    // update agent.
    bool named = false;
    for (const char* step : {"Microsoft.Update.Session : ", "CreateUpdateSearcher : ",
                             "recherche WUA : ", "Updates : ", "Count : "})
      named = named || text.rfind(step, 0) == 0;
    EXPECT_TRUE(named) << text;
    EXPECT_TRUE(found.error().code());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
}

}  // namespace
}  // namespace korvid::platform
