// Late-bound automation calls (IDispatch): objects made from a programmatic
// identifier, methods called and properties read by name with positional
// arguments, and automation values copied out into the platform's Variant.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <initializer_list>
#include <string_view>

#include "base/error.h"
#include "platform/com/com_win32.h"
#include "platform/com/wmi.h"

namespace korvid::platform {

// Creates the object registered under progId ("WbemScripting.SWbemLocator") as
// an in-process or local server; its IUnknown.
Result<ComPtr<IUnknown>> createObject(const wchar_t* progId);

// The object's IDispatch.
Result<ComPtr<IDispatch>> queryDispatch(IUnknown* object);

// Calls the method `name` (DISPATCH_METHOD) with arguments in their written order.
Result<ScopedVariant> callMethod(IDispatch* object, const wchar_t* name,
                                 std::initializer_list<ScopedVariant*> args = {});
// Reads the property `name` (DISPATCH_PROPERTYGET | DISPATCH_METHOD), with
// arguments for an indexed property such as a collection's Item.
Result<ScopedVariant> getProperty(IDispatch* object, const wchar_t* name,
                                  std::initializer_list<ScopedVariant*> args = {});

// The object a call answered with (VT_DISPATCH), as a reference of its own; an
// error naming what came back otherwise. `what` prefixes that error.
Result<ComPtr<IDispatch>> objectOf(const ScopedVariant& v, std::string_view what);

// A copy of an automation value: its type, the first eight bytes of its value
// and, for text, the text in UTF-8 cut at kMaxVariantText UTF-16 units.
Variant copyVariant(const VARIANT& v);

// variantInt over the real VARIANT: the same type table as for the copy.
int64_t variantInt(const VARIANT& v);

}  // namespace korvid::platform
