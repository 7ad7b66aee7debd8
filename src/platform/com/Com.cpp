// SPDX-License-Identifier: Apache-2.0
#include "com/Com.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "com/Component.h"
#include "win32/Win32.h"

namespace tawqi::com {

namespace fs = std::filesystem;

namespace {

constexpr int kAutomationError = 440;

// Guards the loaded-module map in LoadModule and the registry override. It is not recursive, so
// code that holds it must not call RegistryFile, SetRegistryFile or LoadModule.
std::mutex& StateMutex() {
    static std::mutex m;
    return m;
}

// Unset means that the environment variable or the default decides. Read or write it only while
// StateMutex is held.
std::optional<fs::path>& RegistryOverride() {
    static std::optional<fs::path> file;
    return file;
}

// ---- The registry file ---------------------------------------------------------------------

std::string_view TrimBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    // Both positions are inclusive, hence the + 1: for "\tab " first is 1 and last is 2, which
    // gives two characters. The result points into the caller's text and lives no longer than it.
    return s.substr(first, last - first + 1);
}

// ---- Modules -------------------------------------------------------------------------------

[[noreturn]] void CannotCreate(std::string_view classId, std::string_view why) {
    vb::Raise(vb::err::kCantCreateObject,
              "تعذر إنشاء المكوّن " + std::string(classId) + ": " + std::string(why));
}

// Loaded once per canonical path and kept for the whole process: the code of every object a
// module made lives in it.
void* LoadModule(const fs::path& canonical, std::string_view classId) {
    static std::map<std::string, void*> loaded;
    // Held across dlopen, so two threads asking for the same module load and record it once. The
    // guard also lets go when CannotCreate throws.
    const std::lock_guard lock(StateMutex());
    if (const auto it = loaded.find(canonical.string()); it != loaded.end()) return it->second;
    // RTLD_NOW makes an unresolved symbol fail here, with a message, and not at some later call.
    // RTLD_LOCAL keeps the modules' equally named entry points out of each other's symbol lookup.
    void* handle = dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Reading dlerror also clears it, so it is called once and its result kept.
        const char* why = dlerror();
        CannotCreate(classId, "تعذر تحميل الوحدة (" + std::string(why ? why : canonical.string()) +
                                  ")");
    }
    // Reached only after a successful load: a module that failed is tried again at the next call.
    loaded.emplace(canonical.string(), handle);
    return handle;
}

}  // namespace

// ---- Creating objects ------------------------------------------------------------------------

fs::path RegistryFile() {
    {
        // The override wins over the environment. It is copied out under the lock, and the block
        // ends the lock before the environment is looked at.
        const std::lock_guard lock(StateMutex());
        if (const auto& file = RegistryOverride()) return *file;
    }
    if (const char* env = std::getenv("TAWQI_COMPONENTS"); env && *env) return fs::path(env);
    return win32::ProgramFolder() / "components.ini";
}

// An empty path returns to the default.
void SetRegistryFile(fs::path file) {
    const std::lock_guard lock(StateMutex());
    if (file.empty())
        RegistryOverride().reset();
    else
        RegistryOverride() = std::move(file);
}

namespace {
// Class ids compare without regard to case, as the registry file's keys do.
std::map<std::string, std::function<ObjectRef()>, CaseInsensitiveLess>& LocalClasses() {
    static std::map<std::string, std::function<ObjectRef()>, CaseInsensitiveLess> classes;
    return classes;
}
}  // namespace

void RegisterLocalClass(std::string_view classId, std::function<ObjectRef()> factory) {
    if (!factory) {
        // Removing an id that was never registered does nothing. A later registration of a known
        // id, below, replaces its factory.
        if (auto it = LocalClasses().find(classId); it != LocalClasses().end()) LocalClasses().erase(it);
        return;
    }
    LocalClasses().insert_or_assign(std::string(classId), std::move(factory));
}

ObjectRef CreateObject(std::string_view classId) {
    // A local factory's result and its exceptions go to the caller as they are; the CannotCreate
    // checks below concern only modules.
    if (auto it = LocalClasses().find(classId); it != LocalClasses().end()) return it->second();
    std::error_code ec;
    // From here on filesystem calls report through `ec` and do not throw, so the checks end in
    // CannotCreate with a description of their own.
    fs::path registry = RegistryFile();
    if (const fs::path absolute = fs::absolute(registry, ec); !ec) registry = absolute;

    // Read at each call, so that an administrator's change applies without a restart.
    if (fs::is_directory(registry, ec) || !std::ifstream(registry).is_open())
        CannotCreate(classId, "تعذر قراءة ملف المكوّنات (" + registry.string() + ")");
    // An entry without a module registers nothing.
    const std::string entry(TrimBlanks(win32::GetProfileString(registry, "Classes", classId)));
    if (entry.empty())
        CannotCreate(classId, "غير مسجل في ملف المكوّنات (" + registry.string() + ")");

    // Always a path with a folder, so that dlopen never searches the library path for it.
    fs::path module = fs::path(entry);
    // With the registry at /opt/app/components.ini, the entry ../lib/x.so becomes
    // /opt/app/../lib/x.so, which canonical then turns into /opt/lib/x.so when no links are
    // involved.
    if (module.is_relative()) module = registry.parent_path() / module;
    // Follows links and fails for a missing file. Different spellings of one file thus share one
    // entry in LoadModule's map.
    const fs::path canonical = fs::canonical(module, ec);
    if (ec || !fs::is_regular_file(canonical, ec))
        CannotCreate(classId, "الوحدة غير موجودة (" + module.lexically_normal().string() + ")");

    void* handle = LoadModule(canonical, classId);
    using AbiFunction = int (*)();
    const auto abi = reinterpret_cast<AbiFunction>(dlsym(handle, "tawqi_component_abi"));
    const auto create = reinterpret_cast<CreateFunction>(dlsym(handle, "tawqi_component_create"));
    if (!abi || !create)
        CannotCreate(classId, "الوحدة ليست مكوّناً (" + canonical.string() + ")");
    // Checked before `create` runs: the object it returns is used through virtual functions, on
    // whose layout both sides must agree.
    if (const int version = abi(); version != kComponentAbi)
        CannotCreate(classId, "إصدار الوحدة غير متوافق (" + canonical.string() + ": " +
                                  std::to_string(version) + " بدلاً من " +
                                  std::to_string(kComponentAbi) + ")");

    // A string_view need not end in a NUL, which the module's C interface requires.
    const std::string id(classId);
    vb::Object* raw = nullptr;
    try {
        raw = create(id.c_str());
    } catch (const std::exception& e) {
        CannotCreate(classId, e.what());
    }
    if (!raw) CannotCreate(classId, "الوحدة لا تصنع هذا الصنف (" + canonical.string() + ")");
    std::unique_ptr<vb::Object> owned(raw);  // deleted through its virtual destructor
    return ObjectRef(std::move(owned));
}

// ---- Arguments -------------------------------------------------------------------------------

Arg Arg::Ref(Variant& variable) {
    // The Arg holds a snapshot for the callee and the variable's address for the way back, so the
    // variable must outlive the call.
    Arg arg{variable};
    arg.copyBack_ = [&variable](const Variant& written) { variable = written; };
    return arg;
}

Arg Arg::Ref(std::string& variable) {
    Arg arg{Variant(variable)};
    arg.copyBack_ = [&variable](const Variant& written) { variable = written.ToText(); };
    return arg;
}

Arg Arg::Ref(double& variable) {
    Arg arg{Variant(variable)};
    arg.copyBack_ = [&variable](const Variant& written) { variable = written.ToDouble(); };
    return arg;
}

// ---- Calls -----------------------------------------------------------------------------------

namespace {

// False with the component's error in `failure` when the member returned it rather than
// raising it; by-reference arguments are copied back only after a success.
bool InvokeMember(const Variant& object, std::string_view member, CallKind kind, Args args,
                  Variant* putValue, Variant& result, std::optional<vb::VbError>& failure) {
    const ObjectRef target = object.ToObject();
    if (!target) vb::Raise(vb::err::kObjectRequired);

    std::vector<Variant> values;
    values.reserve(args.size() + 1);
    for (const Arg& arg : args) values.push_back(arg.value());
    if (putValue) values.push_back(std::move(*putValue));

    try {
        if (!target->TryInvoke(member, kind, values, result, failure)) return false;
    } catch (const vb::VbError&) {
        throw;
    } catch (const std::exception& e) {
        throw vb::VbError(kAutomationError, std::string("Automation error: ") + e.what());
    }

    std::size_t i = 0;
    for (const Arg& arg : args) arg.CopyBack(values[i++]);
    return true;
}

Variant InvokeMember(const Variant& object, std::string_view member, CallKind kind, Args args,
                     Variant* putValue) {
    Variant result;
    std::optional<vb::VbError> failure;
    if (!InvokeMember(object, member, kind, args, putValue, result, failure))
        throw std::move(*failure);
    return result;
}

}  // namespace

Variant Get(const Variant& object, std::string_view member, Args args) {
    return InvokeMember(object, member, CallKind::Get, args, nullptr);
}

void Put(const Variant& object, std::string_view member, Variant value, Args args) {
    InvokeMember(object, member, CallKind::Put, args, &value);
}

Variant Call(const Variant& object, std::string_view member, Args args) {
    return InvokeMember(object, member, CallKind::Method, args, nullptr);
}

std::optional<vb::VbError> TryCall(const Variant& object, std::string_view member, Variant& result,
                                   Args args) {
    std::optional<vb::VbError> failure;
    InvokeMember(object, member, CallKind::Method, args, nullptr, result, failure);
    return failure;
}

Variant GetPath(const Variant& object, std::string_view dottedPath) {
    Variant current = object;
    for (;;) {
        const auto dot = dottedPath.find('.');
        // "a.b" takes two rounds, reading "a" and then "b" from its result. In the last round
        // `dot` is npos, and substr takes the whole rest.
        current = Get(current, dottedPath.substr(0, dot));
        if (dot == std::string_view::npos) return current;
        dottedPath.remove_prefix(dot + 1);
    }
}

}  // namespace tawqi::com
