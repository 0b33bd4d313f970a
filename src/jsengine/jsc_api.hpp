#pragma once
// Internal to the jsengine module: JavaScriptCore's C API, opened the first
// time a script context is made rather than when the program starts. The
// library maps some forty megabytes and brings ICU and glib with it; the
// manager loads it only once a script plugin or skill server runs.

#include <JavaScriptCore/JavaScript.h>

#include "core/error.hpp"

extern "C" {
// Exported by JavaScriptCore but declared only in a header it does not
// install. The callback is asked each time a script has run for `limit`
// seconds without returning to the host; true ends the script with an
// exception it cannot catch, false lets it run for another `limit`.
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                         JSShouldTerminateCallback callback, void* context);
void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace pelunox::jsengine::detail {

// The JavaScriptCore functions this module calls, named without their "JS"
// prefix and typed as the library declares them.
struct JscApi {
    decltype(&::JSContextGroupCreate) ContextGroupCreate;
    decltype(&::JSContextGroupRelease) ContextGroupRelease;
    decltype(&::JSContextGroupSetExecutionTimeLimit) ContextGroupSetExecutionTimeLimit;
    decltype(&::JSContextGroupClearExecutionTimeLimit) ContextGroupClearExecutionTimeLimit;
    decltype(&::JSGlobalContextCreateInGroup) GlobalContextCreateInGroup;
    decltype(&::JSGlobalContextRelease) GlobalContextRelease;
    decltype(&::JSContextGetGlobalObject) ContextGetGlobalObject;
    decltype(&::JSContextGetGroup) ContextGetGroup;
    decltype(&::JSEvaluateScript) EvaluateScript;
    decltype(&::JSGarbageCollect) GarbageCollect;
    decltype(&::JSStringCreateWithCharacters) StringCreateWithCharacters;
    decltype(&::JSStringCreateWithUTF8CString) StringCreateWithUTF8CString;
    decltype(&::JSStringRelease) StringRelease;
    decltype(&::JSStringGetLength) StringGetLength;
    decltype(&::JSStringGetCharactersPtr) StringGetCharactersPtr;
    decltype(&::JSValueGetType) ValueGetType;
    decltype(&::JSValueIsArray) ValueIsArray;
    decltype(&::JSValueIsInstanceOfConstructor) ValueIsInstanceOfConstructor;
    decltype(&::JSValueToNumber) ValueToNumber;
    decltype(&::JSValueToBoolean) ValueToBoolean;
    decltype(&::JSValueToStringCopy) ValueToStringCopy;
    decltype(&::JSValueToObject) ValueToObject;
    decltype(&::JSValueMakeUndefined) ValueMakeUndefined;
    decltype(&::JSValueMakeNull) ValueMakeNull;
    decltype(&::JSValueMakeBoolean) ValueMakeBoolean;
    decltype(&::JSValueMakeNumber) ValueMakeNumber;
    decltype(&::JSValueMakeString) ValueMakeString;
    decltype(&::JSValueProtect) ValueProtect;
    decltype(&::JSValueUnprotect) ValueUnprotect;
    decltype(&::JSClassCreate) ClassCreate;
    decltype(&::JSClassRelease) ClassRelease;
    decltype(&::JSObjectMake) ObjectMake;
    decltype(&::JSObjectMakeError) ObjectMakeError;
    decltype(&::JSObjectMakeDeferredPromise) ObjectMakeDeferredPromise;
    decltype(&::JSObjectGetPrivate) ObjectGetPrivate;
    decltype(&::JSObjectSetPrototype) ObjectSetPrototype;
    decltype(&::JSObjectGetProperty) ObjectGetProperty;
    decltype(&::JSObjectSetProperty) ObjectSetProperty;
    decltype(&::JSObjectIsFunction) ObjectIsFunction;
    decltype(&::JSObjectIsConstructor) ObjectIsConstructor;
    decltype(&::JSObjectCallAsFunction) ObjectCallAsFunction;
};

// Opens JavaScriptCore once per process; later calls answer the same table,
// or the same error when it could not be loaded.
const Result<const JscApi*>& load_jsc();

// The table; only for code that runs after `load_jsc` succeeded (every
// context does: it cannot be made without the library).
inline const JscApi& jsc() { return **load_jsc(); }

}  // namespace pelunox::jsengine::detail
