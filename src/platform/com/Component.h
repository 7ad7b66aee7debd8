// SPDX-License-Identifier: Apache-2.0
// The component side: objects whose members are looked up by name in a table, and the entry
// point a loadable module exports.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vb/Error.h"
#include "vb/Variant.h"

namespace tawqi::com {

// Member names compare without regard to case, as late-bound names do.
struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// An object with a member table. A member that is not in the table, or reached in a way it
// does not support (a put on a read-only property), raises error 438; a wrong number of
// arguments raises 450.
class Dispatch : public vb::Object {
public:
    using Getter = std::function<vb::Variant(std::span<vb::Variant> args)>;
    using Putter = std::function<void(std::span<vb::Variant> args, const vb::Variant& value)>;
    using Method = std::function<vb::Variant(std::span<vb::Variant> args)>;
    // A method whose expected failure is returned, not thrown (see vb::Object::TryInvoke).
    using Attempt = std::function<bool(std::span<vb::Variant> args, vb::Variant& result,
                                       std::optional<vb::VbError>& failure)>;

    vb::Variant Invoke(std::string_view member, vb::CallKind kind,
                       std::span<vb::Variant> args) override;
    bool TryInvoke(std::string_view member, vb::CallKind kind, std::span<vb::Variant> args,
                   vb::Variant& result, std::optional<vb::VbError>& failure) override;
    std::string TypeName() const override { return typeName_; }

protected:
    explicit Dispatch(std::string typeName) : typeName_(std::move(typeName)) {}
    // A property read with Get (and with Method, as late-bound callers may do).
    void Property(std::string name, Getter get, Putter put = nullptr);
    // A method called with Method (and with Get, for callers that read it as a property).
    void Function(std::string name, Method call);
    // A method called with Method or Get whose expected failure is returned to TryInvoke; Invoke
    // raises it.
    void AttemptFunction(std::string name, Attempt call);

    // The argument at `index`, or error 450 when fewer were passed.
    static vb::Variant& Argument(std::span<vb::Variant> args, std::size_t index);

private:
    struct Member {
        Getter get;
        Putter put;
        Method call;
        Attempt attempt;
    };
    bool Reach(std::string_view member, vb::CallKind kind, std::span<vb::Variant> args,
               vb::Variant& result, std::optional<vb::VbError>& failure);
    std::string typeName_;
    std::map<std::string, Member, CaseInsensitiveLess> members_;
};

// What a module exports: creates the object of a class id it makes, or returns null.
using CreateFunction = vb::Object* (*)(const char* classId);
inline constexpr int kComponentAbi = 2;

}  // namespace tawqi::com

// In exactly one source file of a module:
//     TAWQI_COMPONENT_ENTRY(classId) { if (classId == "X.Y") return new MyObject; return nullptr; }
#define TAWQI_COMPONENT_ENTRY(param)                                                       \
    static tawqi::vb::Object* tawqi_component_create_impl(std::string_view);               \
    extern "C" __attribute__((visibility("default"))) int tawqi_component_abi() {          \
        return tawqi::com::kComponentAbi;                                                  \
    }                                                                                      \
    extern "C" __attribute__((visibility("default"))) tawqi::vb::Object*                   \
    tawqi_component_create(const char* id) {                                               \
        return tawqi_component_create_impl(id ? std::string_view(id) : std::string_view()); \
    }                                                                                      \
    static tawqi::vb::Object* tawqi_component_create_impl(std::string_view param)
