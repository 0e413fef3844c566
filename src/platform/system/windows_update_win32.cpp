/*
 * Searches for pending updates through late-bound COM calls: session, searcher, search result,
 * update collection, then count and titles. Each step needs the object the one before it gave, and
 * the first failure ends the search with an error. No COM object is kept between calls.
 */
#include "platform/system/windows_update.h"

#include <windows.h>
#include <oaidl.h>

#include "platform/com/com_win32.h"
#include "platform/com/dispatch_win32.h"
#include "platform/com/wmi.h"

namespace korvid::platform {
namespace {

// The search is narrowed by the agent itself, so the collection's Count can be used as it stands.
constexpr const char* kCriteria = "IsInstalled=0 and IsHidden=0 and Type='Software'";

// The title of the collection's update at index; empty when it is not text.
Result<std::string> titleAt(IDispatch* updates, LONG index) {
  // The index is put in the error prefixes, so a failure names the item it came from.
  const std::string n = std::to_string(index);
  ScopedVariant indexArg = ScopedVariant::int32(index);
  auto itemValue = getProperty(updates, L"Item", {&indexArg});
  if (!itemValue) return wrapf("Item " + n + " : ", itemValue.error());
  auto update = objectOf(*itemValue, "Item " + n);
  if (!update) return update.error();
  auto title = getProperty(update->get(), L"Title");
  if (!title) return wrapf("Title " + n + " : ", title.error());
  // A title that is not text becomes an empty string rather than an error, which keeps titles[i]
  // matched to item i.
  return variantText(copyVariant(title->get())).value_or("");
}

}  // namespace

Result<PendingUpdates> searchPendingUpdates(size_t maxTitles) {
  // As with WMI: one thread for the whole call, everything released in the
  // reverse order of creation (the update collection, the search result, the
  // searcher, the session's IDispatch, the session), then the apartment.
  auto apartment = ComApartment::enter();
  if (!apartment) return apartment.error();

  auto session = createObject(L"Microsoft.Update.Session");
  if (!session) return wrapf("Microsoft.Update.Session : ", session.error());
  auto sessionDispatch = queryDispatch(session->get());
  if (!sessionDispatch) return sessionDispatch.error();

  auto searcherValue = callMethod(sessionDispatch->get(), L"CreateUpdateSearcher");
  if (!searcherValue) return wrapf("CreateUpdateSearcher : ", searcherValue.error());
  auto searcher = objectOf(*searcherValue, "CreateUpdateSearcher");
  if (!searcher) return searcher.error();

  ScopedVariant criteria = ScopedVariant::text(kCriteria);
  auto resultValue = callMethod(searcher->get(), L"Search", {&criteria});
  if (!resultValue) return wrapf("recherche WUA : ", resultValue.error());
  auto result = objectOf(*resultValue, "recherche WUA");
  if (!result) return result.error();

  auto updatesValue = getProperty(result->get(), L"Updates");
  if (!updatesValue) return wrapf("Updates : ", updatesValue.error());
  auto updates = objectOf(*updatesValue, "Updates");
  if (!updates) return updates.error();

  auto countValue = getProperty(updates->get(), L"Count");
  if (!countValue) return wrapf("Count : ", countValue.error());
  PendingUpdates found;
  found.count = variantInt(countValue->get());
  if (found.count < 0) return Error::New("Count : valeur non entière");

  // Only the titles are capped: with 40 updates and maxTitles 10, count stays 40 and titles holds
  // 10. A maxTitles of 0 gives the count alone.
  for (int64_t i = 0; i < found.count && static_cast<size_t>(i) < maxTitles; ++i) {
    auto title = titleAt(updates->get(), static_cast<LONG>(i));
    // One title that cannot be read fails the whole search; no partial list is returned.
    if (!title) return title.error();
    found.titles.push_back(std::move(*title));
  }
  return found;
}

bool windowsUpdateAvailable() { return true; }

}  // namespace korvid::platform
