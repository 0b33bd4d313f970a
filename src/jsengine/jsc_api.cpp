#include "jsengine/jsc_api.hpp"

#include "loadable/once.hpp"

namespace pelunox::jsengine::detail {

const Result<const JscApi*>& load_jsc()
{
    return loadable::once<JscApi>(
        "the script engine", "libjavascriptcoregtk-4.1.so.0", {}, [](loadable::Binder& bind, JscApi& api) {
            bind(api.ContextGroupCreate, "JSContextGroupCreate");
            bind(api.ContextGroupRelease, "JSContextGroupRelease");
            bind(api.ContextGroupSetExecutionTimeLimit, "JSContextGroupSetExecutionTimeLimit");
            bind(api.ContextGroupClearExecutionTimeLimit, "JSContextGroupClearExecutionTimeLimit");
            bind(api.GlobalContextCreateInGroup, "JSGlobalContextCreateInGroup");
            bind(api.GlobalContextRelease, "JSGlobalContextRelease");
            bind(api.ContextGetGlobalObject, "JSContextGetGlobalObject");
            bind(api.ContextGetGroup, "JSContextGetGroup");
            bind(api.EvaluateScript, "JSEvaluateScript");
            bind(api.GarbageCollect, "JSGarbageCollect");
            bind(api.StringCreateWithCharacters, "JSStringCreateWithCharacters");
            bind(api.StringCreateWithUTF8CString, "JSStringCreateWithUTF8CString");
            bind(api.StringRelease, "JSStringRelease");
            bind(api.StringGetLength, "JSStringGetLength");
            bind(api.StringGetCharactersPtr, "JSStringGetCharactersPtr");
            bind(api.ValueGetType, "JSValueGetType");
            bind(api.ValueIsArray, "JSValueIsArray");
            bind(api.ValueIsInstanceOfConstructor, "JSValueIsInstanceOfConstructor");
            bind(api.ValueToNumber, "JSValueToNumber");
            bind(api.ValueToBoolean, "JSValueToBoolean");
            bind(api.ValueToStringCopy, "JSValueToStringCopy");
            bind(api.ValueToObject, "JSValueToObject");
            bind(api.ValueMakeUndefined, "JSValueMakeUndefined");
            bind(api.ValueMakeNull, "JSValueMakeNull");
            bind(api.ValueMakeBoolean, "JSValueMakeBoolean");
            bind(api.ValueMakeNumber, "JSValueMakeNumber");
            bind(api.ValueMakeString, "JSValueMakeString");
            bind(api.ValueProtect, "JSValueProtect");
            bind(api.ValueUnprotect, "JSValueUnprotect");
            bind(api.ClassCreate, "JSClassCreate");
            bind(api.ClassRelease, "JSClassRelease");
            bind(api.ObjectMake, "JSObjectMake");
            bind(api.ObjectMakeError, "JSObjectMakeError");
            bind(api.ObjectMakeDeferredPromise, "JSObjectMakeDeferredPromise");
            bind(api.ObjectGetPrivate, "JSObjectGetPrivate");
            bind(api.ObjectSetPrototype, "JSObjectSetPrototype");
            bind(api.ObjectGetProperty, "JSObjectGetProperty");
            bind(api.ObjectSetProperty, "JSObjectSetProperty");
            bind(api.ObjectIsFunction, "JSObjectIsFunction");
            bind(api.ObjectIsConstructor, "JSObjectIsConstructor");
            bind(api.ObjectCallAsFunction, "JSObjectCallAsFunction");
        });
}

}  // namespace pelunox::jsengine::detail
