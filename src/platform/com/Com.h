// SPDX-License-Identifier: Apache-2.0
// Objects created by class id and called by member name.
//
// Components are loadable modules listed in a registry file: "components.ini" in the program's
// folder, or the file named by $TAWQI_COMPONENTS. Its section [Classes] maps a class id to a
// module path (relative paths are taken from the registry file's folder):
//
//     [Classes]
//     ORV_API.ORVApi = ../lib/tawqi/libtawqi_api.so
//
// A module exports TAWQI_COMPONENT_ENTRY (see Component.h).
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vb/Error.h"
#include "vb/Variant.h"

namespace tawqi::com {

using vb::CallKind;
using vb::ObjectRef;
using vb::Variant;

// CreateObject: VbError 429 with a clear description when the class id is not registered,
// its module cannot be loaded, or the module does not make that class.
ObjectRef CreateObject(std::string_view classId);

// Classes made inside this process, found before the registry file. Tests put stand-ins here
// for the failures a real component cannot be made to show; an empty factory removes one.
void RegisterLocalClass(std::string_view classId, std::function<ObjectRef()> factory);

// The registry file in use; tests point it elsewhere.
std::filesystem::path RegistryFile();
void SetRegistryFile(std::filesystem::path file);

// An argument of a late-bound call: a copy of a value, or the caller's own variable, which
// receives what the callee wrote into it.
class Arg {
public:
    Arg(Variant value) : value_(std::move(value)) {}
    Arg(std::int32_t v) : value_(v) {}
    Arg(double v) : value_(v) {}
    Arg(const char* v) : value_(v) {}
    Arg(std::string v) : value_(std::move(v)) {}

    static Arg Ref(Variant& variable);
    static Arg Ref(std::string& variable);  // converted back with ToText
    static Arg Ref(double& variable);       // converted back with ToDouble

    const Variant& value() const { return value_; }
    void CopyBack(const Variant& written) const {
        if (copyBack_) copyBack_(written);
    }

private:
    Variant value_;
    std::function<void(const Variant&)> copyBack_;
};

using Args = std::initializer_list<Arg>;

// Calls by member name. The object is a Variant holding an object reference ("Object
// required" otherwise). Errors raised by the component reach the caller as VbError with the
// component's number and description; other failures inside it become error 440.
Variant Get(const Variant& object, std::string_view member, Args args = {});
void Put(const Variant& object, std::string_view member, Variant value, Args args = {});
Variant Call(const Variant& object, std::string_view member, Args args = {});
// Call, for a member whose failure is an everyday answer (nothing on file): the error it
// returns instead of raising comes back here, the same number and description Call would
// raise; nothing when the call succeeded and `result` holds its value. Any other error is raised.
std::optional<vb::VbError> TryCall(const Variant& object, std::string_view member, Variant& result,
                                   Args args = {});

// "a.b.c": Get along a path of members, each without arguments.
Variant GetPath(const Variant& object, std::string_view dottedPath);

}  // namespace tawqi::com
